#pragma once
// The work of a Session on each backend's native handle (sqlite3*, PGconn*), which SOCI owns.
// Statements are run through the C APIs so result text reaches the sink without copies.

#include "db/database.h"
#include "db/named_params_p.h"
#include "db/statement_cache_p.h"

#include <string>
#include <string_view>

namespace db::detail {

// What a session's native calls read and set: its options, the bounds of the current calls and
// whether the connection is broken.
struct Control {
    SessionOptions options;
    Bounds bounds;
    bool broken = false;
    std::chrono::steady_clock::time_point busySince;  // SQLite: start of the current lock wait

    bool cancelled() const noexcept
    {
        return bounds.cancel && bounds.cancel->load(std::memory_order_relaxed);
    }
    bool late(std::chrono::steady_clock::time_point now) const noexcept { return now >= bounds.deadline; }
    bool hasDeadline() const noexcept
    {
        return bounds.deadline != std::chrono::steady_clock::time_point::max();
    }
    // Throws db::Error (Fault::Cancelled or Fault::Timeout) when the bounds are passed already.
    void check() const;
    // The error of a call stopped by its bounds.
    Error stopped(std::string_view sql) const;
};

// Removes every password `url` carries (as written and percent-decoded) from `message`.
std::string scrubSecrets(std::string message, std::string_view url);

// Statements run through the session's cache: prepared once per connection, reset and rebound
// on reuse; a statement that fails leaves the cache, so the next call prepares it afresh.

// Process-wide SQLite settings, made once before the first connection opens.
void sqliteProcessSetup() noexcept;
// Sets up a freshly opened SQLite connection: WAL, synchronous=FULL, foreign keys, and a lock
// wait and a progress check bounded by `control` (which must outlive the connection).
void sqliteConfigure(void* handle, Control& control);
long long sqliteExecute(void* handle, Control& control, StatementCache& cache, std::string_view sql,
                        const Params& params);
void sqliteQuery(void* handle, Control& control, StatementCache& cache, std::string_view sql,
                 const Params& params, ds::RowSink& sink, const FieldHints& hints);
// Installs the lock wait that fits the control's bounds (after they changed).
void sqliteApplyBounds(void* handle, Control& control);
// Fault::ReadOnly when the connection cannot write its main database.
void sqliteCheckWritable(void* handle);
void sqliteScript(void* handle, std::string_view script);
// Finalizes every cached statement (before the connection closes).
void sqliteReleaseAll(StatementCache& cache) noexcept;

// The libpq connection string for `url` with the options' connect timeout and keepalive added
// where the URL does not set them.
std::string pgConnectionString(const std::string& url, const SessionOptions& options);
// Sets up a fresh PostgreSQL connection: non-blocking sends, UTF-8 client encoding, ISO dates,
// the statement timeout; bounded by the connect timeout.
void pgConfigure(void* handle, Control& control);
long long pgExecute(void* handle, Control& control, StatementCache& cache, std::string_view sql,
                    const Params& params);
void pgQuery(void* handle, Control& control, StatementCache& cache, std::string_view sql,
             const Params& params, ds::RowSink& sink, const FieldHints& hints);
void pgScript(void* handle, std::string_view script);
// COMMIT that fails when the server ended the transaction with a rollback instead (a statement
// in it had failed), rather than reporting success for work that was not stored.
void pgCommit(void* handle, Control& control);
// Reads, without waiting, what arrived on an idle connection; marks `control` broken when the
// server closed the connection or sent a FATAL notice (it closes the connection after one).
void pgReadIdle(void* handle, Control& control) noexcept;
// Fault::ReadOnly when the server only accepts read-only transactions.
void pgCheckWritable(void* handle, Control& control);

// Field descriptions for result columns named `names` (already upper case).
std::vector<ds::FieldDesc> describeFields(std::vector<std::string> names, const FieldHints& hints);

}  // namespace db::detail
