# Shared build settings and helpers for the subsystem folders.

add_compile_options(-Wall -Wextra)
if(VESSAR_WERROR)
    add_compile_options(-Werror)
endif()

# Stricter warnings for the targets of the calling folder (and its subfolders) defined after the call.
function(vessar_strict_warnings)
    set(options -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor)
    # clang's -Wconversion also takes in sign changes, which gcc's C++ -Wconversion leaves to
    # -Wsign-conversion: both compilers check the same set.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        list(APPEND options -Wno-sign-conversion)
    endif()
    add_compile_options(${options})
endfunction()

if(VESSAR_SANITIZE OR VESSAR_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # Line tables are all the sanitizers' reports need; full debug information makes every statically
    # linked test program several times larger.
    add_compile_options(-g1)
    # Position-independent sanitized programs carry millions of load-time relocations (a third of each file).
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VESSAR_TSAN)
    if(VESSAR_SANITIZE OR VESSAR_FUZZ)
        message(FATAL_ERROR "VESSAR_TSAN cannot be combined with VESSAR_SANITIZE or VESSAR_FUZZ")
    endif()
    add_compile_options(-fsanitize=thread -g1)
    add_link_options(-fsanitize=thread)
endif()
if(VESSAR_FUZZ)
    # Every object is instrumented for coverage; only the fuzz targets link the fuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Sanitized programs are large, and each test program would carry its own copy of every engine library
# it links: shared libraries keep one copy on disk (build/lib), where static ones took tens of gigabytes.
if(VESSAR_SANITIZE OR VESSAR_FUZZ OR VESSAR_TSAN)
    set(VESSAR_LIBRARY_KIND SHARED)
    # As with static libraries, a program needs only the symbols it reaches: a hook such as IPC::Fail
    # is defined by the engine or by a module, and a test that never fails a channel provides neither.
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--allow-shlib-undefined>)
else()
    set(VESSAR_LIBRARY_KIND STATIC)
endif()

# vessar_library(NAME SOURCES... [REGISTERING sources...] [DEPS libs...])
# REGISTERING sources hold objects that only register themselves (console commands): nothing refers to
# them, so a static library would leave them out of a program. They are built once and linked into every
# program that links the library.
function(vessar_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;REGISTERING;DEPS" ${ARGN})
    add_library(${name} ${VESSAR_LIBRARY_KIND} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/engine)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_REGISTERING)
        add_library(${name}_registering OBJECT ${ARG_REGISTERING})
        target_include_directories(${name}_registering PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/engine)
        target_link_libraries(${name}_registering PRIVATE ${ARG_DEPS})
        target_link_libraries(${name} INTERFACE
            $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:${name}_registering>>)
        add_dependencies(${name} ${name}_registering)
    endif()
endfunction()

# Tests, benchmarks and fuzz targets: see tests/CMakeLists.txt, bench/ and fuzz/.
