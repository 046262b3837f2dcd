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

#include "dataset/errors.h"
#include "dataset/table.h"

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
}

enum class Kind { SQLite, PostgreSQL };

// what(): Portuguese text carrying the database's message; detail(): that message and the SQL
// text (never parameter values). code(): "conflict" for a unique or primary key violation,
// "unavailable" when the database cannot be reached or stays locked past the busy timeout,
// empty otherwise.
class Error : public ds::Error {
public:
    using ds::Error::Error;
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
    // Opens a session; throws db::Error for a malformed URL or an unreachable database.
    static std::unique_ptr<Session> open(const std::string& url);
    ~Session();

    Kind kind() const noexcept { return m_kind; }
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
    Session(Kind kind, std::unique_ptr<soci::session> s);
    Kind m_kind;
    std::unique_ptr<soci::session> m_session;
    // Prepared statements by SQL text (released before the connection closes).
    std::unique_ptr<detail::StatementCache> m_statements;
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
