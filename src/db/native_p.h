#pragma once
// The work of a Session on each backend's native handle (sqlite3*, PGconn*), which SOCI owns.
// Statements are run through the C APIs so result text reaches the sink without copies.

#include "db/database.h"
#include "db/named_params_p.h"

#include <string>
#include <string_view>

namespace db::detail {

struct Statement {
    std::string_view sql;  // as the caller wrote it, for error detail
    PositionalSql positional;
    std::vector<BoundValue> values;
};

// Removes every password `url` carries (as written and percent-decoded) from `message`.
std::string scrubSecrets(std::string message, std::string_view url);

// Sets up a freshly opened SQLite connection: WAL, busy timeout, synchronous=FULL, foreign keys.
void sqliteConfigure(void* handle);
long long sqliteExecute(void* handle, const Statement& st);
void sqliteQuery(void* handle, const Statement& st, ds::RowSink& sink, const FieldHints& hints);
void sqliteScript(void* handle, std::string_view script);

// Sets up a fresh PostgreSQL connection: UTF-8 client encoding, ISO dates.
void pgConfigure(void* handle);
long long pgExecute(void* handle, const Statement& st);
void pgQuery(void* handle, const Statement& st, ds::RowSink& sink, const FieldHints& hints);
void pgScript(void* handle, std::string_view script);
// COMMIT that fails when the server ended the transaction with a rollback instead (a statement
// in it had failed), rather than reporting success for work that was not stored.
void pgCommit(void* handle);

// Field descriptions for result columns named `names` (already upper case).
std::vector<ds::FieldDesc> describeFields(std::vector<std::string> names, const FieldHints& hints);

} // namespace db::detail
