// AdicionaClientes of "PXR05300.rdmAssociacoes" on the medium demo data set (100,000 clients,
// 10,000 products): one product added to 10,000 clients (the first active ones by code), one
// call, one transaction with its journal rows, measured from the request's first byte to the
// decoded answer. Each round takes a product of its own, so every round stores rows.
// Floor: the same pairs inserted in-process in one transaction from the same JSON list, without
// the journal (sqlite3 C API on the same file, libpq on the same database). A run removes what
// its rounds stored when it ends, so runs start alike.
// Goal: under 1 s a call on either database.
//
//   bench_bulk_add [rounds]
//   PC_BENCH_BULK_DB  SQLite file (default /tmp/pc_bench_bulk_medium.sqlite), built once with
//                     "appserver init --demo medium" and reused
//   PC_PG_URL         a PostgreSQL server: the database pc_bench_bulk is built once there and
//                     reused; without it the PostgreSQL half is skipped
//
// Run it pinned for comparable figures, e.g. "taskset -c 2-4 bench_bulk_add".

#include "db/database.h"
#include "wire/rpc.h"

#include "db_floor.h"
#include "rpc_latency_common.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rpcbench::Clock;

constexpr int kClients = 10000;

// The medium demo on SQLite (PC_BENCH_BULK_DB), built once; the path.
std::string ensureSqlite()
{
    const char* env = std::getenv("PC_BENCH_BULK_DB");
    const std::string path = env && *env ? env : "/tmp/pc_bench_bulk_medium.sqlite";
    rpcbench::ensureSqliteDemo(path, "medium", "100000");
    return path;
}

// The clients and the products of the rounds: the first active clients by code, and products
// that none of those has yet (one per round and per kind of run).
struct Work {
    std::vector<std::string> clients;
    std::vector<std::string> products;
    std::string clientsJson;  // ["C1", ...]
};

Work workOn(const std::string& url, int rounds)
{
    auto s = db::Session::open(url);
    Work w;
    const auto c =
        s->queryTable("SELECT CDCLIENTE FROM CLIENTE WHERE IDCLIEATIV <> 'N' ORDER BY CDCLIENTE LIMIT "
                      + std::to_string(kClients));
    boost::json::array list;
    for (std::size_t r = 0; r < c.rowCount(); ++r) {
        w.clients.emplace_back(c.at(r, 0));
        list.emplace_back(boost::json::string(c.at(r, 0)));
    }
    w.clientsJson = boost::json::serialize(list);
    // Products not associated with any of those clients, the highest codes first (the rounds
    // of earlier runs took others).
    const auto p =
        s->queryTable("SELECT P.CDPRODUTO FROM PRODUTO P WHERE NOT EXISTS (SELECT 1 FROM PRODUTOCLIENTE "
                      "PC WHERE PC.CDPRODUTO = P.CDPRODUTO AND PC.CDCLIENTE IN (SELECT CDCLIENTE FROM "
                      "CLIENTE WHERE IDCLIEATIV <> 'N' ORDER BY CDCLIENTE LIMIT "
                      + std::to_string(kClients) + ")) ORDER BY P.CDPRODUTO DESC LIMIT "
                      + std::to_string(2 * (rounds + 3)));
    for (std::size_t r = 0; r < p.rowCount(); ++r)
        w.products.emplace_back(p.at(r, 0));
    if (w.clients.size() != kClients || w.products.size() < std::size_t(2 * (rounds + 3)))
        throw std::runtime_error("not enough clients or fresh products left: rebuild the database");
    return w;
}

// Removes what the rounds stored (their products' associations and every journal row), so that
// each run starts from the demo as built.
void cleanUp(const std::string& url, const Work& w)
{
    auto s = db::Session::open(url);
    db::Transaction tx(*s);
    s->execute("DELETE FROM PRODUTOCLIENTE WHERE " + s->inList("CDPRODUTO", "L"),
               {{"L", db::ValueList{w.products}}});
    s->execute("DELETE FROM ASSOCHIST");
    tx.commit();
}

struct Figures {
    double median = 0, best = 0, worst = 0;
};

