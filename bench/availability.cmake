# availability_bench: the availability services' cost on the file index, a
# year of hourly runs of one channel, on SQLite and PostgreSQL.
add_executable(availability_bench ${CMAKE_CURRENT_LIST_DIR}/availability_bench.cpp)
target_link_libraries(availability_bench PRIVATE rr_fdsn rr_testdb benchmark::benchmark Threads::Threads)
