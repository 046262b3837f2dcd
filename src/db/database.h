#pragma once
// Database access on SOCI. A connection is named by a URL:
//   sqlite:PATH              embedded database file (WAL, busy timeout, synchronous=FULL,
//                            foreign keys on)
//   postgresql://...         a PostgreSQL server (libpq connection URI)
// Statements use named parameters (:NAME); a name may occur several times and its one value
// serves every occurrence. Value lists are bound as one parameter holding a JSON array text and
// are used through inList(); nothing a caller passes is ever spliced into SQL text.
// Errors raise db::Error with the database's message; a password in the URL never appears in
// any message. A Session is used by one thread at a time (the server gives each worker its own).
// Statements are kept prepared per session by their SQL text (a bounded, least recently used
// set), so SQL that is run again is not parsed again; callers see no difference.
// Time spent in the database is bounded: PostgreSQL sessions connect within a timeout, carry a
// statement timeout and TCP keepalive, and every wait for the server (sending and receiving)
// ends at the session's deadline; SQLite waits for its lock at most the busy timeout and its
// statements stop at the deadline. A session can also be cancelled from another thread
// (Bounds::cancel). A call that ends that way raises db::Error with Fault::Timeout or
// Fault::Cancelled and nothing of its transaction is committed.

#include "dataset/errors.h"
#include "dataset/table.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace soci {
class session;
}

namespace db {

namespace detail {
class StatementCache;
struct Control;
}  // namespace detail

enum class Kind { SQLite, PostgreSQL };

// Why the database could not do what was asked, when the cause lies in the database or its
// host rather than in the statement.
enum class Fault {
    None,        // the statement itself failed (or a key conflict: code "conflict")
    Connection,  // the database cannot be reached, or the connection broke
    Busy,        // locked by another writer past the busy timeout, or a deadlock
    ReadOnly,    // the database (file) cannot be written
    DiskFull,
    Io,         // a read or write error of the database's storage
    Timeout,    // the session's deadline (or the server's statement timeout) passed
    Cancelled,  // cancelled through Bounds::cancel
};

// what(): Portuguese text carrying the database's message; detail(): that message and the SQL
// text (never parameter values). code(): "conflict" for a unique or primary key violation,
// "unavailable" for every fault other than Fault::None, empty otherwise. fault(): the cause.
class Error : public ds::Error {
public:
    using ds::Error::Error;
    Error(const std::string& message, Fault fault, std::string detail = {})
        : ds::Error(message, fault == Fault::None ? std::string() : std::string("unavailable"),
                    std::move(detail)),
          m_fault(fault)
    {}
    Fault fault() const noexcept { return m_fault; }

private:
    Fault m_fault = Fault::None;
};

// How a session is opened. Durations of zero mean "no limit".
struct SessionOptions {
    // PostgreSQL: the connection (and its set-up) must be made within this (libpq rounds up
    // to whole seconds, at least 2).
    std::chrono::milliseconds connectTimeout{5000};
    // PostgreSQL: the server's statement_timeout.
    std::chrono::milliseconds statementTimeout{30000};
    // PostgreSQL: TCP keepalive idle time; probes follow every third of it, three of them.
    std::chrono::seconds keepalive{15};
    // SQLite: how long a statement waits for another connection's lock.
    std::chrono::milliseconds busyTimeout{5000};
};

// Bounds of the calls a session makes, until changed.
struct Bounds {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // When set and true, calls stop as soon as they can (read by the session's thread only).
    const std::atomic<bool>* cancel = nullptr;
};

// A list of codes bound as one JSON-array parameter.
struct ValueList {
    std::vector<std::string> values;
};

struct Null {};
using Value = std::variant<Null, std::string, std::int64_t, ValueList>;

struct Param {
    std::string name;  // without the colon
    Value value;
};
using Params = std::vector<Param>;

// Optional description of a result column (matched by name, case-insensitively). Columns
// without a hint are strings of size 20.
struct FieldHint {
    std::string name;
    int size = 20;
    ds::FieldType type = ds::FieldType::String;
};
using FieldHints = std::vector<FieldHint>;

// The URL without its password, for messages and logs.
std::string redactUrl(std::string_view url);

// The named parameters of `sql` as the database of `kind` reads the text, the one reading that
// Session's statements use: ":NAME" (letters, digits and underscore, starting with a letter or
// underscore) outside string literals ('...', a doubled quote standing for itself), quoted
// identifiers ("..."), and comments (-- to the end of the line, /* */); "::" is a cast, not a
// parameter. PostgreSQL's E'...' strings (backslash escapes) and dollar-quoted strings, and
// SQLite's [...] and `...` identifiers, are skipped on their database. Distinct names, compared
// case-insensitively, in order of first use, each spelled as first written.
std::vector<std::string> paramNames(std::string_view sql, Kind kind);

class Transaction;

class Session {
public:
    // Opens a session; throws db::Error for a malformed URL or an unreachable database
    // (Fault::Connection). Options the URL itself gives (connect_timeout, keepalives...) win.
    static std::unique_ptr<Session> open(const std::string& url, const SessionOptions& options = {});
    ~Session();

