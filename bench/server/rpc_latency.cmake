# bench_rpc_latency: GetVCdCliProduto round trip against a raw loopback echo floor, and the same
# call through the framework's RPC client (so it is built with the framework, PC_GUI on).
if(PC_GUI)
  add_executable(bench_rpc_latency ${CMAKE_CURRENT_LIST_DIR}/rpc_latency_bench.cpp)
  target_link_libraries(bench_rpc_latency PRIVATE db framework Threads::Threads)
  add_dependencies(bench_rpc_latency appserver)
endif()
