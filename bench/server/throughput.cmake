# bench_throughput: GetProdutoClie calls per second with 1, 8 and 64 keep-alive connections, driven
# by wrk (scripts/packages.txt), with and without the metrics counting.
add_executable(bench_throughput ${CMAKE_CURRENT_LIST_DIR}/throughput_bench.cpp)
target_link_libraries(bench_throughput PRIVATE db Threads::Threads)
add_dependencies(bench_throughput appserver)
