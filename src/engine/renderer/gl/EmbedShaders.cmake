# Turns the .glsl files of shaders/ listed below into one generated source holding the built-in shader
# table. Included by the renderer's CMakeLists after the renderer target exists; the script mode at the
# top runs at build time, so editing a .glsl file rebuilds the table.
if(CMAKE_SCRIPT_MODE_FILE)
    # SHADER_NAMES: the file names, separated by ":".
    string(REPLACE ":" ";" glsl_names "${SHADER_NAMES}")
    list(TRANSFORM glsl_names PREPEND ${SHADER_DIR}/ OUTPUT_VARIABLE glsl_files)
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

set(vessar_glsl_names
    blurX_fp.glsl blurX_vp.glsl blurY_fp.glsl blurY_vp.glsl cameraEffects_fp.glsl cameraEffects_vp.glsl
    clearSurfaces_cp.glsl common_cp.glsl computeLight_fp.glsl contrast_fp.glsl contrast_vp.glsl cull_cp.glsl
    debugShadowMap_fp.glsl debugShadowMap_vp.glsl deformVertexes_vp.glsl depthReduction_cp.glsl
    depthtile1_fp.glsl depthtile1_vp.glsl depthtile2_fp.glsl depthtile2_vp.glsl dispersion_C_fp.glsl
    dispersion_C_vp.glsl fogBrume3_fp.glsl fogBrume3_vp.glsl fogGlobal_fp.glsl fogGlobal_vp.glsl
    forwardLighting_fp.glsl forwardLighting_vp.glsl fxaa3_11_fp.glsl fxaa_fp.glsl fxaa_vp.glsl
    generic_fp.glsl generic_vp.glsl heatHaze_fp.glsl heatHaze_vp.glsl lightMapping_fp.glsl
    lightMapping_vp.glsl lighttile_fp.glsl lighttile_vp.glsl liquid_fp.glsl liquid_vp.glsl material_fp.glsl
    material_vp.glsl motionblur_fp.glsl motionblur_vp.glsl portal_fp.glsl portal_vp.glsl
    processSurfaces_cp.glsl reflection_CB_fp.glsl reflection_CB_vp.glsl refraction_C_fp.glsl
    refraction_C_vp.glsl reliefMapping_fp.glsl screen_fp.glsl screen_vp.glsl shadowFill_fp.glsl
    shadowFill_vp.glsl skybox_fp.glsl skybox_vp.glsl ssao_fp.glsl ssao_vp.glsl vertexAnimation_vp.glsl
    vertexSimple_vp.glsl vertexSkinning_vp.glsl)
list(TRANSFORM vessar_glsl_names PREPEND ${CMAKE_CURRENT_LIST_DIR}/shaders/ OUTPUT_VARIABLE vessar_glsl_files)
set(vessar_glsl_table ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedShaderTable.cpp)
# The list is part of the command, so removing a file also rebuilds the table.
string(JOIN ":" vessar_glsl_joined ${vessar_glsl_names})
add_custom_command(OUTPUT ${vessar_glsl_table}
    COMMAND ${CMAKE_COMMAND} -DSHADER_DIR=${CMAKE_CURRENT_LIST_DIR}/shaders -DOUTPUT=${vessar_glsl_table}
            -DSHADER_NAMES=${vessar_glsl_joined}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${vessar_glsl_files} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Embedding the GLSL sources")
target_sources(renderer PRIVATE ${vessar_glsl_table})
