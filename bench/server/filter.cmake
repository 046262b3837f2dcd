# bench_filter: GetAplicaFiltro through a real appserver, until the client has decoded the rows,
# against the same SQL run in-process (sqlite3 C API, libpq).
add_executable(bench_filter ${CMAKE_CURRENT_LIST_DIR}/filter_bench.cpp)
target_link_libraries(bench_filter PRIVATE server_core db wire PkgConfig::SQLITE3 PkgConfig::LIBPQ)
add_dependencies(bench_filter appserver)
