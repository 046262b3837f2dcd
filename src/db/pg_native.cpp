// Session work on PostgreSQL through libpq, on the PGconn* SOCI opened. Parameters travel as
// text with their type left to the server; results come back as text, one row at a time.
#include "db/native_p.h"

#include <libpq-fe.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace db::detail {
namespace {

struct ResultDeleter {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The error a failed result (or, with no result, the connection) reports.
Error errorOf(PGconn* conn, const PGresult* r, std::string_view sql,
              std::string_view generic = "Erro no banco de dados: ")
{
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string msg = primary ? std::string(primary) : trimmed(PQerrorMessage(conn));
    std::string detail = r ? trimmed(PQresultErrorMessage(r)) : msg;
    if (detail.empty())
        detail = msg;
    if (!sql.empty()) {
        detail += " | SQL: ";
        detail += sql;
    }
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view sqlState = state ? state : "";
    if (sqlState == "23505")
        return Error("Registro já existe no banco de dados: " + msg, "conflict", detail);
    if (PQstatus(conn) == CONNECTION_BAD || sqlState.starts_with("08") || sqlState.starts_with("57P")
        || sqlState == "53300")
        return Error("Banco de dados indisponível: " + msg, Fault::Connection, detail);
    if (sqlState == "57014")  // statement_timeout (this side cancels no statement)
        return Error("O banco de dados não respondeu a tempo: " + msg, Fault::Timeout, detail);
    if (sqlState == "25006")
        return Error("Banco de dados somente para leitura: " + msg, Fault::ReadOnly, detail);
    if (sqlState == "53100")
        return Error("Disco do banco de dados cheio: " + msg, Fault::DiskFull, detail);
    if (sqlState == "58030")
        return Error("Falha de disco no banco de dados: " + msg, Fault::Io, detail);
    if (sqlState == "40001" || sqlState == "40P01" || sqlState == "55P03")
        return Error("Banco de dados ocupado; tente novamente: " + msg, Fault::Busy, detail);
    return Error(std::string(generic) + msg, {}, detail);
}

// Gives the connection up at once: its socket is shut, so the server ends the session (and rolls
// back its open transaction) and every later call on it fails without waiting.
[[noreturn]] void abandon(PGconn* conn, Control& control, std::string_view sql)
{
    control.broken = true;
    if (const int fd = PQsocket(conn); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    throw control.stopped(sql);
}

// Waits until what was sent is flushed and a result can be read without blocking, within the
// session's bounds (checked at least every 100 ms).
void awaitResult(PGconn* conn, Control& control, std::string_view sql)
{
    using clock = std::chrono::steady_clock;
    for (;;) {
        const int flushed = PQflush(conn);  // 0 all sent, 1 more to send, -1 failure
        if (flushed < 0)
            throw errorOf(conn, nullptr, sql);
        if (flushed == 0 && !PQisBusy(conn))
            return;
        const auto now = clock::now();
        if (control.cancelled() || control.late(now))
            abandon(conn, control, sql);
        auto wait = std::chrono::milliseconds(100);
        if (control.hasDeadline())
            wait =
                std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(control.bounds.deadline - now));
        pollfd pfd{PQsocket(conn), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
        if (pfd.fd < 0)
            throw errorOf(conn, nullptr, sql);
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(1, wait.count())));
        if (ready > 0 && (pfd.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(conn))
            throw errorOf(conn, nullptr, sql);
    }
}

// The next result of what was sent (nullptr after the last), within the session's bounds.
PGresult* nextResult(PGconn* conn, Control& control, std::string_view sql)
{
    awaitResult(conn, control, sql);
    return PQgetResult(conn);
}

// Reads every result of what was sent, as PQexec would: the first failed one, else the last.
ResultPtr lastResult(PGconn* conn, Control& control, std::string_view sql)
{
    ResultPtr kept;
    bool keptFailed = false;
    while (PGresult* raw = nextResult(conn, control, sql)) {
        ResultPtr r(raw);
        if (keptFailed)
            continue;
        const ExecStatusType st = PQresultStatus(raw);
        keptFailed = st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE;
        kept = std::move(r);
    }
    return kept;
}

// Sends `sql` (no parameters) and reads its result within the session's bounds.
ResultPtr run(PGconn* conn, Control& control, const char* sql)
{
    if (!PQsendQuery(conn, sql))
        throw errorOf(conn, nullptr, sql);
    return lastResult(conn, control, sql);
}

struct ParamArrays {
    std::vector<const char*> values;
};

// libpq reads text parameters up to their terminating NUL: each view must end where its string
// does (they all point at whole std::strings) and hold no NUL of its own.
ParamArrays paramArrays(const std::vector<BoundValue>& values)
{
    ParamArrays a;
    a.values.reserve(values.size());
    for (const BoundValue& v : values) {
        if (v.null) {
            a.values.push_back(nullptr);
            continue;
        }
        if (v.text.find('\0') != std::string_view::npos)
            throw Error("Valor de parâmetro com caractere nulo não é aceito.", "bad_request");
        a.values.push_back(v.text.data());
    }
    return a;
}

std::string_view firstWord(std::string_view sql)
{
    std::size_t i = 0;
    while (i < sql.size()
           && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\r' || sql[i] == '('))
        ++i;
    std::size_t j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j])))
        ++j;
    return sql.substr(i, j - i);
}

