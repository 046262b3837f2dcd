// GetAplicaFiltro on the large demo data set (1,000,000 clients) with a filter that returns about
// 20,000 clients (two states and one qualification), measured until the client has decoded the
// rows (wire::decodeReply), against the floor of the same SQL run in-process and every value
// touched: the sqlite3 C API on the same file, and libpq on the same PostgreSQL database.
// Goal: server / floor at most 1.5. Then the ownership filter (AplicaFiltroPosse, with and without
// products) against the same filter without it: goal at most 1.2.
//
//   bench_filter [iterations]
//   PC_BENCH_FILTER_DB  SQLite file (default /tmp/pc_bench_filter_large.sqlite), built once with
//                       "appserver init --demo large" and reused
//   PC_PG_URL           a PostgreSQL server: the database pc_bench_filter is built once there
//                       and reused; without it the PostgreSQL half is skipped
//
// Run it pinned for comparable figures, e.g. "taskset -c 2-5 bench_filter".

#include "db/database.h"
#include "server/produto_cliente.h"
#include "wire/rpc.h"

#include "rpc_latency_common.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using rpcbench::Clock;

const char* const kEstados = R"(["1058PE","1058CE"])";
const char* const kQualif = R"(["A"])";
const std::string kArgs = R"(["","","","'1058PE','1058CE'","","","","","'A'",null,null])";

// ---- measurement -----------------------------------------------------------------------------

struct Figures {
    double median = 0, best = 0;
    std::size_t rows = 0;
};

Figures measure(int iterations, const std::function<std::size_t()>& once)
{
    std::vector<double> ms;
    std::size_t rows = 0;
    for (int i = 0; i < 3; ++i)
        rows = once();  // warm caches and connections
    for (int i = 0; i < iterations; ++i) {
        auto t0 = Clock::now();
        rows = once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), rows};
}

// One call of `request` on the keep-alive connection, decoded as the desktop decodes it.
std::size_t viaServer(rpcbench::Client& client, const std::string& request)
{
    std::string body;
    if (client.roundTrip(request, &body) != 200)
        throw std::runtime_error("filter failed: " + body);
    wire::Reply reply = wire::decodeReply(body);
    if (!reply.ok || !reply.data)
        throw std::runtime_error("filter failed: " + reply.message);
    return reply.data->rowCount();
}

std::size_t viaServer(rpcbench::Client& client)
{
    static const std::string request =
        rpcbench::postRequest("PXR05300.rdmProdutoCliente", "GetAplicaFiltro", kArgs);
    return viaServer(client, request);
}

