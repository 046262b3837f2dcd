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

#include "db_floor.h"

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

using namespace rpcbench;

const char* const kEstados = R"(["1058PE","1058CE"])";
const char* const kQualif = R"(["A"])";
const std::string kArgs = R"(["","","","'1058PE','1058CE'","","","","","'A'",null,null])";

// One call of `request` on the keep-alive connection, decoded as the desktop decodes it.
std::size_t viaServer(Client& client, const std::string& request)
{
    std::string body;
    if (client.roundTrip(request, &body) != 200)
        throw std::runtime_error("filter failed: " + body);
    wire::Reply reply = wire::decodeReply(body);
    if (!reply.ok || !reply.data)
        throw std::runtime_error("filter failed: " + reply.message);
    return reply.data->rowCount();
}

// One filter call (GetAplicaFiltro).
std::size_t viaServer(Client& client)
{
    static const std::string request = postRequest("PXR05300.rdmProdutoCliente", "GetAplicaFiltro", kArgs);
    return viaServer(client, request);
}

// The ownership filter (PXR05300.rdmAssociacoes AplicaFiltroPosse) with the same criteria, each
// choice against the same filter without it (GetAplicaFiltro), all through `client`, the calls
// interleaved so that both sides see the same machine. Goal: ratio at most 1.2.
void benchOwnership(const char* kind, Client& client, int iterations)
{
    const std::string plain = postRequest("PXR05300.rdmProdutoCliente", "GetAplicaFiltro", kArgs);
    const std::string argsHead = kArgs.substr(0, kArgs.size() - 1);  // without the closing "]"
    for (const char* posse : {"C", "S"}) {
        const std::string owned =
            postRequest("PXR05300.rdmAssociacoes", "AplicaFiltroPosse", argsHead + ",\"" + posse + "\"]");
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
    ensureSqliteDemo(path, "large", "1000000");
    const std::string sql = filterSql("sqlite:" + path);
    Figures floor;
    {
        SqliteFloor direct(path);
        floor = measure(iterations, [&] {
            return direct.run(sql, {{"LESTADO", kEstados}, {"LQUALIFICA", kQualif}});
        });
    }

    Server server("sqlite:" + path, 2, {});
    Client client(server.port());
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
    const std::string url = ensurePgDemo(admin, "pc_bench_filter", "large", "1000000");
    const std::string sql = filterSql(url);
    Figures floor;
    {
        PgFloor direct(url);
        // The server runs this read with JIT off (see GetAplicaFiltro); so does the floor.
        direct.exec("SET jit = off");
        floor = measure(iterations, [&] {
            return direct.run(sql, {{"LESTADO", kEstados}, {"LQUALIFICA", kQualif}});
        });
    }

    Server server(url, 2, {});
    Client client(server.port());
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
