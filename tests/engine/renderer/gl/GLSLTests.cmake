# The GLSL tests that draw use the GL test support's private X server.
foreach(test renderer_GLSLProgramsTest renderer_GLSLStartupTest)
    if(TEST ${test})
        target_link_libraries(${test} PRIVATE gl_test_support)
        set_tests_properties(${test} PROPERTIES LABELS "gl;renderer")
    endif()
endforeach()
# The engine started on a private X server; without the cache each start builds every program.
foreach(test renderer_GLSLEngineTest renderer_ProgramCacheEngineTest)
    if(TEST ${test})
        set_tests_properties(${test} PROPERTIES LABELS "gl;process;renderer")
    endif()
endforeach()
# These build every permutation on llvmpipe under the sanitizers; a loaded machine slows that several times.
foreach(test renderer_GLSLProgramsTest renderer_ProgramCacheEngineTest renderer_ParallelProgramBuildGLTest)
    if(TEST ${test})
        set_tests_properties(${test} PROPERTIES TIMEOUT 900)
    endif()
endforeach()
