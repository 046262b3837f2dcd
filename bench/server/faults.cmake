# bench_faults: the server under database faults and resource abuse: write latency of a mixed
# soak on SQLite, a 400,000-change log on PostgreSQL, memory while connections hold large bodies.
add_executable(bench_faults ${CMAKE_CURRENT_LIST_DIR}/faults_bench.cpp)
target_link_libraries(bench_faults PRIVATE db Threads::Threads)
add_dependencies(bench_faults appserver)
