# The scripted game client: the network tests drive it, and the server benchmark runs 64 of them, so
# either the tests or the benchmarks may be the first to define it.
if(NOT TARGET scripted_client)
    add_executable(scripted_client ${CMAKE_CURRENT_LIST_DIR}/scripted_client.cpp)
    target_link_libraries(scripted_client PRIVATE net framework common)
    target_include_directories(scripted_client PRIVATE ${CMAKE_SOURCE_DIR}/src)
endif()
