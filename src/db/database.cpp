/*
 * Opens a database from its URL and routes each session call, by the session's kind, to the sqlite
 * or pg functions of the native layer, which work on the raw connection handle. execute(), query()
 * and the calls built on them run inside guarded(), which refuses a broken session and marks one
 * broken after certain faults. SessionSlot reads that mark to replace its session, and Transaction
 * reads it to decide whether a rollback is worth sending. Control carries options, bounds and the
 * mark between Session and the native layer, so it must exist before a connection is configured.
 * Connection errors name the URL through redactUrl() and quote the database through
 * connectMessage().
 */
#include "db/database.h"

#include "db/named_params_p.h"
#include "db/native_p.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cctype>

namespace db {
namespace {

// The length test comes first, so an `s` shorter than the prefix is simply no match.
bool startsWithCi(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && detail::sameNameCi(s.substr(0, prefix.size()), prefix);
}

// Value of one hexadecimal digit in either case, or -1 for another character; percentDecoded()
// uses the -1 to tell an escape from a plain '%'.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes: "p%40ss" gives 4 * 16 + 0 = 64, so "p@ss". A '%' without two hexadecimal
// digits after it, as in "50%" or "%zz", is kept as it stands, so decoding never fails.
std::string percentDecoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A half-open range of byte offsets into the URL, [begin, end); both are equal when the password
// is empty.
struct SecretSpan {
    std::size_t begin;
    std::size_t end;
};

// Where the passwords of `url` stand: the one in "user:password@" and the value of every
// "password=" key (URI query or key=value form).
std::vector<SecretSpan> secretSpans(std::string_view url)
{
    std::vector<SecretSpan> spans;
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        // Steps over "://", so the colon of the scheme is not taken for the one before the
        // password.
        const std::size_t start = scheme + 3;
        // The search for '@' stops at the query, since an '@' in a query value does not end the
        // user part.
        std::size_t authorityEnd = url.find('?', start);
        if (authorityEnd == std::string_view::npos)
            authorityEnd = url.size();
        const std::size_t at = url.substr(0, authorityEnd).rfind('@');
        if (at != std::string_view::npos && at > start) {
            const std::size_t colon = url.substr(0, at).find(':', start);
            if (colon != std::string_view::npos)
                spans.push_back({colon + 1, at});
        }
    }
    constexpr std::string_view key = "password=";
    for (std::size_t i = 0; i + key.size() <= url.size(); ++i) {
        if (!startsWithCi(url.substr(i), key))
            continue;
        // The key counts only at the very start or right after '?', '&' or a space, where a URI
        // query or a key=value list can begin a key.
        if (i > 0 && url[i - 1] != '?' && url[i - 1] != '&' && url[i - 1] != ' ')
            continue;
        const std::size_t begin = i + key.size();
        std::size_t end = begin;
        // A quoted value may contain spaces and '&', so it runs to the matching quote, and the
        // span includes both quotes. With no closing quote the rest of the URL is taken as secret.
        if (end < url.size() && (url[end] == '\'' || url[end] == '"')) {
            const std::size_t close = url.find(url[end], end + 1);
            end = close == std::string_view::npos ? url.size() : close + 1;
        } else {
            // The cast matters for UTF-8 text: std::isspace is undefined for a negative char.
            while (end < url.size() && url[end] != '&' && url[end] != '#'
                   && !std::isspace(static_cast<unsigned char>(url[end])))
                ++end;
        }
        spans.push_back({begin, end});
        // `end` stands on the separator, and the loop's increment moves past it. A following
        // "password=" is therefore tested at its first letter, with the separator just before it.
        i = end;
    }
    return spans;
}

// The message of a SOCI failure to connect, without SOCI's English preamble, on one line.
std::string connectMessage(const std::exception& e, std::string_view url)
{
    std::string msg = e.what();
    constexpr std::string_view preamble = "Cannot establish connection to the database.";
    if (msg.starts_with(preamble))
        msg.erase(0, preamble.size());
    std::string flat;
    // A pending space is written only when another visible character follows, so runs of
    // whitespace shrink to one space and both ends are trimmed: "\n a\n\tb\n" becomes "a b".
    bool space = false;
    for (char c : msg) {
        if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            space = !flat.empty();
            continue;
        }
        if (space)
            flat += ' ';
        space = false;
        flat += c;
    }
    // The database's text may quote the connection parameters, so it is scrubbed before it can
    // enter an exception.
    return detail::scrubSecrets(flat, url);
}