// Queries and data changes are kept prepared; other statements (transaction control, DDL,
// settings) run unnamed, as they are seldom repeated and some cannot be prepared.
bool cacheable(std::string_view sql)
{
    const std::string_view w = firstWord(sql);
    for (std::string_view k : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "VALUES"})
        if (sameNameCi(w, k))
            return true;
    return false;
}

// A statement that drops the session's prepared statements behind the cache's back.
bool dropsPrepared(std::string_view sql)
{
    const std::string_view w = firstWord(sql);
    return sameNameCi(w, "DISCARD") || sameNameCi(w, "DEALLOCATE");
}

void forgetAll(StatementCache& cache) noexcept
{
    cache.takeAll();
    cache.pendingRelease.clear();
}

// Before a statement: a cache made on another server process (the connection was reset) is
// forgotten; names evicted earlier are released while no transaction is open, so a failure to
// release can never abort the caller's transaction.
void housekeeping(PGconn* conn, Control& control, StatementCache& cache)
{
    const int pid = PQbackendPID(conn);
    if (pid != cache.backendPid) {
        forgetAll(cache);
        cache.backendPid = pid;
    }
    if (cache.pendingRelease.empty() || PQtransactionStatus(conn) != PQTRANS_IDLE)
        return;
    for (const std::string& name : cache.pendingRelease)
        run(conn, control, ("DEALLOCATE " + name).c_str());
    cache.pendingRelease.clear();
}

// The server refused a cached plan whose result shape changed with the schema.
bool stalePlan(const PGresult* r)
{
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state && std::string_view(state) == "0A000";
}

// A statement checked out for one call: the cached prepared statement for its SQL text
// (prepared now when new), or, for SQL that is not kept or whose cached statement is running
// already, the unnamed statement. A call that fails takes its statement out of the cache.
class CheckedOut {
public:
    CheckedOut(PGconn* conn, Control& control, StatementCache& cache, std::string_view sql)
        : m_cache(cache), m_exceptions(std::uncaught_exceptions())
    {
        CachedStatement* cached = cacheable(sql) ? cache.find(sql) : nullptr;
        if (cached && !cached->busy) {
            m_entry = cached;
        } else if (cached || !cacheable(sql)) {
            m_own = toPositional(sql, Kind::PostgreSQL);
        } else {
            CachedStatement entry;
            entry.positional = toPositional(sql, Kind::PostgreSQL);
            entry.name = cache.nextName();
            if (!PQsendPrepare(conn, entry.name.c_str(), entry.positional.text.c_str(), 0, nullptr))
                throw errorOf(conn, nullptr, sql);
            ResultPtr r = lastResult(conn, control, sql);
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
                throw errorOf(conn, r.get(), sql);
            std::vector<CachedStatement> evicted;
            m_entry = &cache.add(sql, std::move(entry), evicted);
            for (CachedStatement& e : evicted)
                cache.pendingRelease.push_back(std::move(e.name));
        }
        if (m_entry)
            m_entry->busy = true;
    }

    ~CheckedOut()
    {
        if (std::uncaught_exceptions() > m_exceptions)
            discard();
        else if (m_entry)
            m_entry->busy = false;
    }

    CheckedOut(const CheckedOut&) = delete;
    CheckedOut& operator=(const CheckedOut&) = delete;

    const PositionalSql& positional() const { return m_entry ? m_entry->positional : m_own; }
    // The prepared statement's name; nullptr for the unnamed statement.
    const char* name() const { return m_entry ? m_entry->name.c_str() : nullptr; }

    // Takes the statement out of the cache; its name is released later.
    void discard() noexcept
    {
        if (!m_entry)
            return;
        m_cache.pendingRelease.push_back(m_cache.take(m_entry).name);
        m_entry = nullptr;
    }

private:
    StatementCache& m_cache;
    int m_exceptions;
    CachedStatement* m_entry = nullptr;
    PositionalSql m_own;
};

