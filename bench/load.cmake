# load_bench: one channel-day through LoadKVXDataBlocks on SQLite beside a
# plain read() of the same bytes, with the peak heap of the load.
add_executable(load_bench ${CMAKE_CURRENT_LIST_DIR}/load_bench.cpp)
target_link_libraries(load_bench PRIVATE rr_store rr_catalogue rr_testdb benchmark::benchmark)
