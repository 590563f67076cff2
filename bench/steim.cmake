# Steim frames decoded and coded: ours (formats/steim.h) beside libmseed's.
add_executable(steim_bench ${CMAKE_CURRENT_LIST_DIR}/steim_bench.cpp)
target_link_libraries(steim_bench PRIVATE rr_formats rr_realdata benchmark::benchmark)
target_compile_definitions(steim_bench PRIVATE RR_REAL_DATA="${RR_REAL_DATA}")
