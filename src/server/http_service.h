#pragma once
// The application server's request handling, apart from the network: the worker pool that
// runs database work (one db::Session per worker), the route table of the RPC endpoint, the
// error mapping of server objects' failures and the bearer-token check.
//
// Routes:
//   GET  /health                    200 {"ok":true} when the database answers SELECT 1, else 503
//   GET  /rpc/<object>              200 {"ok":true,"methods":[...]}, 404 for an unknown object
//   POST /rpc/<object>/<method>     body: JSON array of the arguments; runs the method on a worker
// Every failure answers {"ok":false,"error":{"code","message"}} with a Portuguese message.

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
};

HttpAnswer errorAnswer(std::string_view code, std::string_view message, unsigned status = 0);

// One worker thread's database session, opened on first use and reopened after it failed.
class WorkerContext {
public:
    explicit WorkerContext(const std::string& dbUrl) : m_url(dbUrl) {}
    // The open session; throws db::Error when the database cannot be reached.
    db::Session& session();
    // Called after a db::Error: drops the session when it no longer answers SELECT 1.
    // Returns true when the database is reachable.
    bool checkAfterFailure();

private:
    const std::string& m_url;
    std::unique_ptr<db::Session> m_session;
};

// N threads taking jobs in order. Jobs run with their thread's WorkerContext. When the process
// may use more than one CPU, an idle worker watches the queue for a short while before it
// sleeps, so a request arriving right after the last one does not wait for a thread wake-up.
class WorkerPool {
public:
    using Job = std::function<void(WorkerContext&)>;
    WorkerPool(std::string dbUrl, unsigned threads);
    ~WorkerPool();  // stop()
    void post(Job job);
    // The database URL every worker's session opens.
    const std::string& url() const noexcept { return m_url; }
    // Runs the queued jobs, then joins the threads. Jobs posted afterwards are dropped.
    void stop();

private:
    void run();
    bool take(Job& job);
    std::string m_url;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    std::atomic<std::size_t> m_queued{0};  // m_jobs.size(), readable without the lock
    bool m_stopping = false;
    bool m_spin = false;
    std::vector<std::thread> m_threads;
};

// Compares a presented secret with the expected one in time independent of where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b) noexcept;

// Reads a token file: its content with surrounding white space removed. Throws ds::Error
// (Portuguese) when the file cannot be read or holds no token.
std::string readTokenFile(const std::string& path);

class RpcService {
public:
    RpcService(const Registry& registry, WorkerPool& pool, std::optional<std::string> token);

    // True when `target` (path with query) is under /rpc and needs the token.
    static bool needsToken(std::string_view target);
    // Checks an Authorization header value against the token; true when no token is set.
    bool authorized(std::string_view authorization) const;

    // Handles a complete request. `done` is called exactly once, on the calling thread for
    // answers known at once, otherwise on a worker thread. With `here`, a method whose recent
    // runs were all short (see kInlineLimit) runs at once on the calling thread with that
    // session instead of waiting for a worker; the caller passes it only when a worker could
    // not run in parallel with it anyway and no other connection waits on its thread.
    void handle(std::string_view verb, std::string_view target, std::string body,
                std::function<void(HttpAnswer)> done, WorkerContext* here = nullptr) const;

    // The longest recent run time of a method that may run on the calling thread.
    static constexpr std::chrono::microseconds kInlineLimit{500};

    // The database URL the pool's sessions open.
    const std::string& dbUrl() const noexcept { return m_pool.url(); }

private:
    HttpAnswer timedRun(const Method& method, WorkerContext& worker, const boost::json::array& args) const;
    bool runsShort(const Method* method) const;

    const Registry& m_registry;
    WorkerPool& m_pool;
    std::optional<std::string> m_token;
    // Recent run time of each method that has run (decaying average), by method.
    mutable std::mutex m_timesMutex;
    mutable std::unordered_map<const Method*, std::chrono::nanoseconds> m_times;
};

// Runs one method with the worker's session and maps its failures (see server_object.h).
HttpAnswer runMethod(const Method& method, WorkerContext& worker, const boost::json::array& args);

// Percent-decodes one path segment; nullopt when it is malformed or holds control characters
// or a '/'.
std::optional<std::string> decodeSegment(std::string_view segment);

// Text safe for one log line: control characters replaced, cut at `max` bytes.
std::string logSafe(std::string_view text, std::size_t max = 160);
// Writes one line to stderr atomically (whole line in one write).
void logLine(const std::string& line);

}  // namespace server
