# The GL tests of the GLSL programs start their own Xvfb server.
if(TEST renderer_GLSLProgramsTest)
    set_tests_properties(renderer_GLSLProgramsTest PROPERTIES LABELS "gl;renderer"
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
endif()
