#pragma once
// The server's metrics and their Prometheus text exposition (format 0.0.4), served by
// GET /metrics.
//
// Counting costs a few relaxed atomic additions per request and takes no lock: every series
// that a request can touch exists before the server serves (one per route, that is per method
// of every registered object, plus one for everything else), so nothing is looked up by name or
// allocated while counting. Reading them for an exposition runs concurrently with counting;
// each value is read once, so a histogram's buckets may be a request apart from its count.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace db {
enum class Fault;
}

namespace server {

class Registry;
struct Method;

// Writes the text format: "# HELP" and "# TYPE" once per family, then its samples, one a line.
// Label values are escaped (\\, \" and \n), HELP texts likewise (\\ and \n). Names must match
// [a-zA-Z_:][a-zA-Z0-9_:]* (label names [a-zA-Z_][a-zA-Z0-9_]*); an invalid one is a
// programming error and throws std::invalid_argument.
class Exposition {
public:
    using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    // Starts a family; `type` is counter, gauge, histogram, summary or untyped.
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, Labels labels, double value);
    void sample(std::string_view name, Labels labels, std::uint64_t value);
    // The series of one histogram of the current family: `counts` holds the observations per
    // bucket (not cumulative), one per bound plus the last for those above every bound; the
    // buckets are written cumulative, le="+Inf" last, then _sum and _count.
    void histogram(std::string_view name, Labels labels, std::span<const double> bounds,
                   std::span<const std::uint64_t> counts, double sum);

    const std::string& text() const noexcept { return m_out; }

    static bool validMetricName(std::string_view name) noexcept;
    static bool validLabelName(std::string_view name) noexcept;
    static std::string escapeLabelValue(std::string_view value);
    // A value as the format writes it: shortest round-trip decimal, +Inf, -Inf or NaN.
    static std::string number(double value);

private:
    void head(std::string_view name, Labels labels, std::string_view extraName = {},
              std::string_view extraValue = {});
    std::string m_out;
};

class ServerMetrics {
public:
    // Statuses counted under their own label; any other counts as status="other".
    static constexpr std::array<unsigned, 12> kStatuses{200, 400, 401, 404, 405, 409,
                                                        411, 413, 415, 431, 500, 503};
    // Upper bounds of the latency histogram's buckets, in seconds: from a cached lookup's
    // fraction of a millisecond to the call timeout's order of magnitude.
    static constexpr std::array<double, 15> kLatencyBounds{
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

    ServerMetrics();
    ~ServerMetrics();
    ServerMetrics(const ServerMetrics&) = delete;
    ServerMetrics& operator=(const ServerMetrics&) = delete;

    // Gives every method of `registry` a series of its own. Call before serving (not
    // thread-safe with counting); a method already known keeps its series.
    void addRoutes(const Registry& registry);
    // The route of a method (0, the route of every request that called no known method, for
    // nullptr or a method addRoutes did not see). Thread-safe once serving.
    std::size_t routeOf(const Method* method) const noexcept;

    // Whether requests are counted at all: false when the environment sets
    // APPSERVER_METRICS_COUNTING=0 (to measure what counting costs); fixed for the process. When
    // false, countRequest() does nothing and the request and session gauges stay at 0.
    bool counting() const noexcept { return m_counting; }

    // One answered request: its route, HTTP status and time from its head to its answer.
    void countRequest(std::size_t route, unsigned status, std::chrono::nanoseconds took) noexcept;
    // A database failure that reached the method runner, by its cause.
    void countDbError(db::Fault fault) noexcept;

    // Requests whose head has arrived and whose answer has not been written yet.
    std::atomic<std::int64_t> requestsInFlight{0};
    // Database sessions running a call right now (worker threads, or IO threads running one).
    std::atomic<std::int64_t> sessionsBusy{0};
    // Database sessions opened again after the previous one of their thread was dropped.
    std::atomic<std::uint64_t> sessionsReopened{0};
    // The body bytes received or being handled, as the HTTP endpoint keeps them; null until set.
    std::atomic<const std::atomic<std::size_t>*> bodyBytes{nullptr};

    // The exposition of every metric.
    std::string render() const;

private:
    struct Route;
    static constexpr std::size_t kDbErrorKinds = 8;
    std::vector<std::unique_ptr<Route>> m_routes;  // [0]: no known method
    std::unordered_map<const Method*, std::size_t> m_routeOf;
    std::array<std::atomic<std::uint64_t>, kDbErrorKinds> m_dbErrors{};
    const bool m_counting;
};

// The process's metrics.
ServerMetrics& metrics();

}  // namespace server