// After a sink stopped reading a query: asks the server to stop it and reads what is left, so the
// connection is free again; a connection that cannot be drained within its bounds is abandoned.
// Sends the checked-out statement with `params` bound, without waiting for its result.
void send(PGconn* conn, const CheckedOut& st, const Params& params, std::string_view sql)
{
    std::vector<std::string> storage;
    const ParamArrays a = paramArrays(bindValues(st.positional(), params, storage));
    const int n = static_cast<int>(a.values.size());
    const int sent = st.name() ? PQsendQueryPrepared(conn, st.name(), n, a.values.data(), nullptr, nullptr, 0)
                               : PQsendQueryParams(conn, st.positional().text.c_str(), n, nullptr,
                                                   a.values.data(), nullptr, nullptr, 0);
    if (!sent)
        throw errorOf(conn, nullptr, sql);
}

void cancelAndDrain(PGconn* conn, Control& control) noexcept
{
    if (PGcancel* cancel = PQgetCancel(conn)) {
        char buf[256];
        PQcancel(cancel, buf, sizeof buf);
        PQfreeCancel(cancel);
    }
    try {
        while (PGresult* r = nextResult(conn, control, {}))
            PQclear(r);
    } catch (...) {
        control.broken = true;
    }
}

std::vector<ds::FieldDesc> fieldsOf(const PGresult* r, const FieldHints& hints)
{
    const int n = PQnfields(r);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        names.push_back(upperAscii(PQfname(r, i)));
    return describeFields(std::move(names), hints);
}

}  // namespace

std::string pgConnectionString(const std::string& url, const SessionOptions& options)
{
    std::string out = url;
    const auto has = [&](std::string_view key) {
        const std::size_t q = url.find('?');
        if (q == std::string::npos)
            return false;
        for (std::size_t at = url.find(key, q); at != std::string::npos; at = url.find(key, at + 1))
            if ((url[at - 1] == '?' || url[at - 1] == '&') && at + key.size() < url.size()
                && url[at + key.size()] == '=')
                return true;
        return false;
    };
    const auto add = [&](std::string_view key, long long value) {
        if (has(key))
            return;
        out += out.find('?') == std::string::npos ? '?' : '&';
        out += key;
        out += '=';
        out += std::to_string(value);
    };
    if (options.connectTimeout.count() > 0)
        add("connect_timeout",
            std::max<long long>(2, std::chrono::ceil<std::chrono::seconds>(options.connectTimeout).count()));
    if (options.keepalive.count() > 0) {
        add("keepalives", 1);
        add("keepalives_idle", options.keepalive.count());
        add("keepalives_interval", std::max<long long>(1, options.keepalive.count() / 3));
        add("keepalives_count", 3);
    }
    return out;
}

void pgConfigure(void* handle, Control& control)
{
    auto* conn = static_cast<PGconn*>(handle);
    // Notices (NOTICE, WARNING) are the server's chatter, not failures: a library does not
    // print them on the process's stderr. A FATAL one reaches an idle connection as a notice:
    // the server is ending the session (a terminated backend, a shutdown).
    PQsetNoticeReceiver(
        conn,
        [](void* arg, const PGresult* notice) {
            const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            const std::string_view s = severity ? severity : "";
            if (s == "FATAL" || s == "PANIC")
                static_cast<Control*>(arg)->broken = true;
        },
        &control);
    if (PQsetClientEncoding(conn, "UTF8") != 0)
        throw errorOf(conn, nullptr, {});
    // Sends never block: a server that stops reading cannot hold the caller past its bounds.
    if (PQsetnonblocking(conn, 1) != 0)
        throw errorOf(conn, nullptr, {});
    // The named-parameter scanner reads '' strings the standard way; dates travel as ISO.
    std::string setup = "SET DateStyle TO ISO, YMD; SET standard_conforming_strings TO on";
    setup += "; SET statement_timeout TO " + std::to_string(control.options.statementTimeout.count());
    const Bounds kept = control.bounds;
    if (control.options.connectTimeout.count() > 0)
        control.bounds.deadline = std::chrono::steady_clock::now() + control.options.connectTimeout;
    ResultPtr r = run(conn, control, setup.c_str());
    control.bounds = kept;
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw errorOf(conn, r.get(), {});
}

void pgReadIdle(void* handle, Control& control) noexcept
{
    auto* conn = static_cast<PGconn*>(handle);
    // A few reads at most: a notice and the end of the stream may arrive apart.
    for (int i = 0; i < 4 && !control.broken; ++i) {
        pollfd pfd{PQsocket(conn), POLLIN, 0};
        if (PQstatus(conn) == CONNECTION_BAD || pfd.fd < 0) {
            control.broken = true;
            return;
        }
        if (::poll(&pfd, 1, 0) <= 0)
            return;  // nothing arrived
        if (!PQconsumeInput(conn)) {
            control.broken = true;
            return;
        }
        PQisBusy(conn);  // parses what was read: a notice reaches the receiver pgConfigure set
        if (PQstatus(conn) == CONNECTION_BAD)
            control.broken = true;
    }
}

