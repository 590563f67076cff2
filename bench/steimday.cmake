# rurerorov-steimday-bench: a channel-day read by the store from Steim-2 in
# place against the same day as plain int32, whole and in the server's
# slices, on the day files of an archive rurerorov-archive-bench kept.
add_executable(rurerorov-steimday-bench ${CMAKE_CURRENT_LIST_DIR}/steimday_bench.cpp)
target_link_libraries(rurerorov-steimday-bench PRIVATE rr_server rr_store)