    Kind kind() const noexcept { return m_kind; }
    // The bounds of the calls that follow (none until set).
    void setBounds(const Bounds& bounds);
    // True once a failure left the connection unusable or in doubt (connection lost, deadline
    // passed, cancelled, a read-only, full or failing database file): the session is to be
    // dropped and a new one opened. Every call on a broken session fails at once.
    bool broken() const noexcept;
    // Whether the session is still usable as far as can be told without sending anything:
    // false once broken(); on PostgreSQL also reads what the server sent while the session was
    // idle, and a connection the server closed or announced it closes (a terminated backend,
    // a server shutting down) marks the session broken. Never waits and runs no statement.
    bool stillOpen() noexcept;
    // Throws db::Error with Fault::ReadOnly when this session cannot write the database (a
    // SQLite file opened read-only, a PostgreSQL server in read-only mode).
    void checkWritable();
    // SOCI backend name: "sqlite3", "postgresql".
    std::string backendName() const;

    // Parameters: a name in the SQL (":NAME", letters, digits and underscore, starting with a
    // letter or underscore; case-insensitive) that no Param supplies raises db::Error; Params the
    // SQL does not name are ignored. Text inside quotes and comments, and "::" casts, are not
    // parameters. On PostgreSQL a value's type is inferred from where it is used (cast it in the
    // SQL where that is ambiguous, e.g. "CAST(:D AS date) IS NULL").
    // One statement per call; several statements go through executeScript().

    // Runs a statement; returns the number of rows it inserted, updated or deleted.
    long long execute(std::string_view sql, const Params& params = {});
    // Runs a query and streams its rows (all values as text; NULL as empty) into `sink`. Field
    // names are the result's column names in upper case; size and type from `hints` when given,
    // else string of size 20. An exception thrown by the sink stops the query and propagates.
    void query(std::string_view sql, const Params& params, ds::RowSink& sink, const FieldHints& hints = {});
    ds::Table queryTable(std::string_view sql, const Params& params = {}, const FieldHints& hints = {});
    // First column of the first row, or nullopt when there is no row.
    std::optional<std::string> queryValue(std::string_view sql, const Params& params = {});

    // SQL fragment testing `expr` against the list parameter :name, for this database:
    // SQLite "expr IN (SELECT value FROM json_each(:name))", PostgreSQL
    // "expr = ANY (ARRAY(SELECT json_array_elements_text(CAST(:name AS json))))".
    std::string inList(std::string_view expr, std::string_view name) const;

    // Runs a script of several statements (schema files); no parameters.
    void executeScript(std::string_view script);

    soci::session& native();

private:
    friend class Transaction;
    Session(Kind kind, std::unique_ptr<soci::session> s, const SessionOptions& options);
    // Runs `work`, marking the session broken when it fails with a fault that leaves the
    // connection unusable.
    template <class Work>
    auto guarded(Work&& work) -> decltype(work());
    Kind m_kind;
    // Options, bounds and state the native layer reads (its address is handed to SQLite, so it
    // outlives the connection).
    std::unique_ptr<detail::Control> m_control;
    std::unique_ptr<soci::session> m_session;
    // Prepared statements by SQL text (released before the connection closes).
    std::unique_ptr<detail::StatementCache> m_statements;
};

// A session that opens itself, with the URL and options it was given: on first use, and again
// on the first use after the one it holds broke (Session::broken). Only a broken session is
// replaced; the statement that broke it is never run again, its caller has the error. Used by
// one thread at a time, as a Session is.
class SessionSlot {
public:
    explicit SessionSlot(std::string url, const SessionOptions& options = {});

    // The usable session: the one held, or, when there is none or it is broken, a new one
    // (the broken one is dropped first). Throws db::Error as Session::open does; the slot is
    // then empty and the next call tries again. The reference is valid until the next
    // session() or reset().
    Session& session();
    // The session held now, broken or not; nullptr when none. Opens nothing.
    Session* current() const noexcept { return m_session.get(); }
    void reset() noexcept;
    // Sessions this slot has opened so far (the first and every reopening).
    std::uint64_t opened() const noexcept { return m_opened; }
    const std::string& url() const noexcept { return m_url; }
    const SessionOptions& options() const noexcept { return m_options; }

private:
    std::string m_url;
    SessionOptions m_options;
    std::unique_ptr<Session> m_session;
    std::uint64_t m_opened = 0;
};

// Begins a transaction (SQLite: BEGIN IMMEDIATE, so a writer waits for the lock rather than
// failing later) and rolls it back on destruction unless commit() was called.
class Transaction {
public:
    explicit Transaction(Session& session);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Session& m_session;
    bool m_done = false;
};

}  // namespace db
