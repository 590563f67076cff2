# rurerorov-soak: the client side of bench/soak.sh (built with the project so it cannot rot).
add_executable(rurerorov-soak ${CMAKE_CURRENT_LIST_DIR}/soak_main.cpp ${CMAKE_CURRENT_LIST_DIR}/soak_siege.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/soak_http.cpp)
target_link_libraries(rurerorov-soak PRIVATE rr_client Threads::Threads)
