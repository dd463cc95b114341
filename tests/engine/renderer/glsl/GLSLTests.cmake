# The GLSL tests that draw use the GL test support's private X server.
foreach(test renderer_GLSLProgramsTest renderer_GLSLStartupTest)
    if(TEST ${test})
        target_link_libraries(${test} PRIVATE gl_test_support)
        set_tests_properties(${test} PROPERTIES LABELS "gl;renderer")
    endif()
endforeach()
