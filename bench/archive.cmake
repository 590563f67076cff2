# rurerorov-archive-bench: an SDS tree of Steim-2 day files served in place
# against the same converted to int32: disk, indexing time, rows, fetch
# latency and channel-day rate (store level, SQLite).
add_executable(rurerorov-archive-bench ${CMAKE_CURRENT_LIST_DIR}/archive_bench.cpp)
target_link_libraries(rurerorov-archive-bench PRIVATE rr_store rr_formats rr_mkdemo rr_testdb)
target_compile_definitions(rurerorov-archive-bench PRIVATE RR_BINARY_DIR="${CMAKE_BINARY_DIR}")