// The native handle of the backend SOCI opened for `kind`. SOCI's backend classes do not
// export their type information, so the sanitizer's dynamic type check cannot run here.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
void* handleOf(Kind kind, soci::session& s)
{
    // The cast is unchecked: `kind` must be the one the session was opened with, or the pointer is
    // read as the wrong class.
    if (kind == Kind::SQLite)
        return static_cast<soci::sqlite3_session_backend*>(s.get_backend())->conn_;
    return static_cast<soci::postgresql_session_backend*>(s.get_backend())->conn_;
}

}  // namespace

namespace detail {

// Cancellation is tested before the deadline is assumed, so a call that was both cancelled and
// late reports Fault::Cancelled. The SQL goes into the detail text only, not into the message.
Error Control::stopped(std::string_view sql) const
{
    std::string detail = "stopped by the session's bounds";
    if (!sql.empty()) {
        detail += " | SQL: ";
        detail += sql;
    }
    if (cancelled())
        return Error("Operação no banco de dados cancelada.", Fault::Cancelled, detail);
    return Error("O banco de dados não respondeu a tempo.", Fault::Timeout, detail);
}

// Throws when the session is cancelled or past its deadline, and otherwise returns at once. The
// clock is read only when a deadline is set.
void Control::check() const
{
    if (cancelled() || (hasDeadline() && late(std::chrono::steady_clock::now())))
        throw stopped({});
}

// Replaces the URL's passwords wherever they occur in `message`. Each is looked for as written and
// percent-decoded, because a driver may report "p@ss" where the URL has "p%40ss"; a quoted one is
// also looked for without its quotes.
std::string scrubSecrets(std::string message, std::string_view url)
{
    std::vector<std::string> secrets;
    for (const SecretSpan& s : secretSpans(url)) {
        std::string raw(url.substr(s.begin, s.end - s.begin));
        if (raw.size() >= 2 && (raw.front() == '\'' || raw.front() == '"'))
            secrets.push_back(raw.substr(1, raw.size() - 2));
        secrets.push_back(percentDecoded(raw));
        secrets.push_back(std::move(raw));
    }
    for (const std::string& secret : secrets) {
        // An empty string is found at each position, so replacing it would never end.
        if (secret.empty())
            continue;
        // The search resumes after the three asterisks just written; starting at `pos` again would
        // loop forever for a password such as "*".
        for (std::size_t pos = message.find(secret); pos != std::string::npos;
             pos = message.find(secret, pos + 3))
            message.replace(pos, secret.size(), "***");
    }
    return message;
}

// Builds one field per result column, in column order. The first hint whose name matches wins, and
// a column without one keeps FieldDesc's defaults.
std::vector<ds::FieldDesc> describeFields(std::vector<std::string> names, const FieldHints& hints)
{
    std::vector<ds::FieldDesc> fields;
    fields.reserve(names.size());
    for (std::string& name : names) {
        ds::FieldDesc f;
        for (const FieldHint& h : hints) {
            if (sameNameCi(h.name, name)) {
                f.size = h.size;
                f.type = h.type;
                break;
            }
        }
        // Moved only after the hints were compared, since the loop above still reads `name`.
        f.name = std::move(name);
        fields.push_back(std::move(f));
    }
    return fields;
}

}  // namespace detail

// Copies the text between the spans and puts "***" in place of each, so the length of a password
// does not show either.
std::string redactUrl(std::string_view url)
{
    std::string out;
    std::size_t from = 0;
    for (const SecretSpan& s : secretSpans(url)) {
        out.append(url.substr(from, s.begin - from));
        out += "***";
        from = s.end;
    }
    out.append(url.substr(from));
    return out;
}

