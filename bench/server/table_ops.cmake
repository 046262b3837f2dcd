# bench_table_ops: every operation of the product-client table through a real appserver on the
# medium demo data, each beside the same SQL run in-process (sqlite3 C API, libpq).
add_executable(bench_table_ops ${CMAKE_CURRENT_LIST_DIR}/table_ops_bench.cpp)
target_link_libraries(bench_table_ops PRIVATE server_core db wire PkgConfig::SQLITE3 PkgConfig::LIBPQ)
add_dependencies(bench_table_ops appserver)