void pgCheckWritable(void* handle, Control& control)
{
    auto* conn = static_cast<PGconn*>(handle);
    ResultPtr r = run(conn, control, "SHOW transaction_read_only");
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw errorOf(conn, r.get(), "SHOW transaction_read_only");
    if (PQntuples(r.get()) == 1 && std::string_view(PQgetvalue(r.get(), 0, 0)) == "on")
        throw Error("O servidor de banco de dados só aceita leitura.", Fault::ReadOnly,
                    "transaction_read_only = on");
}

long long pgExecute(void* handle, Control& control, StatementCache& cache, std::string_view sql,
                    const Params& params)
{
    auto* conn = static_cast<PGconn*>(handle);
    housekeeping(conn, control, cache);
    for (int attempt = 0;; ++attempt) {
        CheckedOut st(conn, control, cache, sql);
        send(conn, st, params, sql);
        ResultPtr r = lastResult(conn, control, sql);
        const ExecStatusType status = PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            // Outside a transaction a statement the schema changed under is prepared again.
            if (attempt == 0 && st.name() && stalePlan(r.get())
                && PQtransactionStatus(conn) == PQTRANS_IDLE) {
                st.discard();
                continue;
            }
            throw errorOf(conn, r.get(), sql);
        }
        if (!st.name() && dropsPrepared(sql))
            forgetAll(cache);
        return std::atoll(PQcmdTuples(r.get()));
    }
}

void pgQuery(void* handle, Control& control, StatementCache& cache, std::string_view sql,
             const Params& params, ds::RowSink& sink, const FieldHints& hints)
{
    auto* conn = static_cast<PGconn*>(handle);
    housekeeping(conn, control, cache);
    for (int attempt = 0;; ++attempt) {
        CheckedOut st(conn, control, cache, sql);
        send(conn, st, params, sql);
        PQsetSingleRowMode(conn);

        std::optional<Error> failure;
        bool stale = false;
        bool described = false;
        std::vector<std::string_view> values;
        try {
            while (PGresult* raw = nextResult(conn, control, sql)) {
                ResultPtr r(raw);
                switch (PQresultStatus(raw)) {
                case PGRES_SINGLE_TUPLE: {
                    if (!described) {
                        sink.fields(fieldsOf(raw, hints));
                        values.resize(static_cast<std::size_t>(PQnfields(raw)));
                        described = true;
                    }
                    for (std::size_t i = 0; i < values.size(); ++i) {
                        const int col = static_cast<int>(i);
                        values[i] = PQgetisnull(raw, 0, col)
                            ? std::string_view()
                            : std::string_view(PQgetvalue(raw, 0, col),
                                               static_cast<std::size_t>(PQgetlength(raw, 0, col)));
                    }
                    sink.row(values);
                    break;
                }
                case PGRES_TUPLES_OK:
                case PGRES_COMMAND_OK:
                    if (!described && !failure) {
                        sink.fields(fieldsOf(raw, hints));
                        described = true;
                    }
                    break;
                default:
                    // Keep reading until libpq has handed over every result, so the connection
                    // is free for the next statement; the first failure is the one reported.
                    if (!failure) {
                        failure = errorOf(conn, raw, sql);
                        stale = !described && stalePlan(raw);
                    }
                    break;
                }
            }
        } catch (const Error&) {
            if (!control.broken)
                cancelAndDrain(conn, control);
            throw;
        } catch (...) {
            cancelAndDrain(conn, control);
            throw;
        }
        if (failure) {
            // Outside a transaction a statement the schema changed under is prepared again;
            // nothing reached the sink yet.
            if (attempt == 0 && stale && st.name() && PQtransactionStatus(conn) == PQTRANS_IDLE) {
                st.discard();
                continue;
            }
            throw *failure;
        }
        if (!st.name() && dropsPrepared(sql))
            forgetAll(cache);
        return;
    }
}

void pgCommit(void* handle, Control& control)
{
    auto* conn = static_cast<PGconn*>(handle);
    ResultPtr r = run(conn, control, "COMMIT");
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw errorOf(conn, r.get(), "COMMIT");
    if (std::string_view(PQcmdStatus(r.get())) != "COMMIT")
        throw Error("Transação desfeita pelo banco de dados: um comando dela falhou; nada foi "
                    "gravado.",
                    {}, std::string("COMMIT answered ") + PQcmdStatus(r.get()));
}

void pgScript(void* handle, std::string_view script)
{
    auto* conn = static_cast<PGconn*>(handle);
    const std::string text(script);
    ResultPtr r(PQexec(conn, text.c_str()));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        throw errorOf(conn, r.get(), {}, "Erro ao executar script no banco de dados: ");
}

}  // namespace db::detail
