# rurerorov-e2e: the client side of bench/e2e.sh (built with the project so it cannot rot).
add_executable(rurerorov-e2e ${CMAKE_CURRENT_LIST_DIR}/e2e_main.cpp)
target_link_libraries(rurerorov-e2e PRIVATE rr_client rr_replay)
