// The operations of the product-client table through a real appserver on the medium demo data
// (100,000 clients, 10,000 products, about 300,000 associations), one keep-alive connection,
// each call timed until its whole answer has arrived; beside each, its database floor: the same
// SQL the server runs, run in-process on the database's own client library (sqlite3 C API,
// libpq) with every value touched. Reads are medians of calls; an association is added and
// deleted in turn (SetProdutoClie, one change each), alternating with the database's own commit
// of the same statements the server runs: the INSERT or DELETE, then the association journal's next
// change id and its row, in one transaction. Printed per database: the server's median,
// the floor's median, their ratio, and the goal.
//
//   bench_table_ops [iterations]     (default 200)
//   PC_BENCH_OPS_DB  SQLite file (default /tmp/pc_bench_ops_medium.sqlite), built once with
//                    "appserver init --demo medium" and brought up to date by "appserver init"
//   PC_PG_URL        a PostgreSQL server: the database $PC_BENCH_OPS_PGDB (default pc_bench_ops)
//                    is built once there the same way; without it the PostgreSQL half is skipped
//
// Run it pinned for comparable figures, e.g. "taskset -c 2-4 bench_table_ops".

#include "contracts/associacoes.h"
#include "server/assoc_journal.h"
#include "server/produto_cliente.h"
#include "wire/rpc.h"

#include "db_floor.h"

namespace {

using namespace rpcbench;

const char* const kObject = "PXR05300.rdmProdutoCliente";

// Codes the operations use, taken from the demo data.
struct Sample {
    std::string cliente;                  // a client with products
    std::string produto;                  // one of its products
    std::string produto37;                // a product with 37 clients (or the nearest count)
    std::string livre;                    // a product `cliente` does not have
    std::vector<std::string> clientes50;  // 50 clients spread over the table
};

Sample sampleOf(const std::string& url)
{
    auto s = db::Session::open(url);
    Sample out;
    auto pair = s->queryTable("SELECT CDCLIENTE, CDPRODUTO FROM PRODUTOCLIENTE ORDER BY CDCLIENTE, CDPRODUTO "
                              "LIMIT 1 OFFSET 150000");
    out.cliente = std::string(pair.at(0, 0));
    out.produto = std::string(pair.at(0, 1));
    out.produto37 = s->queryValue("SELECT CDPRODUTO FROM PRODUTOCLIENTE GROUP BY CDPRODUTO "
                                  "ORDER BY ABS(COUNT(*) - 37), CDPRODUTO LIMIT 1")
                        .value_or("");
    out.livre = s->queryValue("SELECT MIN(P.CDPRODUTO) FROM PRODUTO P WHERE NOT EXISTS (SELECT 1 FROM "
                              "PRODUTOCLIENTE PC WHERE PC.CDCLIENTE = :C AND PC.CDPRODUTO = P.CDPRODUTO)",
                              {{"C", out.cliente}})
                    .value_or("");
    auto t = s->queryTable("SELECT CDCLIENTE FROM CLIENTE WHERE IDCLIEATIV <> 'N' ORDER BY CDCLIENTE");
    for (std::size_t i = 0; i < 50; ++i)
        out.clientes50.push_back(std::string(t.at(i * (t.rowCount() / 50), 0)));
    return out;
}

std::string quoted(const std::vector<std::string>& codes, char q, char sep = ',')
{
    std::string out;
    for (const auto& c : codes)
        out += (out.empty() ? "" : std::string(1, sep)) + q + c + q;
    return out;
}

// One read: the method and its arguments (a JSON array), and the floor's SQL and binds.
struct Read {
    std::string label;
    std::string method;
    std::string args;
    std::string sql;
    Binds binds;
    bool filter = false;  // GetAplicaFiltro (PostgreSQL runs it with its own settings)
};

std::vector<Read> readsOf(const db::Session& session, const Sample& s)
{
    const auto& sql = server::produtoClienteSql(session.kind());
    std::vector<Read> out;
    out.push_back({"GetProdutoClie",
                   "GetProdutoClie",
                   "[\"" + s.cliente + "\"]",
                   sql.getProdutoClie,
                   {{"CDCLIENTE", s.cliente}}});
    out.push_back({"GetCliProduto",
                   "GetCliProduto",
                   "[\"" + s.produto37 + "\"]",
                   sql.getCliProduto,
                   {{"CDPRODUTO", s.produto37}}});
    out.push_back({"GetVCdCliProduto",
                   "GetVCdCliProduto",
                   "[\"" + s.cliente + "\",\"" + s.produto + "\"]",
                   sql.getVCdCliProduto,
                   {{"CDCLIENTE", s.cliente}, {"CDPRODUTO", s.produto}}});
    out.push_back({"GetProduto (all)", "GetProduto", "[\"\"]", sql.getProduto, {}});

    std::array<bool, 9> estado{};
    estado[3] = true;
    const std::string byState = server::aplicaFiltroSql(session, estado, true);
    for (const auto& [label, states] :
         {std::pair{"filter 3 small states + 2020", std::vector<std::string>{"1058MS", "1058SE", "1058RO"}},
          std::pair{"filter SP, MG, RJ + 2020", std::vector<std::string>{"1058SP", "1058MG", "1058RJ"}}}) {
        // Quotes inside a JSON string: the selection list's own quote is a plain apostrophe.
        out.push_back(
            {label,
             "GetAplicaFiltro",
             "[\"\",\"\",\"\",\"" + quoted(states, '\'')
                 + "\",\"\",\"\",\"\",\"\",\"\",\"2020-01-01\","
                   "\"2020-12-31\"]",
             byState,
             {{"LESTADO", "[" + quoted(states, '"') + "]"}, {"DTINI", "2020-01-01"}, {"DTFIM", "2020-12-31"}},
             true});
    }
    std::array<bool, 9> cliente{};
    cliente[0] = true;
    out.push_back(
        {"filter 50 client codes",
         "GetAplicaFiltro",
         "[\"" + quoted(s.clientes50, '\'') + "\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",null,null]",
         server::aplicaFiltroSql(session, cliente, false),
         {{"LCLIENTE", "[" + quoted(s.clientes50, '"') + "]"}},
         true});
    return out;
}

