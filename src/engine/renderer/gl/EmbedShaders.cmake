# Turns every .glsl file of shaders/ into one generated source holding the built-in shader table.
# Included by the renderer's CMakeLists after the renderer target exists; the script mode at the
# bottom runs at build time, so editing a .glsl file rebuilds the table.
if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB glsl_files ${SHADER_DIR}/*.glsl)
    list(SORT glsl_files)
    set(body "// Generated from src/engine/renderer/gl/shaders; do not edit.\n#include \"renderer/gl/EmbeddedShaders.h\"\n\nnamespace GLSL {\nnamespace {\n")
    set(entries "")
    set(index 0)
    foreach(file IN LISTS glsl_files)
        get_filename_component(name ${file} NAME)
        file(READ ${file} hex HEX)
        string(LENGTH "${hex}" hexLength)
        math(EXPR size "${hexLength} / 2")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(APPEND body "const char text${index}[] = {${bytes}0};\n")
        string(APPEND entries "        {\"${name}\", std::string_view(text${index}, ${size})},\n")
        math(EXPR index "${index} + 1")
    endforeach()
    string(APPEND body "} // namespace\n\nconst std::vector<EmbeddedShader>& EmbeddedShaderList() {\n    static const std::vector<EmbeddedShader> list = {\n${entries}    };\n    return list;\n}\n\n} // namespace GLSL\n")
    file(WRITE ${OUTPUT}.new "${body}")
    file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
    file(REMOVE ${OUTPUT}.new)
    return()
endif()

file(GLOB vessar_glsl_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shaders/*.glsl)
set(vessar_glsl_table ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedShaderTable.cpp)
# The digest of the file list is part of the command, so removing a file also rebuilds the table.
string(MD5 vessar_glsl_list "${vessar_glsl_files}")
add_custom_command(OUTPUT ${vessar_glsl_table}
    COMMAND ${CMAKE_COMMAND} -DSHADER_DIR=${CMAKE_CURRENT_LIST_DIR}/shaders -DOUTPUT=${vessar_glsl_table}
            -DSHADER_LIST=${vessar_glsl_list}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${vessar_glsl_files} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Embedding the GLSL sources")
target_sources(renderer PRIVATE ${vessar_glsl_table})
