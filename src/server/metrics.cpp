/*
 * Counts requests and database failures in atomics and writes them out as Prometheus text. A
 * method becomes an index into m_routes once, in addRoutes(); after that routeOf() finds the index
 * and countRequest() adds to that route's atomics. render() loads the same atomics and feeds them
 * to an Exposition, which appends to one string, so family() has to come before the samples that
 * belong to it. The route vector and map have no lock: they must be complete before other threads
 * count or render.
 */
#include "server/metrics.h"

#include "db/database.h"
#include "server/server_object.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace server {

namespace {

// A digit is refused only in first place, so "p99" is a name and "9p" is not. The ranges are
// spelled out because the format allows ASCII only, whatever the locale.
bool nameChar(char c, bool first, bool colon) noexcept
{
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
    return alpha || (!first && c >= '0' && c <= '9');
}

bool validName(std::string_view name, bool colon) noexcept
{
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (!nameChar(name[i], i == 0, colon))
            return false;
    return true;
}

void require(bool ok, std::string_view what, std::string_view name)
{
    if (!ok)
        throw std::invalid_argument(std::string(what)
                                    + " inválido na exposição de métricas: " + std::string(name));
}

// The series names of db errors, by db::Fault in declaration order.
constexpr std::array<std::string_view, 8> kFaultKinds{"statement", "connection", "busy",    "read_only",
                                                      "disk_full", "io",         "timeout", "cancelled"};
// The enum value is the index into the names, so Cancelled must be 7 for the 8 names. A swap of
// two earlier enumerators passes this check: the order of the names has to be kept by hand.
static_assert(static_cast<std::size_t>(db::Fault::Cancelled) == kFaultKinds.size() - 1);

}  // namespace

bool Exposition::validMetricName(std::string_view name) noexcept { return validName(name, true); }

bool Exposition::validLabelName(std::string_view name) noexcept { return validName(name, false); }

// Works in a single pass, so the backslashes it adds are not escaped again: a"b becomes a\"b.
std::string Exposition::escapeLabelValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out.push_back(c);
    }
    return out;
}

std::string Exposition::number(double value)
{
    // NaN and the infinities are taken out first, since std::to_chars would spell them "nan" and
    // "inf".
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of a double takes at most 24 characters, so the buffer always suffices and
    // ec needs no test.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help)
{
    require(validMetricName(name), "nome de métrica", name);
    require(type == "counter" || type == "gauge" || type == "histogram" || type == "summary"
                || type == "untyped",
            "tipo de métrica", type);
    m_out += "# HELP ";
    m_out += name;
    m_out += ' ';
    // Help text stands unquoted on its line, so a double quote stays as it is, while a raw newline
    // would end the line early.
    for (char c : help) {
        if (c == '\\')
            m_out += "\\\\";
        else if (c == '\n')
            m_out += "\\n";
        else
            m_out.push_back(c);
    }
    m_out += "\n# TYPE ";
    m_out += name;
    m_out += ' ';
    m_out += type;
    m_out += '\n';
}

// Writes a sample line up to and including the blank before the value; the caller adds the value
// and the newline. The extra pair lets histogram() add "le" to labels it was given, as an
// initializer_list cannot be extended.
void Exposition::head(std::string_view name, Labels labels, std::string_view extraName,
                      std::string_view extraValue)
{
    require(validMetricName(name), "nome de métrica", name);
    m_out += name;
    if (labels.size() == 0 && extraName.empty()) {
        m_out += ' ';
        return;
    }
    // The separator starts as the opening brace and turns into a comma after the first label, so
    // whichever label comes first opens the list.
    char sep = '{';
    auto label = [&](std::string_view n, std::string_view v) {
        // Prometheus reserves label names that start with two underscores for its own use;
        // validLabelName() alone lets them pass.
        require(validLabelName(n) && !n.starts_with("__"), "nome de rótulo", n);
        m_out += sep;
        m_out += n;
        m_out += "=\"";
        m_out += escapeLabelValue(v);
        m_out += '"';
        sep = ',';
    };
    for (const auto& [n, v] : labels)
        label(n, v);
    if (!extraName.empty())
        label(extraName, extraValue);
    m_out += "} ";
}

void Exposition::sample(std::string_view name, Labels labels, double value)
{
    head(name, labels);
    m_out += number(value);
    m_out += '\n';
}

// Counters keep all their digits here; as a double, a value above 2^53 could be rounded.
void Exposition::sample(std::string_view name, Labels labels, std::uint64_t value)
{
    head(name, labels);
    m_out += std::to_string(value);
    m_out += '\n';
}

void Exposition::histogram(std::string_view name, Labels labels, std::span<const double> bounds,
                           std::span<const std::uint64_t> counts, double sum)
{
    // Two bounds need three counts. The loop below relies on this to give the "+Inf" bucket to the
    // last count.
    if (counts.size() != bounds.size() + 1)
        throw std::invalid_argument("histograma com contagens e limites desencontrados");
    const std::string bucket = std::string(name) + "_bucket";
    // With bounds 0.1 and 0.5 and counts 3, 2 and 1, the buckets read 3, 5 and 6. The same running
    // total is written as _count, so it equals the "+Inf" bucket.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        cumulative += counts[i];
        head(bucket, labels, "le", i < bounds.size() ? number(bounds[i]) : "+Inf");
        m_out += std::to_string(cumulative);
        m_out += '\n';
    }
    sample(std::string(name) + "_sum", labels, sum);
    sample(std::string(name) + "_count", labels, cumulative);
}

