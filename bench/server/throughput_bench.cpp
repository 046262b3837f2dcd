// Throughput of GetProdutoClie through a real appserver (medium demo database) with 1, 8 and 64
// keep-alive clients, each on its own connection and thread, calling for a fixed time with
// clients taken from the database in turn. The server runs min(cores, 8) worker threads.
// Scaling = rate(n) / (rate(1) * min(n, workers)); goal >= 0.7 up to min(cores, 8) clients.
//
//   bench_throughput [seconds per step]     (default 3)
//   PC_BENCH_RPC_DB  SQLite file of the medium demo data (default /tmp/pc_bench_rpc_medium.sqlite)

#include "rpc_latency_common.h"

#include <atomic>

using namespace rpcbench;

int main(int argc, char** argv)
{
    try {
        const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
        const std::string dbUrl = mediumDatabase();
        std::vector<std::string> requests;
        {
            auto s = db::Session::open(dbUrl);
            auto t =
                s->queryTable("SELECT DISTINCT CDCLIENTE FROM PRODUTOCLIENTE ORDER BY CDCLIENTE LIMIT 2000");
            for (std::size_t i = 0; i < t.rowCount(); ++i)
                requests.push_back(postRequest("PXR05300.rdmProdutoCliente", "GetProdutoClie",
                                               "[\"" + std::string(t.at(i, 0)) + "\"]"));
        }
        if (requests.empty())
            throw std::runtime_error("the demo database has no association");
        const unsigned cores = std::max(1u, static_cast<unsigned>(allowedCpus().size()));
        const unsigned workers = std::min(cores, 8u);
        Server server(dbUrl, workers, {});

        std::printf("GetProdutoClie throughput, %u CPUs, %u workers, %.1f s per step, medium demo data\n",
                    cores, workers, seconds);
        std::printf("%8s %12s %12s %10s %s\n", "clients", "calls/s", "p50 us", "scaling", "goal >= 0.7");
        double single = 0;
        bool met = true;
        for (int clients : {1, 8, 64}) {
            std::atomic<bool> go{false}, stop{false};
            std::atomic<long long> calls{0}, failures{0};
            std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c)
                threads.emplace_back([&, c] {
                    Client client(server.port());
                    std::size_t next = static_cast<std::size_t>(c) * 31;
                    while (!go)
                        std::this_thread::yield();
                    auto& mine = lat[static_cast<std::size_t>(c)];
                    long long n = 0;
                    while (!stop) {
                        const auto t0 = Clock::now();
                        if (client.roundTrip(requests[next++ % requests.size()]) != 200)
                            ++failures;
                        if ((n++ & 7) == 0)
                            mine.push_back(
                                std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                    }
                    calls += n;
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all connected
            const auto t0 = Clock::now();
            go = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            stop = true;
            for (auto& t : threads)
                t.join();
            const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
            const double rate = static_cast<double>(calls.load()) / elapsed;
            std::vector<double> all;
            for (auto& v : lat)
                all.insert(all.end(), v.begin(), v.end());
            if (clients == 1)
                single = rate;
            const double ideal = single * std::min<unsigned>(static_cast<unsigned>(clients), workers);
            const double scaling = rate / ideal;
            const bool judged = static_cast<unsigned>(clients) <= workers;
            if (judged)
                met = met && scaling >= 0.7;
            std::printf("%8d %12.0f %12.1f %10.2f %s%s\n", clients, rate, percentile(all, 0.5), scaling,
                        judged ? (scaling >= 0.7 ? "met" : "MISSED") : "(beyond the workers)",
                        failures ? "  FAILURES" : "");
            if (failures)
                met = false;
        }
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_throughput: %s\n", e.what());
        return 2;
    }
}
