# The GLSL tests that draw use the GL test support's private X server.
if(TEST renderer_GLSLProgramsTest)
    target_link_libraries(renderer_GLSLProgramsTest PRIVATE gl_test_support)
    set_tests_properties(renderer_GLSLProgramsTest PROPERTIES LABELS "gl;renderer")
endif()
