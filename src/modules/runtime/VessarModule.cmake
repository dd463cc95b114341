# Included by each module folder (folders are added in name order, so the function must not
# depend on this folder having been added first).
include_guard(GLOBAL)

# vessar_module(NAME SOURCES...): builds NAME-native-exe, NAME-native-dll.so and NAME-armhf.nexe
# into bin/ and records their SHA-256 for the loader's allow-list.
function(vessar_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    set(runtime_dir ${CMAKE_SOURCE_DIR}/src/modules/runtime)

    add_executable(${name}-native-exe ${ARG_SOURCES} ${runtime_dir}/ExeMain.cpp)
    target_link_libraries(${name}-native-exe PRIVATE module_runtime)

    add_library(${name}-native-dll MODULE ${ARG_SOURCES} ${runtime_dir}/DllMain.cpp)
    set_target_properties(${name}-native-dll PROPERTIES PREFIX "" SUFFIX ".so"
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${name}-native-dll PRIVATE module_runtime)
    target_link_options(${name}-native-dll PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)

    # Our stand-in for a Native Client module: a native program the stand-in loader runs.
    add_executable(${name}-armhf.nexe ${ARG_SOURCES} ${runtime_dir}/ExeMain.cpp)
    set_target_properties(${name}-armhf.nexe PROPERTIES SUFFIX "")
    target_link_libraries(${name}-armhf.nexe PRIVATE module_runtime)

    # The stand-in loader runs only the files on this list (tools/nacl_loader).
    set_property(GLOBAL APPEND PROPERTY VESSAR_NEXE_TARGETS ${name}-armhf.nexe)
endfunction()
