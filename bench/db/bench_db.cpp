// A 1,000,000-row query of five text columns (the client list's) on SQLite, turned into rows by
// db::Session::query, against stepping the same statement with the sqlite3 C API alone:
//   CApi/SumLengths    floor: step and touch every column's text
//   CApi/Table         C API into a ds::Table        vs  Db/Table
//   CApi/Packet        C API into wire::PacketWriter  vs  Db/Packet
// At the end the ratios Db/x : CApi/x are printed (goal: at most 1.5).
// The database file is built once under /tmp (PC_BENCH_DB overrides the path).

#include "db/database.h"
#ifdef PC_BENCH_WIRE
#include "wire/packet_codec.h"
#endif

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

// Measures what the db layer adds over plain sqlite3 when a million-row result is read. The
// database file is checked, and built if needed, before any benchmark opens it. The C API
// benchmarks share one stepping loop that passes each row to a callback, while the Db ones pass a
// sink to the session's query. Both sides run the same SQL, and a run whose row count is wrong is
// marked as failed. The reporter collects the time of each good run under its benchmark's name,
// and main divides these times once the runs are over.
constexpr int kRows = 1'000'000;
// The column order matters: rows are handed on by position, so clientFields() has to list the same
// names in the same order.
constexpr const char* kSql =
    "SELECT NRINSJURCLIE, CDCLIENTE, NMFANTCLIE, IDTPIJURCLIE, IDPOSSUI FROM CLIENTE";

std::string dbPath()
{
    const char* p = std::getenv("PC_BENCH_DB");
    return p ? p : "/tmp/pc_bench_db_clientes_1m.db";
}

// A file without the table raises db::Error, which counts as "not usable" and leads to a rebuild,
// just as a wrong row count does.
bool hasAllRows(const std::string& path)
{
    if (!std::filesystem::exists(path))
        return false;
    try {
        auto s = db::Session::open("sqlite:" + path);
        return s->queryValue("SELECT COUNT(*) FROM CLIENTE") == std::to_string(kRows);
    } catch (const db::Error&) {
        return false;
    }
}

// Builds the file beside its final path and renames it, so a half-built file is never used.
void ensureDatabase(const std::string& path)
{
    if (hasAllRows(path))
        return;
    const std::string tmp = path + ".building";
    // Leftovers of an interrupted build go first: CREATE TABLE would fail on an old file, and an
    // old WAL must not be paired with the new one.
    std::filesystem::remove(tmp);
    std::filesystem::remove(tmp + "-wal");
    std::filesystem::remove(tmp + "-shm");
    {
        // The inner scope ends the session before the rename. The checkpoint at the end of the
        // script moves the WAL's content into the main file, which is the only one renamed.
        auto s = db::Session::open("sqlite:" + tmp);
        s->executeScript("CREATE TABLE CLIENTE (CDCLIENTE VARCHAR(21) PRIMARY KEY, NRINSJURCLIE VARCHAR(14),"
                         " NMFANTCLIE VARCHAR(60), IDTPIJURCLIE CHAR(1), IDPOSSUI CHAR(1));"
                         "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 1000000)"
                         " INSERT INTO CLIENTE SELECT printf('%07d', I),"
                         " printf('%014d', (I * 7919) % 100000000000000),"
                         " printf('CLIENTE %s COMERCIO LTDA %d', substr('ABCDEFGHIJKLMNOPQRSTUVWXYZ', I % 26 "
                         "+ 1, 1 + I % 9), I),"
                         " CASE WHEN I % 3 = 0 THEN 'F' ELSE 'J' END,"
                         " CASE WHEN I % 5 = 0 THEN 'S' ELSE 'N' END FROM N;"
                         "PRAGMA wal_checkpoint(TRUNCATE);");
    }
    std::filesystem::rename(tmp, path);
    std::filesystem::remove(tmp + "-wal");
    std::filesystem::remove(tmp + "-shm");
}

struct CStatement {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    explicit CStatement(const std::string& path)
    {
        // Opened without SQLITE_OPEN_CREATE, so a missing file is an error here and not a new,
        // empty database.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
            std::abort();
        }
    }
    ~CStatement()
    {
        // The statement goes before the connection: sqlite3_close refuses with SQLITE_BUSY while a
        // statement is still open.
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
};

// Steps the C API statement and hands each row to `onRow` as string views.
template <typename OnRow>
std::size_t stepRows(sqlite3_stmt* st, OnRow&& onRow)
{
    // Rewinds the statement, so that one prepared statement serves every iteration.
    sqlite3_reset(st);
    const int n = sqlite3_column_count(st);
    std::vector<std::string_view> values(static_cast<std::size_t>(n));
    std::size_t rows = 0;
    // An error ends the loop just as the last row does; it shows only as a short count, which the
    // callers pass to checkRows().
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            // The text is fetched before its length, since sqlite3_column_bytes then reports the
            // size of that UTF-8 form. The pointers hold only until the next step or reset, so
            // `onRow` must copy what it keeps. NULL becomes an empty view.
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            values[static_cast<std::size_t>(i)] = t
                ? std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
                : std::string_view();
        }
        onRow(values);
        ++rows;
    }
    return rows;
}

