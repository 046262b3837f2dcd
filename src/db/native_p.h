#pragma once
// The work of a Session on each backend's native handle (sqlite3*, PGconn*), which SOCI owns.
// Statements are run through the C APIs so result text reaches the sink without copies.

#include "db/database.h"
#include "db/named_params_p.h"
#include "db/statement_cache_p.h"

#include <string>
#include <string_view>

namespace db::detail {

// Removes every password `url` carries (as written and percent-decoded) from `message`.
std::string scrubSecrets(std::string message, std::string_view url);

// Statements run through the session's cache: prepared once per connection, reset and rebound
// on reuse; a statement that fails leaves the cache, so the next call prepares it afresh.

// Process-wide SQLite settings, made once before the first connection opens.
void sqliteProcessSetup() noexcept;
// Sets up a freshly opened SQLite connection: WAL, busy timeout, synchronous=FULL, foreign keys.
void sqliteConfigure(void* handle);
long long sqliteExecute(void* handle, StatementCache& cache, std::string_view sql, const Params& params);
void sqliteQuery(void* handle, StatementCache& cache, std::string_view sql, const Params& params,
                 ds::RowSink& sink, const FieldHints& hints);
void sqliteScript(void* handle, std::string_view script);
// Finalizes every cached statement (before the connection closes).
void sqliteReleaseAll(StatementCache& cache) noexcept;

// Sets up a fresh PostgreSQL connection: UTF-8 client encoding, ISO dates.
void pgConfigure(void* handle);
long long pgExecute(void* handle, StatementCache& cache, std::string_view sql, const Params& params);
void pgQuery(void* handle, StatementCache& cache, std::string_view sql, const Params& params,
             ds::RowSink& sink, const FieldHints& hints);
void pgScript(void* handle, std::string_view script);
// COMMIT that fails when the server ended the transaction with a rollback instead (a statement
// in it had failed), rather than reporting success for work that was not stored.
void pgCommit(void* handle);

// Field descriptions for result columns named `names` (already upper case).
std::vector<ds::FieldDesc> describeFields(std::vector<std::string> names, const FieldHints& hints);

}  // namespace db::detail
