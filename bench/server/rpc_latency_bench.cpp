// GetVCdCliProduto round trip through a real appserver (medium demo database, keep-alive,
// TCP_NODELAY), p50 and p99, against the floor of a raw loopback TCP round trip of the same
// request bytes to an echo process, measured in the same run with the same CPU placement:
//   one core     the client, the echo process and appserver all on one CPU
//   across cores the client on one CPU, the echo process and appserver on another
// Goal: p50 at most floor p50 + 50 us.
// The same call through the framework's fw::RpcClient (its worker thread, the caller's wait and
// its answer parsing) is measured after each placement's raw figures, the client's threads pinned
// like the raw client; it is reported, not judged against the goal.
//
//   bench_rpc_latency [iterations]     (default 20000)
//   PC_BENCH_RPC_DB  SQLite file of the medium demo data (default /tmp/pc_bench_rpc_medium.sqlite)

#include "rpc_latency_common.h"

#include "framework/rpc_client.h"

#include <QCoreApplication>

using namespace rpcbench;

namespace {

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

template <class Fn>
Figures measure(int iterations, Fn roundTrip)
{
    for (int i = 0; i < std::min(2000, iterations / 5 + 1); ++i)
        roundTrip();
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        const auto t0 = Clock::now();
        roundTrip();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return {percentile(us, 0.50), percentile(us, 0.99)};
}

// Echo server: answers every read with the same bytes, one connection at a time.
void echoServe(int listenFd)
{
    while (true) {
        const int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            sendAll(fd, std::string(buf, static_cast<std::size_t>(n)));
        close(fd);
    }
}

Figures echoFloor(const std::vector<int>& serverCpus, const std::string& request, int iterations)
{
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd, 4);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    const pid_t pid = spawnPinned(serverCpus, {}, true, [lfd] { echoServe(lfd); });
    close(lfd);
    Figures f;
    {
        const int fd = connectTo(ntohs(a.sin_port));
        std::string back(request.size(), '\0');
        f = measure(iterations, [&] {
            sendAll(fd, request);
            std::size_t got = 0;
            while (got < back.size()) {
                const ssize_t n = recv(fd, back.data() + got, back.size() - got, 0);
                if (n <= 0)
                    throw std::runtime_error("echo closed");
                got += static_cast<std::size_t>(n);
            }
        });
        close(fd);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
        const std::string dbUrl = mediumDatabase();
        std::string cdCliente, cdProduto;
        {
            auto s = db::Session::open(dbUrl);
            auto t = s->queryTable(
                "SELECT CDCLIENTE, CDPRODUTO FROM PRODUTOCLIENTE ORDER BY CDCLIENTE, CDPRODUTO LIMIT 1");
            if (t.rowCount() != 1)
                throw std::runtime_error("the demo database has no association");
            cdCliente = std::string(t.at(0, 0));
            cdProduto = std::string(t.at(0, 1));
        }
        const std::string request = postRequest("PXR05300.rdmProdutoCliente", "GetVCdCliProduto",
                                                "[\"" + cdCliente + "\",\"" + cdProduto + "\"]");
        const auto cpus = allowedCpus();
        if (cpus.size() < 2)
            throw std::runtime_error("needs at least two CPUs");
        struct Placement {
            const char* name;
            std::vector<int> client, server;
        };
        const Placement placements[] = {{"one core", {cpus[0]}, {cpus[0]}},
                                        {"across cores", {cpus[0]}, {cpus[1]}}};

        std::printf("GetVCdCliProduto round trip, %d calls, request %zu bytes, medium demo data\n",
                    iterations, request.size());
        std::printf("%-13s %-7s %-7s %10s %10s %10s %10s %12s %s\n", "placement", "client", "server",
                    "floor p50", "floor p99", "rpc p50", "rpc p99", "p50 - floor", "goal <= 50 us");
        bool allMet = true;
        std::vector<Figures> client;
        std::vector<double> rpcP50;
        for (const auto& p : placements) {
            pinTo(p.client);
            const Figures floor = echoFloor(p.server, request, iterations);
            Figures rpc;
            {
                Server server(dbUrl, 2, p.server);
                Client c(server.port());
                std::string body;
                if (c.roundTrip(request, &body) != 200 || body.find("\"rows\":[[") == std::string::npos)
                    throw std::runtime_error("GetVCdCliProduto did not answer the stored pair: " + body);
                rpc = measure(iterations, [&] {
                    if (c.roundTrip(request) != 200)
                        throw std::runtime_error("call failed");
                });
            }
            const double over = rpc.p50 - floor.p50;
            rpcP50.push_back(rpc.p50);
            allMet = allMet && over <= 50.0;
            std::printf("%-13s %-7s %-7s %8.1f us %8.1f us %8.1f us %8.1f us %9.1f us %s\n", p.name,
                        cpuText(p.client).c_str(), cpuText(p.server).c_str(), floor.p50, floor.p99, rpc.p50,
                        rpc.p99, over, over <= 50.0 ? "met" : "MISSED");
            {
                // Created while pinned, so the client's worker thread runs on the client's CPU too.
                Server server(dbUrl, 2, p.server);
                fw::RpcClient c;
                c.setEndpoint(QStringLiteral("127.0.0.1"), server.port());
                const boost::json::array args{boost::json::string(cdCliente), boost::json::string(cdProduto)};
                const auto call = [&] {
                    const wire::Reply r = c.call(QStringLiteral("PXR05300.rdmProdutoCliente"),
                                                 QStringLiteral("GetVCdCliProduto"), args);
                    if (!r.ok)
                        throw std::runtime_error("fw::RpcClient call failed: " + r.message);
                };
                client.push_back(measure(iterations, call));
            }
            pinTo(cpus);
        }
        std::printf("\nthe same call through fw::RpcClient\n%-13s %10s %10s %12s\n", "placement",
                    "client p50", "client p99", "p50 - rpc");
        for (std::size_t i = 0; i < client.size(); ++i)
            std::printf("%-13s %7.1f us %7.1f us %9.1f us\n", placements[i].name, client[i].p50,
                        client[i].p99, client[i].p50 - rpcP50[i]);
        return allMet ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_rpc_latency: %s\n", e.what());
        return 2;
    }
}
