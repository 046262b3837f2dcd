// Throughput of GetProdutoClie through a real appserver (medium demo database, SQLite), driven by
// wrk over 1, 8 and 64 keep-alive connections, calling for a fixed time with clients taken from
// the database in turn; once with the server's metrics counting and once without it
// (APPSERVER_METRICS_COUNTING=0). The server and wrk run pinned on separate CPUs.
// Scaling = rate(n) / (rate(1) * n); goals: >= 40,000 calls/s and scaling >= 0.7 at 8 connections.
// Each figure is the median of the repeats.
//
//   bench_throughput [seconds per step] [repeats]     (defaults 3 and 3)
//   PC_BENCH_RPC_DB          SQLite file of the medium demo data (default /tmp/pc_bench_rpc_medium.sqlite)
//   PC_BENCH_SERVER_CPUS     CPUs of the server, e.g. "2-9" (default: the first half of this
//                            process's CPUs, at most 8)
//   PC_BENCH_CLIENT_CPUS     CPUs of wrk (default: the next CPUs after the server's, at most 4)
//   PC_BENCH_IO_THREADS      --io-threads of the server (default: half its CPUs, at most 4)

#include "rpc_latency_common.h"

#include <cstdio>
#include <fstream>
#include <map>

using namespace rpcbench;

namespace {

// "2-9,12" -> {2,...,9,12}.
std::vector<int> parseCpus(const std::string& text)
{
    std::vector<int> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        const std::size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int c = first; c <= last; ++c)
            out.push_back(c);
        at = comma + 1;
    }
    return out;
}

std::vector<int> cpusFromEnv(const char* name, std::vector<int> fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? parseCpus(v) : fallback;
}

struct WrkResult {
    double rate = 0;
    double p50us = 0;
    long long failures = 0;  // non-2xx answers and socket errors
};

double microseconds(const std::string& text)
{
    const double v = std::atof(text.c_str());
    if (text.find("us") != std::string::npos)
        return v;
    if (text.find("ms") != std::string::npos)
        return v * 1e3;
    return v * 1e6;  // "s"
}

