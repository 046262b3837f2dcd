#pragma once
// The application server's request handling, apart from the network: the worker pool that
// runs database work (one db::Session per worker), the route table of the RPC endpoint, the
// error mapping of server objects' failures and the bearer-token check.
//
// Routes:
//   GET  /metrics                   200, the metrics in the Prometheus text format (metrics.h);
//                                   like /health, not behind the token
//   GET  /health                    200 {"ok":true} when the database answered a probe within
//                                   the health timeout, else 503; answered at once from the
//                                   latest probe (HealthMonitor), never queued behind workers
//   GET  /rpc/<object>              200 {"ok":true,"methods":[...]}, 404 for an unknown object
//   POST /rpc/<object>/<method>     body: JSON array of the arguments; runs the method on a worker
// Every failure answers {"ok":false,"error":{"code","message"}} with a Portuguese message.
//
// Bounds: the body's shape is checked while it is parsed, before any document is built (no
// more arguments than the method takes, a change log or packet of at most maxLogChanges rows,
// any other list of at most kMaxListItems values); a call is answered within callTimeout of
// its arrival (queue and database time together; the database work is stopped at that
// deadline); database faults answer 503 with a text saying what happened and Retry-After.
// On SQLite, methods that store (those answering null) run on a writer pool of one thread, so
// reads never queue behind a write waiting for the database's lock.

#include "server/server_object.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server {

// An answer ready to send.
struct HttpAnswer {
    unsigned status = 200;
    std::string body;    // JSON
    std::string allow;   // for 405: the methods the resource accepts
    std::string object;  // for the log line; empty when not an RPC call
    std::string method;
    unsigned retryAfter = 0;  // seconds, sent as Retry-After when not 0
    std::string contentType;  // empty: JSON
    std::size_t route = 0;    // the metrics' series of the method called (ServerMetrics::routeOf)
};

HttpAnswer errorAnswer(std::string_view code, std::string_view message, unsigned status = 0);

// One worker thread's database session, opened on first use and reopened after it failed.
class WorkerContext {
public:
    WorkerContext(const std::string& dbUrl, const db::SessionOptions& options) : m_db(dbUrl, options) {}
    // The open session, bounded as the last bound() said; throws db::Error when the database
    // cannot be reached.
    db::Session& session();
    // Bounds of the database work that follows (the session's, and any session opened later).
    void bound(const db::Bounds& bounds);
    // Called after a db::Error: drops the session when it is broken (db::Session::broken) or,
    // for a failure with no fault, when it no longer answers SELECT 1 within a short probe.
    // Returns true when the database is reachable.
    bool checkAfterFailure();

private:
    db::SessionSlot m_db;  // every session after its first counts as reopened
    db::Bounds m_bounds;
};

// N threads taking jobs in order. Jobs run with their thread's WorkerContext. When the process
// may use more than one CPU, an idle worker watches the queue for a short while before it
// sleeps, so a request arriving right after the last one does not wait for a thread wake-up.
class WorkerPool {
public:
    using Job = std::function<void(WorkerContext&)>;
    WorkerPool(std::string dbUrl, unsigned threads, db::SessionOptions options = {});
    ~WorkerPool();  // stop()
    void post(Job job);
    // For a pool of one thread: runs `job` at once on the calling thread with that thread's
    // WorkerContext when nothing is queued and no job is running, and returns true; otherwise
    // runs nothing and returns false. The pool's jobs and these runs take the context one at a
    // time.
    bool runHere(const Job& job);
    // The database URL every worker's session opens, and how.
    const std::string& url() const noexcept { return m_url; }
    const db::SessionOptions& sessionOptions() const noexcept { return m_options; }
    // Runs the queued jobs, then joins the threads. Jobs posted afterwards are dropped.
    void stop();

private:
    void run();
    bool take(Job& job);
    std::string m_url;
    db::SessionOptions m_options;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    std::atomic<std::size_t> m_queued{0};  // m_jobs.size(), readable without the lock
    bool m_stopping = false;
    bool m_spin = false;
    // A pool of one thread: its context, held by m_using while a job runs with it.
    std::unique_ptr<WorkerContext> m_only;
    std::mutex m_using;
    std::vector<std::thread> m_threads;
};

// Compares a presented secret with the expected one in time independent of where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b) noexcept;

// The tokens a server accepts and the user each one names.
struct TokenMap {
    struct Entry {
        std::string token;
        std::string user;  // empty: the token names no user
    };
    std::vector<Entry> entries;
    // The user of `presented` (empty when the token names none), nullopt when no token matches.
    // Every token is compared, each in constant time, whichever matches.
    std::optional<std::string> userOf(std::string_view presented) const;
};

// Parses a token file's text: one `USER TOKEN` line a user (blank lines and lines starting with
// '#' ignored), or a text holding a single word, which is one token naming no user. Tokens and
// user names are visible ASCII without blanks; a user has at most 60 characters; a token appears
// once. Throws ds::Error (Portuguese, naming the line, never a token) on anything else.
TokenMap parseTokenText(std::string_view text, const std::string& path);
// Reads and parses a token file (parseTokenText); ds::Error when it cannot be read.
TokenMap readTokenFile(const std::string& path);

// Probes the database with its own session every quarter of `timeout` (a probe bounded by
// `timeout`); healthy() tells, without waiting, whether one answered within the last `timeout`.
// Counts as healthy from construction (the server checked the database before serving).
class HealthMonitor {
public:
    HealthMonitor(std::string url, db::SessionOptions options, std::chrono::milliseconds timeout);
    ~HealthMonitor();
    HealthMonitor(const HealthMonitor&) = delete;
    HealthMonitor& operator=(const HealthMonitor&) = delete;
    bool healthy() const;

private:
    void run();
    std::string m_url;
    db::SessionOptions m_options;
    std::chrono::milliseconds m_timeout;
    std::atomic<std::chrono::steady_clock::rep> m_lastOk;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::thread m_thread;
};

