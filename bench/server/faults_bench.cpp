// The application server under load that used to stall or bloat it, through a real appserver:
//   soak    SQLite, 4 readers (GetProdutoClie) and 2 writers (SetProdutoClie, an insert then a
//           delete of one pair, in turn) for a fixed time: p50, p99 and max of writes and reads;
//   log     PostgreSQL ($PC_PG_URL, a database of its own): one SetProdutoClie of 400,000
//           deletes (about 22 MiB): time of the call and the server's peak memory (VmHWM);
//   bodies  48 connections each sending all of a 63 MiB body but its last byte: the server's
//           peak memory (VmHWM), and how many were refused.
// Figures are reported, not judged; compare runs made on the same machine at the same time.
//
//   bench_faults [soak seconds]        (default 10)
//   PC_BENCH_SERVE_ARGS  extra `appserver serve` options, separated by spaces

#include "rpc_latency_common.h"

#include <atomic>
#include <fstream>
#include <sstream>

using namespace rpcbench;

namespace {

// Splits the variable at whitespace without interpreting quotes, so one option value cannot
// contain a space. An unset variable gives an empty list, which adds nothing to the Server's
// command line.
std::vector<std::string> extraServeArgs()
{
    std::vector<std::string> out;
    if (const char* env = std::getenv("PC_BENCH_SERVE_ARGS")) {
        std::istringstream in(env);
        for (std::string a; in >> a;)
            out.push_back(a);
    }
    return out;
}

// Returns the number after "field:" in the process's status file; atol skips the padding and stops
// at the unit. The result is -1 when the file cannot be read or has no such field, and the
// callers' division by 1024 then prints 0.
long statusKiB(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Pads to six digits: 7 becomes "000007" and 400000 stays as it is. `i` must lie in 0..999999,
// because a longer number would make the unsigned 6 - s.size() wrap around.
std::string produto(int i)
{
    std::string s = std::to_string(i);
    return std::string(6 - s.size(), '0') + s;
}

// SetProdutoClie's body: `op` on (0000001, products first..first+n-1).
std::string logBody(const char* op, int first, int n)
{
    // The order of the fields fixes the order of the values in each row below: the first two stay
    // empty and only CDPRODUTO and CDCLIENTE are filled.
    std::string b = R"([{"fields":[{"name":"CDARVPROD","type":"string","size":20},)"
                    R"({"name":"NMPRODUTO","type":"string","size":50},)"
                    R"({"name":"CDPRODUTO","type":"string","size":10},)"
                    R"({"name":"CDCLIENTE","type":"string","size":21}],"changes":[)";
    for (int i = first; i < first + n; ++i) {
        // The comma goes before every change but the first, so the list stays valid JSON for n = 1
        // and also for n = 0.
        if (i > first)
            b += ',';
        b += R"({"op":")";
        b += op;
        b += R"(","row":["","",")" + produto(i) + R"(","0000001"]})";
    }
    return b + "]}]";
}

// Stores client 0000001, the one logBody() and the soak's read request name, and products
// 1..`products` in the code format of produto(). It stores no product-client pairs. Everything
// goes into one transaction, committed once at the end.
void loadFixture(const std::string& url, int products)
{
    auto s = db::Session::open(url);
    db::Transaction tx(*s);
    s->execute("INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES ('1058', 'Brasil')");
    s->execute("INSERT INTO CLIENTE (CDCLIENTE, NMFANTCLIE, NRINSJURCLIE, IDTPIJURCLIE, IDCLIEATIV) "
               "VALUES ('0000001', 'Alfa Mercado', '11222333000181', 'J', 'S')");
    for (int i = 1; i <= products; ++i)
        s->execute("INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES (:P, :A, :N)",
                   {{"P", produto(i)}, {"A", "99.99." + produto(i)}, {"N", "Produto " + std::to_string(i)}});
    tx.commit();
}

