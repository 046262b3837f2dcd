// Session work on SQLite through the C API, on the sqlite3* handle SOCI opened.
#include "db/native_p.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace db::detail {
namespace {

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// The fault a result code stands for (Fault::None for a failure of the statement itself).
Fault faultOf(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Fault::Busy;
    case SQLITE_READONLY: return Fault::ReadOnly;
    case SQLITE_FULL: return Fault::DiskFull;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PROTOCOL: return Fault::Io;
    default: return Fault::None;
    }
}

[[noreturn]] void fail(sqlite3* db, int rc, std::string_view sql, const Control* control = nullptr)
{
    const std::string msg = sqlite3_errmsg(db);
    const int ext = sqlite3_extended_errcode(db);
    std::string detail = msg;
    if (!sql.empty()) {
        detail += " | SQL: ";
        detail += sql;
    }
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw Error("Registro já existe no banco de dados: " + msg, "conflict", detail);
    if (control && ((rc & 0xff) == SQLITE_INTERRUPT || control->cancelled()))
        throw control->stopped(sql);
    switch (const Fault f = faultOf(rc)) {
    case Fault::Busy: throw Error("Banco de dados ocupado; tente novamente: " + msg, f, detail);
    case Fault::None: throw Error("Erro no banco de dados: " + msg, {}, detail);
    default: throw Error("Falha do arquivo do banco de dados: " + msg, f, detail);
    }
}

// Busy handler: waits in short steps until the lock is free, the busy timeout has passed since
// the wait began, the deadline has come or the session is cancelled.
int busyWait(void* arg, int count)
{
    auto* c = static_cast<Control*>(arg);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        c->busySince = now;
    if (c->cancelled())
        return 0;
    auto until = c->bounds.deadline;
    if (c->options.busyTimeout.count() > 0)
        until = std::min(until, c->busySince + c->options.busyTimeout);
    if (now >= until)
        return 0;
    const auto step = std::chrono::milliseconds(count < 4 ? 1 : count < 20 ? 5 : 20);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
    return 1;
}

// Progress handler: a running statement stops (SQLITE_INTERRUPT) past the deadline or when
// the session is cancelled.
int progressCheck(void* arg)
{
    const auto* c = static_cast<const Control*>(arg);
    return c->cancelled() || (c->hasDeadline() && c->late(std::chrono::steady_clock::now())) ? 1 : 0;
}

bool blank(std::string_view s)
{
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';')
            return false;
    }
    return true;
}

// Prepares the one statement of `pos.text`; refuses a second statement after it and
// parameters that are not the positional ones the named-parameter scanner wrote.
StmtPtr prepareText(sqlite3* db, const PositionalSql& pos, std::string_view sql, unsigned flags)
{
    const std::string& text = pos.text;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), flags, &raw, &tail);
    StmtPtr stmt(raw);
    if (rc != SQLITE_OK)
        fail(db, rc, sql);
    if (!stmt)
        throw Error("Comando SQL vazio.");
    const std::string_view rest(tail, text.data() + text.size() - tail);
    if (!blank(rest)) {
        sqlite3_stmt* next = nullptr;
        const int rc2 = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
        StmtPtr nextPtr(next);
        if (rc2 != SQLITE_OK || nextPtr)
            throw Error("Só um comando SQL é aceito por vez.", {}, std::string(sql));
    }
    if (sqlite3_bind_parameter_count(stmt.get()) != static_cast<int>(pos.names.size()))
        throw Error("Parâmetros do comando SQL devem ser nomeados (:NOME).", {}, std::string(sql));
    return stmt;
}

// A statement checked out for one call: the cached one for its SQL text, or, while that one is
// running already (a sink running the same SQL), one prepared for this call alone. On return it
// is reset with its bindings cleared, so it holds neither a read snapshot nor pointers to the
// caller's values; when the call fails it leaves the cache.
class CheckedOut {
public:
    CheckedOut(sqlite3* db, StatementCache& cache, std::string_view sql)
        : m_db(db), m_cache(cache), m_sql(sql), m_exceptions(std::uncaught_exceptions())
    {
        CachedStatement* cached = cache.find(sql);
        if (cached && !cached->busy) {
            m_entry = cached;
        } else {
            PositionalSql pos = toPositional(sql, Kind::SQLite);
            StmtPtr stmt = prepareText(db, pos, sql, cached ? 0u : SQLITE_PREPARE_PERSISTENT);
            if (cached) {
                m_ownPositional = std::move(pos);
                m_own = std::move(stmt);
            } else {
                CachedStatement entry;
                entry.positional = std::move(pos);
                entry.stmt = stmt.release();
                std::vector<CachedStatement> evicted;
                m_entry = &cache.add(sql, std::move(entry), evicted);
                for (CachedStatement& e : evicted)
                    sqlite3_finalize(static_cast<sqlite3_stmt*>(e.stmt));
            }
        }
        if (m_entry)
            m_entry->busy = true;
    }

    ~CheckedOut()
    {
        if (!m_entry)
            return;  // m_own finalizes itself
        if (std::uncaught_exceptions() > m_exceptions) {
            sqlite3_finalize(static_cast<sqlite3_stmt*>(m_cache.take(m_entry).stmt));
            return;
        }
        sqlite3_stmt* s = stmt();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        m_entry->busy = false;
    }

    CheckedOut(const CheckedOut&) = delete;
    CheckedOut& operator=(const CheckedOut&) = delete;

    sqlite3_stmt* stmt() const { return m_entry ? static_cast<sqlite3_stmt*>(m_entry->stmt) : m_own.get(); }