std::unique_ptr<Session> Session::open(const std::string& url, const SessionOptions& options)
{
    if (startsWithCi(url, "sqlite:")) {
        const std::string path = url.substr(7);
        // A double quote would end the quoted db= value built below and let the rest of the path
        // be read as options; a zero byte would cut the path short in C interfaces.
        if (path.empty() || path.find('"') != std::string::npos || path.find('\0') != std::string::npos)
            throw Error("Endereço de banco de dados inválido: " + redactUrl(url));
        // Runs before the connection is opened.
        detail::sqliteProcessSetup();
        std::unique_ptr<soci::session> s;
        try {
            // Quoted, so a path with spaces or '=' is not read as SOCI options.
            s = std::make_unique<soci::session>(soci::sqlite3, "db=\"" + path + "\"");
        } catch (const std::exception& e) {
            throw Error("Não foi possível abrir o banco de dados " + redactUrl(url) + ": "
                            + connectMessage(e, url),
                        Fault::Connection, connectMessage(e, url));
        }
        // The session takes ownership before it is configured, so if sqliteConfigure() throws, the
        // connection is closed on the way out. Plain `new` is used because the constructor is
        // private to make_unique.
        std::unique_ptr<Session> session(new Session(Kind::SQLite, std::move(s), options));
        detail::sqliteConfigure(handleOf(Kind::SQLite, *session->m_session), *session->m_control);
        return session;
    }
    if (startsWithCi(url, "postgresql://") || startsWithCi(url, "postgres://")) {
        std::unique_ptr<soci::session> s;
        try {
            s = std::make_unique<soci::session>(soci::postgresql, detail::pgConnectionString(url, options));
        } catch (const std::exception& e) {
            throw Error("Não foi possível conectar ao banco de dados " + redactUrl(url) + ": "
                            + connectMessage(e, url),
                        Fault::Connection, connectMessage(e, url));
        }
        // Owned first and configured second, as for SQLite, so a failed set-up does not leak the
        // connection.
        std::unique_ptr<Session> session(new Session(Kind::PostgreSQL, std::move(s), options));
        detail::pgConfigure(handleOf(Kind::PostgreSQL, *session->m_session), *session->m_control);
        return session;
    }
    throw Error("Endereço de banco de dados inválido: " + redactUrl(url));
}

Session::Session(Kind kind, std::unique_ptr<soci::session> s, const SessionOptions& options)
    : m_kind(kind), m_control(std::make_unique<detail::Control>()), m_session(std::move(s)),
      m_statements(std::make_unique<detail::StatementCache>())
{
    m_control->options = options;
}

// SQLite is told only when the session changes between bounded and unbounded. Replacing one
// deadline by another needs just the assignment, because the native layer reads the bounds from
// Control.
void Session::setBounds(const Bounds& bounds)
{
    const bool wasBounded = m_control->hasDeadline() || m_control->bounds.cancel;
    m_control->bounds = bounds;
    const bool bounded = m_control->hasDeadline() || m_control->bounds.cancel;
    if (m_kind == Kind::SQLite && bounded != wasBounded)
        detail::sqliteApplyBounds(handleOf(m_kind, *m_session), *m_control);
}

bool Session::broken() const noexcept { return m_control->broken; }

// pgReadIdle() reports through the broken mark, which is why the mark is read again afterwards.
// For SQLite the mark alone decides.
bool Session::stillOpen() noexcept
{
    if (m_kind == Kind::PostgreSQL && !m_control->broken)
        detail::pgReadIdle(handleOf(m_kind, *m_session), *m_control);
    return !m_control->broken;
}

// Only db::Error is examined here. Another exception, such as one thrown by a sink, passes through
// and leaves the mark as it was.
template <class Work>
auto Session::guarded(Work&& work) -> decltype(work())
{
    if (m_control->broken)
        throw Error("Conexão com o banco de dados perdida.", Fault::Connection, "session is broken");
    try {
        return work();
    } catch (const Error& e) {
        switch (e.fault()) {
        case Fault::None:
        case Fault::Busy:
        case Fault::Timeout:
        case Fault::Cancelled:
            // The connection stays sound, unless the native layer abandoned it (it says so).
            break;
        // Connection, ReadOnly, DiskFull and Io end here. A key conflict has Fault::None and
        // leaves the session usable.
        default: m_control->broken = true;
        }
        throw;
    }
}

// Runs inside guarded(), so a Fault::ReadOnly also marks the session broken, and a SessionSlot
// then opens a new one at its next use.
void Session::checkWritable()
{
    void* h = handleOf(m_kind, *m_session);
    guarded([&] {
        if (m_kind == Kind::SQLite)
            detail::sqliteCheckWritable(h);
        else
            detail::pgCheckWritable(h, *m_control);
    });
}

Session::~Session()
{
    // SQLite closes a connection only once its statements are finalized.
    if (m_kind == Kind::SQLite)
        detail::sqliteReleaseAll(*m_statements);
}

std::string Session::backendName() const { return m_session->get_backend_name(); }

soci::session& Session::native() { return *m_session; }

namespace {

// Keeps the first value of the first row.
class FirstValueSink : public ds::RowSink {
public:
    std::optional<std::string> value;
    void fields(const std::vector<ds::FieldDesc>&) override {}
    void row(std::span<const std::string_view> values) override
    {
        // Tests whether a value is held, not whether it is empty, so a NULL in the first row
        // (delivered as empty text) is not replaced by a later row. The text is copied because the
        // views belong to the caller.
        if (!value && !values.empty())
            value = std::string(values.front());
    }
};

}  // namespace

long long Session::execute(std::string_view sql, const Params& params)
{
    void* h = handleOf(m_kind, *m_session);
    return guarded([&] {
        return m_kind == Kind::SQLite ? detail::sqliteExecute(h, *m_control, *m_statements, sql, params)
                                      : detail::pgExecute(h, *m_control, *m_statements, sql, params);
    });
}

