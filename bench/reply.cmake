# reply_bench: one channel-day of waveform packets sent over loopback TCP,
# each frame in a send of its own against frames gathered in the reply buffer.
add_executable(reply_bench ${CMAKE_CURRENT_LIST_DIR}/reply_bench.cpp)
target_link_libraries(reply_bench PRIVATE rr_server benchmark::benchmark Threads::Threads)
