# rurerorov-formats-bench: miniSEED bytes per sample beside the wire code,
# and CMseedOut's packing rate, on the shared real recordings.
add_executable(rurerorov-formats-bench ${CMAKE_CURRENT_LIST_DIR}/formats_bench.cpp)
target_link_libraries(rurerorov-formats-bench PRIVATE rr_formats rr_mkdemo rr_protocol rr_realdata)
target_compile_definitions(rurerorov-formats-bench PRIVATE RR_REAL_DATA="${RR_REAL_DATA}")
