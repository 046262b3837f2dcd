# bench_bulk_add: AdicionaClientes of "PXR05300.rdmAssociacoes" (one product to 10,000 clients)
# through a real appserver, against the same insert run in-process (sqlite3 C API, libpq).
add_executable(bench_bulk_add ${CMAKE_CURRENT_LIST_DIR}/bulk_add_bench.cpp)
target_link_libraries(bench_bulk_add PRIVATE server_core db wire PkgConfig::SQLITE3 PkgConfig::LIBPQ)
add_dependencies(bench_bulk_add appserver)