// SetProdutoClie's argument: one change `op` on (cliente, produto).
std::string changeLog(const char* op, const std::string& cliente, const std::string& produto)
{
    return R"([{"fields":[{"name":"CDARVPROD","type":"string","size":20},)"
           R"({"name":"NMPRODUTO","type":"string","size":50},)"
           R"({"name":"CDPRODUTO","type":"string","size":10},)"
           R"({"name":"CDCLIENTE","type":"string","size":21}],"changes":[{"op":")"
        + std::string(op) + R"(","row":["","",")" + produto + R"(",")" + cliente + R"("]}]}])";
}

// Rows of a read's answer (decoded once, outside the timing, to check it against the floor).
std::size_t callRows(Client& client, const std::string& request)
{
    std::string body;
    const int status = client.roundTrip(request, &body);
    wire::Reply reply = wire::decodeReply(body);
    if (status != 200 || !reply.ok)
        throw std::runtime_error("call failed: " + body.substr(0, 300));
    return reply.data ? reply.data->rowCount() : 0;
}

void call(Client& client, const std::string& request)
{
    std::string body;
    if (client.roundTrip(request, &body) != 200)
        throw std::runtime_error("call failed: " + body.substr(0, 300));
}

void line(const char* label, const Figures& srv, const Figures& floor, const char* goal)
{
    std::printf("  %-30s %6zu %10.3f %10.3f %7.2f   %s\n", label, srv.rows, srv.median, floor.median,
                srv.median / floor.median, goal);
}

const char* goalOf(const std::string& label)
{
    if (label == "GetProdutoClie")
        return "<= 0.12 ms";
    if (label.rfind("GetCliProduto", 0) == 0)
        return "<= 0.15 ms";
    if (label == "GetVCdCliProduto")
        return "<= 0.087 ms";
    if (label.rfind("GetProduto", 0) == 0)
        return "<= 5.3 ms";
    if (label.find("small") != std::string::npos)
        return "<= 0.7 ms";
    if (label.find("SP") != std::string::npos)
        return "<= 3 ms";
    return "<= 0.22 ms";
}