struct ServiceConfig {
    std::chrono::milliseconds callTimeout{30'000};   // from a complete request to its answer
    std::chrono::milliseconds healthTimeout{2'000};  // see HealthMonitor
    std::size_t maxLogChanges = 100'000;             // rows of a change log or packet argument
};

class RpcService {
public:
    // `writer`, when given, runs the methods that store (one thread: SQLite's writer lane);
    // otherwise they run on `pool` like the others.
    // `tokens`, when given, guards /rpc (see authorize()).
    RpcService(const Registry& registry, WorkerPool& pool, std::optional<TokenMap> tokens,
               ServiceConfig config = {}, WorkerPool* writer = nullptr);

    // Values of a body, outside any change log or packet, that one list may hold.
    static constexpr std::size_t kMaxListItems = 4096;

    // True when `target` (path with query) is under /rpc and needs the token.
    static bool needsToken(std::string_view target);
    // Checks an Authorization header value against the tokens: the caller's user name (empty
    // when no tokens are set or the token names no user), nullopt when refused. Thread-safe.
    std::optional<std::string> authorize(std::string_view authorization) const;
    // The user a request claims to run for: the value of its header
    // contracts::UserHeader percent-decoded, without surrounding blanks (empty when
    // the header is absent or blank); nullopt when it is malformed, is not UTF-8, holds a
    // control character, or is longer than contracts::MaxUserBytes.
    static std::optional<std::string> claimedUser(std::string_view header);
    // Replaces the tokens with those of the token file at `path` (readTokenFile), all at once;
    // a file that cannot be read or parsed leaves the current ones in place. Logs the outcome
    // (never a token). Thread-safe; does nothing when the service was built without tokens.
    void reloadTokens(const std::string& path);

    // Handles a complete request. `done` is called exactly once, on the calling thread for
    // answers known at once, otherwise on a worker thread. `caller` holds authorize()'s user and
    // the user the request claims. With `here`, a method whose recent runs were all short runs
    // at once on the calling thread instead of waiting for a worker (what else waits on that
    // thread waits for it): a read, or a store on PostgreSQL, with the session of `here`
    // (kInlineLimit); a store on SQLite with the writer lane's session, only while the lane is
    // idle (kInlineStoreLimit). A method that ran long and a first call go to a worker.
    void handle(std::string_view verb, std::string_view target, std::string body,
                std::function<void(HttpAnswer)> done, WorkerContext* here = nullptr,
                Caller caller = {}) const;

    // The longest recent run time of a method that may run on the calling thread: a read, and a
    // store on the writer lane, whose time is mostly its commit's flush to disk.
    static constexpr std::chrono::microseconds kInlineLimit{500};
    static constexpr std::chrono::microseconds kInlineStoreLimit{2000};

    // The database URL the pool's sessions open, and how.
    const std::string& dbUrl() const noexcept { return m_pool.url(); }
    const db::SessionOptions& sessionOptions() const noexcept { return m_pool.sessionOptions(); }

    // Stops the database work of every call in flight or queued (thread-safe): each is rolled
    // back and answered 503. For a shutdown past its grace period.
    void cancelInFlight() noexcept { m_cancel.store(true); }
    // How many calls were answered "cancelled" by cancelInFlight().
    std::size_t cancelledCalls() const noexcept { return m_cancelled.load(); }

private:
    HttpAnswer timedRun(const Method& method, WorkerContext& worker, const boost::json::array& args,
                        const Caller& caller) const;
    // Runs a call whose arguments are parsed, on `worker`, within `deadline`.
    HttpAnswer runCall(const Method& method, WorkerContext& worker, const boost::json::array& args,
                       std::chrono::steady_clock::time_point deadline, const Caller& caller) const;
    std::shared_ptr<const TokenMap> tokens() const;
    bool runsShort(const Method* method, std::chrono::nanoseconds limit) const;

    const Registry& m_registry;
    WorkerPool& m_pool;
    WorkerPool* m_writer;
    mutable std::mutex m_tokensMutex;
    std::shared_ptr<const TokenMap> m_tokens;  // null: no token needed
    ServiceConfig m_config;
    std::unique_ptr<HealthMonitor> m_health;
    std::atomic<bool> m_cancel{false};
    mutable std::atomic<std::size_t> m_cancelled{0};
    // Recent run time of each method that has run (decaying average), by method.
    mutable std::mutex m_timesMutex;
    mutable std::unordered_map<const Method*, std::chrono::nanoseconds> m_times;
};

// Runs one method with the worker's session and maps its failures (see server_object.h).
// `caller`: the user the call's token names and the one the client claims; empty when none.
HttpAnswer runMethod(const Method& method, WorkerContext& worker, const boost::json::array& args,
                     const Caller& caller = {});

// The 503 answer for a database fault: a Portuguese text saying what happened and whether to
// retry, and Retry-After.
HttpAnswer unavailableAnswer(db::Fault fault);

// Percent-decodes one path segment; nullopt when it is malformed or holds control characters
// or a '/'.
std::optional<std::string> decodeSegment(std::string_view segment);
// Percent-decodes `text`; nullopt when it is malformed or holds control characters, or a '/'
// unless `slashAllowed`.
std::optional<std::string> percentDecode(std::string_view text, bool slashAllowed);

// Text safe for one log line: control characters replaced, cut at `max` bytes.
std::string logSafe(std::string_view text, std::size_t max = 160);
// Writes one line to stderr atomically (whole line in one write).
void logLine(const std::string& line);

}  // namespace server