void Session::query(std::string_view sql, const Params& params, ds::RowSink& sink, const FieldHints& hints)
{
    void* h = handleOf(m_kind, *m_session);
    guarded([&] {
        if (m_kind == Kind::SQLite)
            detail::sqliteQuery(h, *m_control, *m_statements, sql, params, sink, hints);
        else
            detail::pgQuery(h, *m_control, *m_statements, sql, params, sink, hints);
    });
}

// If the query fails midway the exception leaves with the local table, so a caller never sees part
// of a result.
ds::Table Session::queryTable(std::string_view sql, const Params& params, const FieldHints& hints)
{
    ds::Table table;
    ds::TableSink sink(table);
    query(sql, params, sink, hints);
    return table;
}

// Distinguishes no row (nullopt) from a NULL or empty value (an empty string). The query is not
// cut short after the first row, so a LIMIT in the SQL is worth having.
std::optional<std::string> Session::queryValue(std::string_view sql, const Params& params)
{
    FirstValueSink sink;
    query(sql, params, sink);
    return sink.value;
}

// `expr` and `name` enter the SQL as they stand, `name` without its colon; only the list's values
// travel as a parameter. An empty list "[]" matches no row in either form.
std::string Session::inList(std::string_view expr, std::string_view name) const
{
    std::string out(expr);
    if (m_kind == Kind::SQLite) {
        out += " IN (SELECT value FROM json_each(:";
        out += name;
        out += "))";
    } else {
        // "= ANY" over an array built once lets the planner use an index on `expr` (a bitmap
        // scan); "IN (SELECT ...)" over the JSON elements makes it scan the table.
        out += " = ANY (ARRAY(SELECT json_array_elements_text(CAST(:";
        out += name;
        out += " AS json))))";
    }
    return out;
}

void Session::executeScript(std::string_view script)
{
    void* h = handleOf(m_kind, *m_session);
    if (m_kind == Kind::SQLite)
        detail::sqliteScript(h, script);
    else
        detail::pgScript(h, script);
}

SessionSlot::SessionSlot(std::string url, const SessionOptions& options)
    : m_url(std::move(url)), m_options(options)
{}

Session& SessionSlot::session()
{
    if (m_session && !m_session->broken())
        return *m_session;
    m_session.reset();
    m_session = Session::open(m_url, m_options);
    // Counted after open() returned, so a failed attempt does not count.
    ++m_opened;
    return *m_session;
}

void SessionSlot::reset() noexcept { m_session.reset(); }

Transaction::Transaction(Session& session) : m_session(session)
{
    // A SQLite connection that fell back to read-only must not take the write lock: doing so
    // leaves the file's shared state in this process read-only for every connection opened
    // after it, even once the file is writable again.
    if (session.kind() == Kind::SQLite)
        session.checkWritable();
    // If this throws, the constructor has not finished and the destructor does not run, so no
    // ROLLBACK is sent for a transaction that never began.
    m_session.execute(session.kind() == Kind::SQLite ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    if (m_done || m_session.broken())
        return;  // a broken connection's transaction ends with it, uncommitted
    // The rollback runs even when the bounds that stopped the work have passed; briefly.
    const Bounds kept = m_session.m_control->bounds;
    // The null pointer drops the cancel flag, which may still be true and would stop the ROLLBACK
    // at once. The caller's bounds are put back below.
    m_session.setBounds({std::chrono::steady_clock::now() + std::chrono::seconds(2), nullptr});
    try {
        m_session.execute("ROLLBACK");
    } catch (...) {
        // A failed commit may already have ended the transaction; nothing is left to undo.
    }
    m_session.setBounds(kept);
}

// After a failure the two databases differ: on PostgreSQL the transaction counts as done and no
// rollback follows, while on SQLite m_done stays false, so the destructor still rolls back, for
// example after a COMMIT that found the database busy.
void Transaction::commit()
{
    if (m_done)
        throw Error("Transação já foi concluída.");
    if (m_session.kind() == Kind::PostgreSQL) {
        try {
            // pgCommit() is called directly rather than through execute(), so guarded() is applied
            // here to keep the broken mark right.
            m_session.guarded([&] {
                detail::pgCommit(handleOf(Kind::PostgreSQL, *m_session.m_session), *m_session.m_control);
            });
        } catch (...) {
            m_done = true;  // the server has ended the transaction either way
            throw;
        }
    } else {
        m_session.execute("COMMIT");
    }
    m_done = true;
}

}  // namespace db