// Runs wrk pinned to `cpus` (through taskset) against `port` with `connections` connections for
// `seconds` and reads its report.
WrkResult runWrk(const std::vector<int>& cpus, int port, int connections, double seconds,
                 const std::string& script, const std::string& codes)
{
    const int threads = std::max(1, std::min<int>(connections, static_cast<int>(cpus.size())));
    const std::string command = "taskset -c " + cpuText(cpus) + " wrk -t" + std::to_string(threads) + " -c"
        + std::to_string(connections) + " -d" + std::to_string(std::max(1, static_cast<int>(seconds + 0.5)))
        + "s --latency -s '" + script + "' http://127.0.0.1:" + std::to_string(port) + "/ -- '" + codes + "'";
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        throw std::runtime_error("could not run wrk");
    WrkResult r;
    bool seenRate = false;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out)) {
        const std::string line(buf);
        if (line.rfind("Requests/sec:", 0) == 0) {
            r.rate = std::atof(line.c_str() + 13);
            seenRate = true;
        } else if (auto at = line.find("50%"); at != std::string::npos && r.p50us == 0) {
            r.p50us = microseconds(line.substr(at + 3));
        } else if (line.find("Non-2xx or 3xx responses:") != std::string::npos) {
            r.failures += std::atoll(line.c_str() + line.find(':') + 1);
        } else if (line.find("Socket errors:") != std::string::npos) {
            // "Socket errors: connect 0, read 0, write 0, timeout 0"
            for (const char* key : {"connect ", "read ", "write ", "timeout "})
                if (auto k = line.find(key); k != std::string::npos)
                    r.failures += std::atoll(line.c_str() + k + std::strlen(key));
        }
    }
    if (pclose(out) != 0 || !seenRate)
        throw std::runtime_error("wrk failed (is it installed? see scripts/packages.txt): " + command);
    return r;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv)
{
    try {
        const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 3.0;
        const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
        const std::string dbUrl = mediumDatabase();

        const std::string dir =
            (std::filesystem::temp_directory_path() / ("pc_bench_wrk." + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        const std::string codes = dir + "/codes.txt", script = dir + "/calls.lua";
        {
            auto s = db::Session::open(dbUrl);
            auto t =
                s->queryTable("SELECT DISTINCT CDCLIENTE FROM PRODUTOCLIENTE ORDER BY CDCLIENTE LIMIT 2000");
            if (t.rowCount() == 0)
                throw std::runtime_error("the demo database has no association");
            std::ofstream out(codes);
            for (std::size_t i = 0; i < t.rowCount(); ++i)
                out << t.at(i, 0) << '\n';
        }
        // Every request is formatted once; each connection starts at a random client.
        std::ofstream(script) << R"(local requests = {}
local n = 0
init = function(args)
  for code in io.lines(args[1]) do
    requests[#requests + 1] = wrk.format("POST", "/rpc/PXR05300.rdmProdutoCliente/GetProdutoClie",
      {["Content-Type"] = "application/json", ["Host"] = "127.0.0.1"}, '["' .. code .. '"]')
  end
  n = math.random(#requests)
end
request = function()
  n = n % #requests + 1
  return requests[n]
end
)";

        const std::vector<int> mine = allowedCpus();
        const std::size_t half = std::max<std::size_t>(1, std::min<std::size_t>(mine.size() / 2, 8));
        const std::vector<int> serverCpus =
            cpusFromEnv("PC_BENCH_SERVER_CPUS", std::vector<int>(mine.begin(), mine.begin() + half));
        std::vector<int> clientDefault(mine.begin() + std::min(half, mine.size()),
                                       mine.begin() + std::min(half + 4, mine.size()));
        if (clientDefault.empty())
            clientDefault = mine;
        const std::vector<int> clientCpus = cpusFromEnv("PC_BENCH_CLIENT_CPUS", clientDefault);
        const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(serverCpus.size(), 8));
        const char* ioEnv = std::getenv("PC_BENCH_IO_THREADS");
        const std::string io =
            ioEnv && *ioEnv ? ioEnv : std::to_string(std::clamp<std::size_t>(serverCpus.size() / 2, 1, 4));

        std::printf(
            "GetProdutoClie throughput, wrk, medium demo data (SQLite), %.0f s per step, median of %d\n",
            seconds, repeats);
        std::printf("server on CPUs %s (%u workers, %s IO threads), wrk on CPUs %s\n",
                    cpuText(serverCpus).c_str(), workers, io.c_str(), cpuText(clientCpus).c_str());
        bool met = true;
        std::map<std::pair<bool, int>, double> rates;
        for (const bool counting : {true, false}) {
            // The server reads the switch from its environment; the child inherits it.
            setenv("APPSERVER_METRICS_COUNTING", counting ? "1" : "0", 1);
            // Server adds PC_BENCH_IO_THREADS itself when it is set.
            Server server(dbUrl, workers, serverCpus,
                          ioEnv && *ioEnv ? std::vector<std::string>{}
                                          : std::vector<std::string>{"--io-threads", io});
            unsetenv("APPSERVER_METRICS_COUNTING");
            std::printf("\nmetrics counting %s\n", counting ? "on" : "off");
            std::printf("%12s %12s %10s %10s %s\n", "connections", "calls/s", "p50 us", "scaling", "goal");
            double single = 0;
            for (int connections : {1, 8, 64}) {
                std::vector<double> rate, p50;
                long long failures = 0;
                for (int i = 0; i < repeats; ++i) {
                    const WrkResult r =
                        runWrk(clientCpus, server.port(), connections, seconds, script, codes);
                    rate.push_back(r.rate);
                    p50.push_back(r.p50us);
                    failures += r.failures;
                }
                const double rm = median(rate);
                rates[{counting, connections}] = rm;
                if (connections == 1)
                    single = rm;
                const double scaling = rm / (single * connections);
                std::string goal;
                if (connections == 8) {
                    const bool ok = rm >= 40'000 && scaling >= 0.7;
                    goal = ok ? "met (>= 40000/s, >= 0.7)" : "MISSED (>= 40000/s, >= 0.7)";
                    if (counting)
                        met = met && ok;
                }
                std::printf("%12d %12.0f %10.1f %10.2f %s%s\n", connections, rm, median(p50), scaling,
                            goal.c_str(), failures ? "  FAILURES" : "");
                if (failures)
                    met = false;
            }
        }
        std::printf("\ncounting off / on at 8 connections: %.2f\n", rates[{false, 8}] / rates[{true, 8}]);
        std::filesystem::remove_all(dir);
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_throughput: %s\n", e.what());
        return 2;
    }
}