std::vector<ds::FieldDesc> clientFields()
{
    std::vector<ds::FieldDesc> f;
    for (const char* name : {"NRINSJURCLIE", "CDCLIENTE", "NMFANTCLIE", "IDTPIJURCLIE", "IDPOSSUI"})
        f.push_back({name, ds::FieldType::String, 20});
    return f;
}

// A failed run is left out of the reporter's times, so an incomplete read cannot produce a ratio.
void checkRows(benchmark::State& state, std::size_t rows)
{
    if (rows != static_cast<std::size_t>(kRows))
        state.SkipWithError("contagem de linhas errada");
}

void CApiSumLengths(benchmark::State& state)
{
    // Opening and preparing stay outside the timed loop; only stepping and handling the rows are
    // measured.
    CStatement c(dbPath());
    for (auto _ : state) {
        std::size_t bytes = 0;
        const std::size_t rows = stepRows(c.st, [&](std::span<const std::string_view> v) {
            for (std::string_view s : v)
                bytes += s.size();
        });
        benchmark::DoNotOptimize(bytes);
        checkRows(state, rows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void CApiTable(benchmark::State& state)
{
    CStatement c(dbPath());
    for (auto _ : state) {
        // The table is built and destroyed within the iteration, as in DbTable, so both times
        // include its allocation and release.
        ds::Table t(clientFields());
        stepRows(c.st, [&](std::span<const std::string_view> v) { t.appendRow(v); });
        checkRows(state, t.rowCount());
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void DbTable(benchmark::State& state)
{
    auto s = db::Session::open("sqlite:" + dbPath());
    for (auto _ : state) {
        ds::Table t;
        ds::TableSink sink(t);
        s->query(kSql, {}, sink);
        checkRows(state, t.rowCount());
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

#ifdef PC_BENCH_WIRE
// Counts the rows on their way into the packet, so that checkRows() can be applied to the packet
// benchmarks too. The override must forward each row, or the packet would hold none.
class CountingWriter : public wire::PacketWriter {
public:
    using wire::PacketWriter::PacketWriter;
    std::size_t rows = 0;
    void row(std::span<const std::string_view> values) override
    {
        ++rows;
        wire::PacketWriter::row(values);
    }
};

void CApiPacket(benchmark::State& state)
{
    CStatement c(dbPath());
    std::string out;
    for (auto _ : state) {
        // Clearing keeps the string's capacity, so later iterations write into memory already
        // allocated. DbPacket does the same, which keeps the two comparable.
        out.clear();
        CountingWriter w(out);
        w.fields(clientFields());
        stepRows(c.st, [&](std::span<const std::string_view> v) { w.row(v); });
        w.finish();
        checkRows(state, w.rows);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

void DbPacket(benchmark::State& state)
{
    auto s = db::Session::open("sqlite:" + dbPath());
    std::string out;
    for (auto _ : state) {
        out.clear();
        CountingWriter w(out);
        s->query(kSql, {}, w);
        w.finish();
        checkRows(state, w.rows);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
#endif

// Console output as usual, plus the mean real time per benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Adjusted real time per iteration, keyed by the registered name such as "Db/Table", without
    // suffixes like the minimum time; main looks the times up by these names.
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            // With repetitions the mean (reported after the runs) is the figure kept.
            if (r.run_type == Run::RT_Iteration
                || (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean"))
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    ensureDatabase(dbPath());
    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    };
    add("CApi/SumLengths", CApiSumLengths);
    add("CApi/Table", CApiTable);
    add("Db/Table", DbTable);
#ifdef PC_BENCH_WIRE
    add("CApi/Packet", CApiPacket);
    add("Db/Packet", DbPacket);
#endif
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto ratio = [&](const char* num, const char* den) {
        // The count() checks skip a pair when either benchmark was filtered out, failed or not
        // built in; operator[] alone would insert a zero and divide by it. Times of 300 and 250 ms
        // print 1.20.
        if (reporter.times.count(num) && reporter.times.count(den))
            std::printf("%-12s / %-16s = %.2f\n", num, den, reporter.times[num] / reporter.times[den]);
    };
    std::printf("\nRatios (goal for Db/x over CApi/x: <= 1.5)\n");
    ratio("Db/Table", "CApi/Table");
    ratio("Db/Table", "CApi/SumLengths");
    ratio("Db/Packet", "CApi/Packet");
    ratio("Db/Packet", "CApi/SumLengths");
    benchmark::Shutdown();
    return 0;
}