// ---------------------------------------------------------------------------------------------

// The series of one route. Each sits on cache lines of its own: IO and worker threads count
// into them at once.
struct alignas(64) ServerMetrics::Route {
    // Copies of the names, so that render() does not need the registry. Both stay empty in route
    // 0.
    std::string object;
    std::string method;
    std::array<std::atomic<std::uint64_t>, kStatuses.size() + 1> byStatus{};  // last: other
    // One observation counts in one bucket only; histogram() adds them up. The last holds times
    // above 30 seconds.
    std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> buckets{};
    // Total time, kept as an integer so that it can be added atomically; render() turns it into
    // seconds.
    std::atomic<std::uint64_t> nanoseconds{0};
};

namespace {

// Only the exact value "0" switches counting off: unset, empty or "false" leave it on.
bool countingFromEnvironment()
{
    const char* v = std::getenv("APPSERVER_METRICS_COUNTING");
    return !(v && std::string_view(v) == "0");
}

}  // namespace

ServerMetrics::ServerMetrics() : m_counting(countingFromEnvironment())
{
    // Route 0 must exist before any other, because routeOf() and countRequest() fall back to that
    // index.
    m_routes.push_back(std::make_unique<Route>());
}

ServerMetrics::~ServerMetrics() = default;

void ServerMetrics::addRoutes(const Registry& registry)
{
    for (const ServerObject* object : registry.objects())
        for (const std::string& name : object->methodNames()) {
            const Method* method = object->find(name);
            // Methods are known by address, so the registry's Method objects must stay where they
            // are while requests are counted.
            if (m_routeOf.count(method))
                continue;
            auto route = std::make_unique<Route>();
            route->object = object->name();
            route->method = name;
            // The size before the push is the index the new route is about to take.
            m_routeOf.emplace(method, m_routes.size());
            m_routes.push_back(std::move(route));
        }
}

std::size_t ServerMetrics::routeOf(const Method* method) const noexcept
{
    if (!method)
        return 0;
    auto it = m_routeOf.find(method);
    return it == m_routeOf.end() ? 0 : it->second;
}

void ServerMetrics::countRequest(std::size_t route, unsigned status, std::chrono::nanoseconds took) noexcept
{
    if (!m_counting)
        return;
    // An index outside the vector counts under route 0 instead of reading past the end.
    Route& r = *m_routes[route < m_routes.size() ? route : 0];
    std::size_t s = 0;
    // Stops at kStatuses.size() when nothing matches, which is the slot for "other": 404 gives 3,
    // 204 gives 12.
    while (s < kStatuses.size() && kStatuses[s] != status)
        ++s;
    r.byStatus[s].fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t b = 0;
    // The strict comparison makes each bound inclusive, as "le" demands. A request of 30 ms passes
    // 0.025 and stops at 0.05, bucket 6.
    while (b < kLatencyBounds.size() && seconds > kLatencyBounds[b])
        ++b;
    r.buckets[b].fetch_add(1, std::memory_order_relaxed);
    // A negative duration counts as 0; cast to unsigned it would wrap and make the sum go down.
    r.nanoseconds.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count())),
                            std::memory_order_relaxed);
}

