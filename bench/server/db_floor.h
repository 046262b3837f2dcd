#pragma once
// The database floor of the server benchmarks: a statement the server runs, run in-process on
// the database's own client library (the sqlite3 C API, libpq), prepared once, with every value
// of every row touched; and the demo databases the benchmarks build once and reuse.

#include "rpc_latency_common.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <map>
#include <utility>

namespace rpcbench {

// Named values (names without the colon) bound as text.
using Binds = std::vector<std::pair<std::string, std::string>>;

struct Figures {
    double median = 0, best = 0;  // milliseconds
    std::size_t rows = 0;
};

// Runs `once` three times to warm caches and connections, then `iterations` times timed.
inline Figures measure(int iterations, const std::function<std::size_t()>& once)
{
    std::vector<double> ms;
    std::size_t rows = 0;
    for (int i = 0; i < 3; ++i)
        rows = once();
    for (int i = 0; i < iterations; ++i) {
        const auto t0 = Clock::now();
        rows = once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), rows};
}

// A connection on a SQLite file set up as the server sets up its own (WAL, full synchronous
// commits, foreign keys, memory-mapped reads).
class SqliteFloor {
public:
    explicit SqliteFloor(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
             "PRAGMA mmap_size=268435456");
    }
    ~SqliteFloor()
    {
        for (auto& [sql, st] : m_statements)
            sqlite3_finalize(st);
        sqlite3_close(m_db);
    }
    SqliteFloor(const SqliteFloor&) = delete;
    SqliteFloor& operator=(const SqliteFloor&) = delete;

    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    // Runs `sql` with `binds`; returns the rows it answered. With `first`, the text of the first
    // row's first value is stored there.
    std::size_t run(const std::string& sql, const Binds& binds, std::string* first = nullptr)
    {
        sqlite3_stmt*& st = m_statements[sql];
        if (!st && sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        for (const auto& [name, value] : binds)
            sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, (":" + name).c_str()), value.data(),
                              static_cast<int>(value.size()), SQLITE_STATIC);
        std::size_t rows = 0, bytes = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c)) + (t ? t[0] : 0);
                if (first && rows == 0 && c == 0 && t)
                    first->assign(reinterpret_cast<const char*>(t));
            }
            ++rows;
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        if (bytes == 0 && rows > 0)
            std::printf(" ");
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
};

// A libpq connection; statements are prepared on the server once per text, their :NAME
// parameters numbered in the order of the first call's binds. run() is SqliteFloor's.
class PgFloor {
public:
    explicit PgFloor(const std::string& url) : m_conn(PQconnectdb(url.c_str()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(m_conn));
    }
    ~PgFloor() { PQfinish(m_conn); }
    PgFloor(const PgFloor&) = delete;
    PgFloor& operator=(const PgFloor&) = delete;

    void exec(const char* sql)
    {
        PGresult* r = PQexec(m_conn, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        const std::string error = ok ? std::string() : PQresultErrorMessage(r);
        PQclear(r);
        if (!ok)
            throw std::runtime_error(error);
    }

    std::size_t run(const std::string& sql, const Binds& binds, std::string* first = nullptr)
    {
        auto it = m_statements.find(sql);
        if (it == m_statements.end()) {
            std::string text = sql;
            for (std::size_t i = 0; i < binds.size(); ++i) {
                const std::string from = ":" + binds[i].first, to = "$" + std::to_string(i + 1);
                for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
                    const char next = at + from.size() < text.size() ? text[at + from.size()] : ' ';
                    if (!std::isalnum(static_cast<unsigned char>(next)) && next != '_')
                        text.replace(at, from.size(), to);
                }
            }
            const std::string name = "floor" + std::to_string(m_statements.size());
            check(PQprepare(m_conn, name.c_str(), text.c_str(), 0, nullptr), PGRES_COMMAND_OK);
            it = m_statements.emplace(sql, name).first;
        }
        std::vector<const char*> values;
        for (const auto& b : binds)
            values.push_back(b.second.c_str());
        PGresult* r = PQexecPrepared(m_conn, it->second.c_str(), static_cast<int>(values.size()),
                                     values.data(), nullptr, nullptr, 0);
        const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
        if (first && n > 0)
            first->assign(PQgetvalue(r, 0, 0));
        std::size_t bytes = 0;
        for (int i = 0; i < n; ++i)
            for (int c = 0, cols = PQnfields(r); c < cols; ++c)
                bytes += static_cast<std::size_t>(PQgetlength(r, i, c)) + PQgetvalue(r, i, c)[0];
        check(r, PQresultStatus(r) == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK);
        if (bytes == 0 && n > 0)
            std::printf(" ");
        return static_cast<std::size_t>(n);
    }

private:
    void check(PGresult* r, ExecStatusType want)
    {
        const bool ok = PQresultStatus(r) == want;
        const std::string error = ok ? std::string() : PQresultErrorMessage(r);
        PQclear(r);
        if (!ok)
            throw std::runtime_error(error);
    }
    PGconn* m_conn;
    std::map<std::string, std::string> m_statements;  // SQL text -> prepared statement name
};

}  // namespace rpcbench
