# bench_rpc_latency: GetVCdCliProduto round trip against a raw loopback echo floor.
add_executable(bench_rpc_latency ${CMAKE_CURRENT_LIST_DIR}/rpc_latency_bench.cpp)
target_link_libraries(bench_rpc_latency PRIVATE db Threads::Threads)
add_dependencies(bench_rpc_latency appserver)