void ServerMetrics::countDbError(db::Fault fault) noexcept
{
    // Database failures are counted even when m_counting is false. A value beyond the array is
    // ignored.
    const auto i = static_cast<std::size_t>(fault);
    if (i < m_dbErrors.size())
        m_dbErrors[i].fetch_add(1, std::memory_order_relaxed);
}

std::string ServerMetrics::render() const
{
    Exposition e;
    e.family("appserver_requests_total", "counter",
             "HTTP requests answered, by server object, method and status (object and method empty "
             "for requests that called no known method).");
    // Combinations with a zero count are left out, so a series appears with its first request.
    for (const auto& r : m_routes)
        for (std::size_t s = 0; s < r->byStatus.size(); ++s)
            if (const std::uint64_t n = r->byStatus[s].load(std::memory_order_relaxed))
                e.sample("appserver_requests_total",
                         {{"object", r->object},
                          {"method", r->method},
                          {"status", s < kStatuses.size() ? std::to_string(kStatuses[s]) : "other"}},
                         n);

    e.family("appserver_request_duration_seconds", "histogram",
             "Time from a request's head to its answer, by server object and method.");
    for (const auto& r : m_routes) {
        // The buckets are copied once and _count is summed from the copy, so the two agree. The
        // time sum is loaded later and may include requests that the copy does not.
        std::array<std::uint64_t, kLatencyBounds.size() + 1> counts{};
        std::uint64_t total = 0;
        for (std::size_t b = 0; b < counts.size(); ++b)
            total += counts[b] = r->buckets[b].load(std::memory_order_relaxed);
        // Idle methods are left out, but route 0, whose method is empty, is written even at zero,
        // so the family has at least one series.
        if (total == 0 && !r->method.empty())
            continue;
        e.histogram("appserver_request_duration_seconds", {{"object", r->object}, {"method", r->method}},
                    kLatencyBounds, counts, static_cast<double>(r->nanoseconds.load()) / 1e9);
    }

    e.family("appserver_requests_in_flight", "gauge", "Requests received and not answered yet.");
    // The cast picks the double overload: a signed 64-bit value would be ambiguous between the
    // two, and as unsigned a negative one would turn huge.
    e.sample("appserver_requests_in_flight", {},
             static_cast<double>(requestsInFlight.load(std::memory_order_relaxed)));
    e.family("appserver_request_body_bytes_in_flight", "gauge",
             "Bytes of request bodies being received or handled (counted against --body-budget).");
    const auto* body = bodyBytes.load();
    e.sample("appserver_request_body_bytes_in_flight", {},
             static_cast<std::uint64_t>(body ? body->load(std::memory_order_relaxed) : 0));
    e.family("appserver_db_sessions_busy", "gauge", "Database sessions running a call.");
    e.sample("appserver_db_sessions_busy", {},
             static_cast<double>(sessionsBusy.load(std::memory_order_relaxed)));
    e.family("appserver_db_sessions_reopened_total", "counter",
             "Database sessions opened again after the previous one failed.");
    e.sample("appserver_db_sessions_reopened_total", {}, sessionsReopened.load(std::memory_order_relaxed));
    e.family("appserver_db_errors_total", "counter",
             "Database failures of calls, by kind (statement: the statement itself failed).");
    // Every kind is written, zeros included, so a series exists before its first failure. The
    // names and m_dbErrors share their index and must keep the same length.
    for (std::size_t k = 0; k < kFaultKinds.size(); ++k)
        e.sample("appserver_db_errors_total", {{"kind", kFaultKinds[k]}},
                 m_dbErrors[k].load(std::memory_order_relaxed));
    return e.text();
}

ServerMetrics& metrics()
{
    // Built on the first call, which is thread-safe for a local static; the environment is read at
    // that moment.
    static ServerMetrics instance;
    return instance;
}

}  // namespace server
