# Difference codec throughput on 240-sample packets of real recordings.
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp)
target_link_libraries(codec_bench PRIVATE rr_protocol benchmark::benchmark)
target_compile_definitions(codec_bench PRIVATE RR_REAL_DATA="${RR_REAL_DATA}")