// Runs every operation on `url` through a server and against `floor` (SqliteFloor or PgFloor).
template <class Floor>
void benchOn(const char* kind, const std::string& url, Floor& floor, int iterations)
{
    const Sample sample = sampleOf(url);
    auto session = db::Session::open(url);
    const auto reads = readsOf(*session, sample);
    const auto& sql = server::produtoClienteSql(session->kind());
    const db::Kind dbKind = session->kind();
    const bool pg = dbKind == db::Kind::PostgreSQL;
    session.reset();

    Server server(url, 2, {});
    Client client(server.port());
    std::printf("%s (medium demo), %d calls each, one keep-alive connection; milliseconds\n", kind,
                iterations);
    std::printf("  %-30s %6s %10s %10s %7s   %s\n", "operation", "rows", "server", "floor", "ratio", "goal");
    for (const auto& r : reads) {
        const std::string request = postRequest(kObject, r.method, r.args);
        Figures srv = measure(iterations, [&] {
            call(client, request);
            return std::size_t{0};
        });
        srv.rows = callRows(client, request);
        // As the server runs the filter on PostgreSQL: JIT off, planned for its own values
        // unless the client list is used.
        if (r.filter && pg)
            floor.exec(r.binds.front().first == "LCLIENTE"
                           ? "SET jit = off"
                           : "SET jit = off; SET plan_cache_mode = force_custom_plan");
        const Figures fl = measure(iterations, [&] { return floor.run(r.sql, r.binds); });
        if (r.filter && pg)
            floor.exec("RESET jit; RESET plan_cache_mode");
        line(r.label.c_str(), srv, fl, goalOf(r.label));
        if (srv.rows != fl.rows)
            std::printf("  WARNING: row counts differ (%zu vs %zu)\n", srv.rows, fl.rows);
    }

    // Writes: add then delete the same association, each timed on its own.
    const std::string add =
        postRequest(kObject, "SetProdutoClie", changeLog("insert", sample.cliente, sample.livre));
    const std::string del =
        postRequest(kObject, "SetProdutoClie", changeLog("delete", sample.cliente, sample.livre));
    std::vector<double> addMs, delMs;
    auto timed = [](std::vector<double>& into, auto&& fn) {
        const auto t0 = Clock::now();
        fn();
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    };
    const Binds key{{"CDCLIENTE", sample.cliente}, {"CDPRODUTO", sample.livre}};
    namespace as = contracts::associacoes;
    const server::JournalSql& journal = server::journalSql(dbKind);
    // The change as the server stores it for a caller that names no user.
    auto store = [&](const std::string& change, const char* op) {
        floor.exec(pg ? "BEGIN" : "BEGIN IMMEDIATE");
        floor.run(change, key);
        std::string id;
        floor.run(journal.nextId, {}, &id);
        floor.run(journal.insertRows,
                  {{"ID", id},
                   {"USUARIO", ""},
                   {"VERIF", as::JournalClaimed},
                   {"DT", server::journalTime(std::chrono::system_clock::now())},
                   {"ORIGEM", as::JournalSingle},
                   {"ROWS",
                    std::string("[[\"") + op + "\",\"" + sample.cliente + "\",\"" + sample.livre + "\"]]"}});
        floor.exec("COMMIT");
    };
    // The server's change and the floor's in turn, so that both meet the same disk: a flush to
    // disk here varies by more than the server adds, from one second to the next.
    std::vector<double> addFloor, delFloor;
    for (int i = 0; i < iterations + 3; ++i) {
        timed(addMs, [&] { call(client, add); });
        timed(delMs, [&] { call(client, del); });
        timed(addFloor, [&] { store(sql.insertAssociation, as::JournalAdded); });
        timed(delFloor, [&] { store(sql.deleteAssociation, as::JournalRemoved); });
    }
    auto med = [](std::vector<double> v) {
        v.erase(v.begin(), v.begin() + 3);
        return percentile(v, 0.5);
    };
    line("add an association", {med(addMs), 0, 1}, {med(addFloor), 0, 1}, "<= 1.5 x its commit");
    line("delete an association", {med(delMs), 0, 1}, {med(delFloor), 0, 1}, "<= 1.5 x its commit");
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    try {
        const char* env = std::getenv("PC_BENCH_OPS_DB");
        const std::string path = env && *env ? env : "/tmp/pc_bench_ops_medium.sqlite";
        ensureSqliteDemo(path, "medium", "100000");
        {
            SqliteFloor floor(path);
            benchOn("SQLite", "sqlite:" + path, floor, iterations);
        }
        const char* admin = std::getenv("PC_PG_URL");
        if (!admin || !*admin) {
            std::printf("PostgreSQL skipped (PC_PG_URL is not set)\n");
            return 0;
        }
        const char* name = std::getenv("PC_BENCH_OPS_PGDB");
        const std::string url =
            ensurePgDemo(admin, name && *name ? name : "pc_bench_ops", "medium", "100000");
        PgFloor floor(url);
        benchOn("PostgreSQL", url, floor, iterations);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_table_ops: %s\n", e.what());
        return 1;
    }
    return 0;
}