// Works on a fresh file with the process id in its name, so runs at the same time do not share
// one. Each thread has its own connection, since a Client holds one socket and one buffer without
// a lock.
void soak(double seconds)
{
    const std::string file = "/tmp/pc_bench_faults_soak." + std::to_string(getpid()) + ".sqlite";
    const std::string url = "sqlite:" + file;
    if (runTool({"init", "--db", url}) != 0)
        throw std::runtime_error("appserver init failed");
    // 1000 products are two blocks of 500, one for each writer.
    loadFixture(url, 1000);
    {
        // The scope ends the server before the database files are removed below: its destructor
        // sends SIGTERM and waits for the exit.
        Server server(url, 4, {}, extraServeArgs());
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::vector<double> writes, reads;
        std::vector<std::thread> threads;
        const std::string read =
            postRequest("PXR05300.rdmProdutoCliente", "GetProdutoClie", R"(["0000001"])");
        for (int r = 0; r < 4; ++r)
            threads.emplace_back([&] {
                Client c(server.port());
                // Samples are gathered in a thread's own vector and merged once under the mutex,
                // so no thread waits for the lock between timed calls.
                std::vector<double> mine;
                while (!stop) {
                    const auto t0 = Clock::now();
                    c.roundTrip(read);
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
                std::lock_guard lock(mutex);
                reads.insert(reads.end(), mine.begin(), mine.end());
            });
        for (int w = 0; w < 2; ++w)
            threads.emplace_back([&, w] {
                Client c(server.port());
                std::vector<double> mine;
                for (int i = 0; !stop; ++i) {
                    // Writer 1 inserts 501 at i = 0, deletes it at i = 1, inserts 502 at i = 2,
                    // and is back at 501 at i = 1000. Writer 0 stays in 1..500, so the two never
                    // touch the same pair, and each pair is deleted before its next insert.
                    const int p = 1 + w * 500 + (i / 2) % 500;
                    const std::string req = postRequest("PXR05300.rdmProdutoCliente", "SetProdutoClie",
                                                        logBody(i % 2 ? "delete" : "insert", p, 1));
                    // The clock starts after the request text is built, so only the round trip is
                    // timed.
                    const auto t0 = Clock::now();
                    c.roundTrip(req);
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
                std::lock_guard lock(mutex);
                writes.insert(writes.end(), mine.begin(), mine.end());
            });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // The flag is read between calls, so a call under way still finishes and is counted. The
        // joins must come before the vectors are read below without the mutex.
        stop = true;
        for (auto& t : threads)
            t.join();
        std::printf(
            "soak (SQLite, %.0f s, 4 readers + 2 writers): writes n=%zu p50 %.2f ms p99 %.2f ms max %.2f ms; "
            "reads n=%zu p50 %.2f ms p99 %.2f ms max %.2f ms\n",
            seconds, writes.size(), percentile(writes, 0.5), percentile(writes, 0.99),
            percentile(writes, 1.0), reads.size(), percentile(reads, 0.5), percentile(reads, 0.99),
            percentile(reads, 1.0));
    }
    // WAL mode can leave the two side files next to the database; remove() does not fail on one
    // that does not exist.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file + suffix);
}

void bigLog()
{
    const char* admin = std::getenv("PC_PG_URL");
    if (!admin || !*admin) {
        std::printf("log (PostgreSQL): skipped, PC_PG_URL is not set\n");
        return;
    }
    const std::string name = "pc_bench_faults_" + std::to_string(getpid());
    std::string url = admin;
    // Finding '?' first keeps a slash inside the query from being taken for the one before the
    // database name: ".../postgres?a=b" becomes ".../pc_bench_faults_42?a=b" for process 42.
    const auto q = url.find('?');
    const auto slash = url.rfind('/', q);
    url = url.substr(0, slash + 1) + name + (q == std::string::npos ? "" : url.substr(q));
    db::Session::open(admin)->execute("CREATE DATABASE " + name);
    try {
        if (runTool({"init", "--db", url}) != 0)
            throw std::runtime_error("appserver init failed");
        loadFixture(url, 10);
        Server server(url, 4, {}, extraServeArgs());
        // The fixture has only ten products and no pairs, so these 400,000 deletes name pairs it
        // never stored.
        const std::string req =
            postRequest("PXR05300.rdmProdutoCliente", "SetProdutoClie", logBody("delete", 1, 400000));
        Client c(server.port());
        const auto t0 = Clock::now();
        const int status = c.roundTrip(req);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // VmHWM has to be read here, while the server still runs; its status file goes away with
        // the process.
        std::printf("log (PostgreSQL, 400000 deletes, %.1f MiB): status %d in %.2f s; server VmHWM %ld MiB\n",
                    req.size() / 1048576.0, status, s, statusKiB(server.pid(), "VmHWM") / 1024);
    } catch (...) {
        // Leaving the try block has already destroyed the Client and stopped the Server. FORCE
        // ends sessions still open on the database, which would otherwise block the drop.
        db::Session::open(admin)->execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        throw;
    }
    db::Session::open(admin)->execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

void heldBodies()
{
    const std::string file = "/tmp/pc_bench_faults_bodies." + std::to_string(getpid()) + ".sqlite";
    const std::string url = "sqlite:" + file;
    if (runTool({"init", "--db", url}) != 0)
        throw std::runtime_error("appserver init failed");
    {
        Server server(url, 4, {}, extraServeArgs());
        const long before = statusKiB(server.pid(), "VmRSS");
        constexpr int kConnections = 48;
        // 63 MiB is 66,060,288 bytes. The senders stop one byte short of the announced length, so
        // the server keeps waiting for the rest of each request.
        constexpr std::size_t kBody = 63u << 20;
        const std::string head = "POST /rpc/PXR05300.rdmProdutoCliente/GetProdutoClie HTTP/1.1\r\nHost: x\r\n"
                                 "Content-Type: application/json\r\nContent-Length: "
            + std::to_string(kBody) + "\r\n\r\n";
        const std::string chunk(1u << 20, ' ');
        std::atomic<int> refused{0};
        std::vector<int> fds;
        std::vector<std::thread> senders;
        for (int i = 0; i < kConnections; ++i) {
            const int fd = connectTo(server.port());
            fds.push_back(fd);
            senders.emplace_back([&, fd] {
                try {
                    sendAll(fd, head);
                    // 62 full chunks are followed by one of 1,048,575 bytes. The loop condition
                    // keeps kBody - 1 - sent above zero, so the unsigned subtraction cannot wrap.
                    for (std::size_t sent = 0; sent < kBody - 1; sent += chunk.size())
                        sendAll(fd, chunk.substr(0, std::min(chunk.size(), kBody - 1 - sent)));
                } catch (...) {
                    ++refused;  // the server answered and closed
                }
            });
        }
        for (auto& t : senders)
            t.join();
        // A finished send only means that the kernel took the bytes; the pause gives the server
        // time to read them before its peak is taken. The sockets are closed after that, so the
        // bodies are still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::printf("bodies (48 x 63 MiB held): server VmRSS %ld MiB before, VmHWM %ld MiB; %d refused\n",
                    before / 1024, statusKiB(server.pid(), "VmHWM") / 1024, refused.load());
        for (int fd : fds)
            close(fd);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file + suffix);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // Text that is not a number gives 0 and is raised to one second. The first part that
        // throws ends the run with exit code 1, while a skipped log part returns normally.
        const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
        soak(seconds);
        bigLog();
        heldBodies();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_faults: %s\n", e.what());
        return 1;
    }
    return 0;
}