// `once(i)` for warm-up rounds 0..2, then timed rounds 3...
Figures measure(int rounds, const std::function<void(int)>& once)
{
    for (int i = 0; i < 3; ++i)
        once(i);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        once(3 + i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

std::string addRequest(const Work& w, const std::string& product)
{
    std::string args =
        R"([")" + product + R"(",{"fields":[{"name":"CDCLIENTE","type":"string","size":21}],"rows":[)";
    for (std::size_t i = 0; i < w.clients.size(); ++i)
        args += (i ? ",[\"" : "[\"") + w.clients[i] + "\"]";
    args += "]}]";
    return rpcbench::postRequest("PXR05300.rdmAssociacoes", "AdicionaClientes", args);
}

void viaServer(rpcbench::Client& client, const std::string& request)
{
    std::string body;
    if (client.roundTrip(request, &body) != 200)
        throw std::runtime_error("AdicionaClientes failed: " + body);
    wire::Reply reply = wire::decodeReply(body);
    if (!reply.ok || !reply.data || reply.data->rowCount() != 1
        || reply.data->at(0, 1) != std::to_string(kClients))
        throw std::runtime_error("AdicionaClientes stored another count: " + body);
}

void report(const char* kind, const Figures& srv, const Figures& floor)
{
    std::printf(
        "%-10s %d clients | server call median %.1f ms (best %.1f, worst %.1f) | floor median %.1f ms "
        "(best %.1f) | ratio %.2f | goal < 1000 ms: %s\n",
        kind, kClients, srv.median, srv.best, srv.worst, floor.median, floor.best, srv.median / floor.median,
        srv.worst < 1000 ? "met" : "MISSED");
}

void benchSqlite(int rounds)
{
    const std::string path = ensureSqlite();
    const Work w = workOn("sqlite:" + path, rounds);
    {
        sqlite3* dbh = nullptr;
        if (sqlite3_open_v2(path.c_str(), &dbh, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_exec(dbh, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(
                dbh,
                "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) SELECT value, ?2 FROM json_each(?1) "
                "WHERE 1 = 1 ON CONFLICT (CDCLIENTE, CDPRODUTO) DO NOTHING",
                -1, &st, nullptr)
            != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(dbh));
        Figures floor = measure(rounds, [&](int i) {
            sqlite3_exec(dbh, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, w.clientsJson.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, w.products[std::size_t(i)].c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(dbh));
            sqlite3_exec(dbh, "COMMIT", nullptr, nullptr, nullptr);
        });
        sqlite3_finalize(st);
        sqlite3_close(dbh);

        rpcbench::Server server("sqlite:" + path, 2, {});
        rpcbench::Client client(server.port());
        const std::size_t base = std::size_t(rounds + 3);
        Figures srv = measure(
            rounds, [&](int i) { viaServer(client, addRequest(w, w.products[base + std::size_t(i)])); });
        report("SQLite", srv, floor);
        server.stop();
        cleanUp("sqlite:" + path, w);
    }
}

void benchPg(int rounds)
{
    const char* admin = std::getenv("PC_PG_URL");
    if (!admin || !*admin) {
        std::printf("PostgreSQL  skipped (PC_PG_URL is not set)\n");
        return;
    }
    const std::string url = rpcbench::ensurePgDemo(admin, "pc_bench_bulk", "medium", "100000");
    const Work w = workOn(url, rounds);
    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(conn));
    Figures floor = measure(rounds, [&](int i) {
        const char* values[2] = {w.clientsJson.c_str(), w.products[std::size_t(i)].c_str()};
        PQclear(PQexec(conn, "BEGIN"));
        PGresult* r = PQexecParams(conn,
                                   "INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) SELECT E.V, $2 FROM "
                                   "json_array_elements_text(CAST($1 AS json)) AS E(V) "
                                   "ON CONFLICT (CDCLIENTE, CDPRODUTO) DO NOTHING",
                                   2, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            throw std::runtime_error(PQresultErrorMessage(r));
        PQclear(r);
        PQclear(PQexec(conn, "COMMIT"));
    });
    PQfinish(conn);

    rpcbench::Server server(url, 2, {});
    rpcbench::Client client(server.port());
    const std::size_t base = std::size_t(rounds + 3);
    Figures srv =
        measure(rounds, [&](int i) { viaServer(client, addRequest(w, w.products[base + std::size_t(i)])); });
    report("PostgreSQL", srv, floor);
    server.stop();
    cleanUp(url, w);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    try {
        benchSqlite(rounds);
        benchPg(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_bulk_add: %s\n", e.what());
        return 1;
    }
    return 0;
}