    // Binds `params` by name; the values must outlive the call.
    void bind(const Params& params)
    {
        const PositionalSql& pos = m_entry ? m_entry->positional : m_ownPositional;
        const std::vector<BoundValue> values = bindValues(pos, params, m_storage);
        sqlite3_stmt* s = stmt();
        for (std::size_t i = 0; i < values.size(); ++i) {
            const BoundValue& v = values[i];
            const int at = static_cast<int>(i) + 1;
            const int brc = v.null
                ? sqlite3_bind_null(s, at)
                : sqlite3_bind_text64(s, at, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
            if (brc != SQLITE_OK)
                fail(m_db, brc, m_sql);
        }
    }

private:
    sqlite3* m_db;
    StatementCache& m_cache;
    std::string_view m_sql;
    int m_exceptions;
    CachedStatement* m_entry = nullptr;
    PositionalSql m_ownPositional;
    StmtPtr m_own;
    std::vector<std::string> m_storage;  // integer and list values' text, bound as static
};

}  // namespace

void sqliteProcessSetup() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Memory statistics take one process-wide mutex on every allocation, which serializes
        // the worker threads' queries; nothing here reads them. This only takes effect before
        // SQLite's first use in the process (later it is refused, harmlessly).
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // A session is used by one thread at a time (see database.h), so connections need no
        // mutex of their own: without it every sqlite3_column_* call of a long result stops
        // taking and releasing one (about an eighth of reading a large list). Cancelling from
        // another thread only sets a flag the progress handler reads.
        sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    });
}

void sqliteConfigure(void* handle, Control& control)
{
    auto* db = static_cast<sqlite3*>(handle);
    sqlite3_extended_result_codes(db, 1);
    sqliteApplyBounds(db, control);
    sqlite3_progress_handler(db, 2000, progressCheck, &control);
    char* err = nullptr;
    const int rc = sqlite3_exec(db,
                                "PRAGMA journal_mode=WAL;"
                                "PRAGMA synchronous=FULL;"
                                "PRAGMA foreign_keys=ON;"
                                // Pages read through a memory map rather than copied by one
                                // read call each: a long ordered scan (a lookup list of every
                                // client) is several times faster.
                                "PRAGMA mmap_size=268435456;",
                                nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw Error("Não foi possível abrir o banco de dados: " + msg,
                    faultOf(rc) == Fault::None ? Fault::Connection : faultOf(rc), msg);
    }
}

void sqliteApplyBounds(void* handle, Control& control)
{
    auto* db = static_cast<sqlite3*>(handle);
    // Unbounded, SQLite's own wait does (and PRAGMA busy_timeout reports it); bounded, the
    // wait stops at the deadline or the cancellation too.
    if (control.hasDeadline() || control.bounds.cancel)
        sqlite3_busy_handler(db, busyWait, &control);
    else
        sqlite3_busy_timeout(db, static_cast<int>(control.options.busyTimeout.count()));
}

void sqliteCheckWritable(void* handle)
{
    auto* db = static_cast<sqlite3*>(handle);
    if (sqlite3_db_readonly(db, "main") == 1)
        throw Error("O arquivo do banco de dados não pode ser gravado (aberto somente para leitura).",
                    Fault::ReadOnly, "sqlite3_db_readonly");
}

long long sqliteExecute(void* handle, Control& control, StatementCache& cache, std::string_view sql,
                        const Params& params)
{
    auto* db = static_cast<sqlite3*>(handle);
    if (control.hasDeadline() || control.bounds.cancel)
        control.check();  // a loop of short statements may never reach the progress check
    CheckedOut st(db, cache, sql);
    st.bind(params);
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(st.stmt())) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE)
        fail(db, rc, sql, &control);
    // sqlite3_changes() keeps the last DML statement's count through DDL; it is this
    // statement's own count (triggers' rows excluded) only when something changed.
    if (sqlite3_total_changes64(db) == before)
        return 0;
    return static_cast<long long>(sqlite3_changes64(db));
}

void sqliteQuery(void* handle, Control& control, StatementCache& cache, std::string_view sql,
                 const Params& params, ds::RowSink& sink, const FieldHints& hints)
{
    auto* db = static_cast<sqlite3*>(handle);
    if (control.hasDeadline() || control.bounds.cancel)
        control.check();
    CheckedOut st(db, cache, sql);
    st.bind(params);
    sqlite3_stmt* s = st.stmt();
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(db, rc, sql, &control);
    // Columns are read after the first step: a cached statement that SQLite prepared again for
    // a changed schema may have a different shape than when it was first prepared.
    const int n = sqlite3_column_count(s);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(s, i);
        names.push_back(upperAscii(name ? name : ""));
    }
    sink.fields(describeFields(std::move(names), hints));
    std::vector<std::string_view> values(static_cast<std::size_t>(n));
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
        for (int i = 0; i < n; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            values[static_cast<std::size_t>(i)] = text
                ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
                : std::string_view();
        }
        sink.row(values);
    }
    if (rc != SQLITE_DONE)
        fail(db, rc, sql, &control);
}

void sqliteReleaseAll(StatementCache& cache) noexcept
{
    for (CachedStatement& e : cache.takeAll())
        sqlite3_finalize(static_cast<sqlite3_stmt*>(e.stmt));
}

void sqliteScript(void* handle, std::string_view script)
{
    auto* db = static_cast<sqlite3*>(handle);
    const std::string text(script);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw Error("Erro ao executar script no banco de dados: " + msg, faultOf(rc), msg);
    }
}

}  // namespace db::detail