// The ownership filter (PXR05300.rdmAssociacoes AplicaFiltroPosse) with the same criteria, each
// choice against the same filter without it (GetAplicaFiltro), all through `client`, the calls
// interleaved so that both sides see the same machine. Goal: ratio at most 1.2.
void benchOwnership(const char* kind, rpcbench::Client& client, int iterations)
{
    const std::string plain = rpcbench::postRequest("PXR05300.rdmProdutoCliente", "GetAplicaFiltro", kArgs);
    const std::string argsHead = kArgs.substr(0, kArgs.size() - 1);  // without the closing "]"
    for (const char* posse : {"C", "S"}) {
        const std::string owned = rpcbench::postRequest("PXR05300.rdmAssociacoes", "AplicaFiltroPosse",
                                                        argsHead + ",\"" + posse + "\"]");
        std::vector<double> a, b;
        std::size_t rowsPlain = 0, rowsOwned = 0;
        for (int i = 0; i < iterations + 3; ++i) {
            auto t0 = Clock::now();
            rowsPlain = viaServer(client, plain);
            auto t1 = Clock::now();
            rowsOwned = viaServer(client, owned);
            auto t2 = Clock::now();
            if (i < 3)
                continue;  // warm-up
            a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        const double ma = a[a.size() / 2], mb = b[b.size() / 2];
        std::printf(
            "%-10s posse %s rows %zu of %zu | with ownership median %.2f ms | without %.2f ms | ratio %.2f "
            "(goal <= 1.2)\n",
            kind, posse, rowsOwned, rowsPlain, mb, ma, mb / ma);
    }
}

std::string filterSql(const std::string& url)
{
    auto s = db::Session::open(url);
    std::array<bool, 9> used{};
    used[3] = true;  // stEstado
    used[8] = true;  // stQualifica
    return server::aplicaFiltroSql(*s, used, false);
}

void report(const char* kind, const Figures& srv, const Figures& floor)
{
    std::printf(
        "%-10s rows %zu | server+decode median %.2f ms (best %.2f) | floor median %.2f ms (best %.2f) | "
        "ratio %.2f (goal <= 1.5)\n",
        kind, srv.rows, srv.median, srv.best, floor.median, floor.best, srv.median / floor.median);
    if (srv.rows != floor.rows)
        std::printf("  WARNING: row counts differ (%zu vs %zu)\n", srv.rows, floor.rows);
}

void benchSqlite(int iterations)
{
    const char* env = std::getenv("PC_BENCH_FILTER_DB");
    const std::string path = env ? env : "/tmp/pc_bench_filter_large.sqlite";
    rpcbench::ensureDemoSqlite(path, "large", "1000000");
    const std::string sql = filterSql("sqlite:" + path);

    sqlite3* dbh = nullptr;
    if (sqlite3_open_v2(path.c_str(), &dbh, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(dbh, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(dbh));
    Figures floor = measure(iterations, [&] {
        sqlite3_reset(st);
        sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, ":LESTADO"), kEstados, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, ":LQUALIFICA"), kQualif, -1, SQLITE_STATIC);
        std::size_t rows = 0, bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < 5; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c)) + (t ? t[0] : 0);
            }
            ++rows;
        }
        if (bytes == 0)
            std::printf(" ");
        return rows;
    });
    sqlite3_finalize(st);
    sqlite3_close(dbh);

    rpcbench::Server server("sqlite:" + path, 2, {});
    rpcbench::Client client(server.port());
    Figures srv = measure(iterations, [&] { return viaServer(client); });
    report("SQLite", srv, floor);
    benchOwnership("SQLite", client, iterations);
}

void benchPg(int iterations)
{
    const char* admin = std::getenv("PC_PG_URL");
    if (!admin || !*admin) {
        std::printf("PostgreSQL  skipped (PC_PG_URL is not set)\n");
        return;
    }
    const std::string url = rpcbench::ensureDemoPg(admin, "pc_bench_filter", "large", "1000000");
    std::string sql = filterSql(url);
    for (auto [from, to] : {std::pair{":LESTADO", "$1"}, std::pair{":LQUALIFICA", "$2"}})
        sql.replace(sql.find(from), std::string(from).size(), to);

    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(conn));
    // The server runs this read with JIT off (see GetAplicaFiltro); so does the floor.
    PQclear(PQexec(conn, "SET jit = off"));
    const char* values[2] = {kEstados, kQualif};
    Figures floor = measure(iterations, [&] {
        PGresult* r = PQexecParams(conn, sql.c_str(), 2, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            throw std::runtime_error(PQresultErrorMessage(r));
        const int n = PQntuples(r);
        std::size_t bytes = 0;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 5; ++c)
                bytes += static_cast<std::size_t>(PQgetlength(r, i, c)) + PQgetvalue(r, i, c)[0];
        PQclear(r);
        if (bytes == 0)
            std::printf(" ");
        return static_cast<std::size_t>(n);
    });
    PQfinish(conn);

    rpcbench::Server server(url, 2, {});
    rpcbench::Client client(server.port());
    Figures srv = measure(iterations, [&] { return viaServer(client); });
    report("PostgreSQL", srv, floor);
    benchOwnership("PostgreSQL", client, iterations);
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    try {
        benchSqlite(iterations);
        benchPg(iterations);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_filter: %s\n", e.what());
        return 1;
    }
    return 0;
}
