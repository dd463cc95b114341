/*
 * Defines the renderer's GL programs, the rules for which of them get built, and the global
 * pointers through which they are reached. GLSL_CreateProgramSet walks the manager's features and
 * settings and calls LoadShader for each program they ask for; the pointer of a program that is
 * not asked for stays null. Each constructor ties its uniforms, deform stage and compile macros to
 * the new shader object, and the SetSamplerUnits methods fix which texture unit each sampler of a
 * permutation reads. The culling program has a shorter life than the rest:
 * GLSL_CreateWorldPrograms replaces it for each world. GLSL_ClearProgramPointers resets the
 * globals, which do not own what they point to.
 */
#include "renderer/gl/gl_shader_programs.h"

#include <algorithm>
#include <initializer_list>

#include <GL/glew.h>

#include "common/Sprintf.h"
#include "renderer/gl/GL.h"

// These globals are plain, non-owning pointers: the manager's programList holds the unique_ptr
// that destroys a program. A null value means the program was not loaded under the current
// features and settings, so code that uses an optional program has to be gated by the same
// condition as its LoadShader call. A pointer added here also needs a line in
// GLSL_ClearProgramPointers, or it keeps its old address after the others have been reset.
GLShader_generic* gl_genericShader = nullptr;
GLShader_generic2D* gl_generic2DShader = nullptr;
GLShader_lightMapping* gl_lightMappingShader = nullptr;
GLShader_lightMappingWithoutLights* gl_lightMappingWithoutLightsShader = nullptr;
GLShader_reflection* gl_reflectionShader = nullptr;
GLShader_skybox* gl_skyboxShader = nullptr;
GLShader_fogBrume3* gl_fogBrume3Shader = nullptr;
GLShader_liquid* gl_liquidShader = nullptr;
GLShader_heatHaze* gl_heatHazeShader = nullptr;
GLShader_screen* gl_screenShader = nullptr;
GLShader_portal* gl_portalShader = nullptr;
GLShader_genericMaterial* gl_genericShaderMaterial = nullptr;
GLShader_lightMappingMaterial* gl_lightMappingShaderMaterial = nullptr;
GLShader_reflectionMaterial* gl_reflectionShaderMaterial = nullptr;
GLShader_skyboxMaterial* gl_skyboxShaderMaterial = nullptr;
GLShader_fogBrume3Material* gl_fogBrume3ShaderMaterial = nullptr;
GLShader_heatHazeMaterial* gl_heatHazeShaderMaterial = nullptr;
GLShader_screenMaterial* gl_screenShaderMaterial = nullptr;
GLShader_liquidMaterial* gl_liquidShaderMaterial = nullptr;
GLShader_cull* gl_cullShader = nullptr;
GLShader_clearSurfaces* gl_clearSurfacesShader = nullptr;
GLShader_processSurfaces* gl_processSurfacesShader = nullptr;
GLShader_depthReduction* gl_depthReductionShader = nullptr;
GLShader_cameraEffects* gl_cameraEffectsShader = nullptr;
GLShader_cameraLightFactor* gl_cameraLightFactorShader = nullptr;
GLShader_fxaa* gl_fxaaShader = nullptr;
GLShader_fogGlobal* gl_fogGlobalShader = nullptr;
GLShader_blurX* gl_blurXShader = nullptr;
GLShader_blurY* gl_blurYShader = nullptr;
GLShader_contrast* gl_contrastShader = nullptr;
GLShader_motionblur* gl_motionblurShader = nullptr;
GLShader_ssao* gl_ssaoShader = nullptr;
GLShader_depthtile1* gl_depthtile1Shader = nullptr;
GLShader_depthtile2* gl_depthtile2Shader = nullptr;
GLShader_lighttile* gl_lighttileShader = nullptr;
GLShader_debugShadowMap* gl_debugShadowMapShader = nullptr;
GLShader_shadowFill* gl_shadowFillShader = nullptr;
GLShader_forwardLighting_omniXYZ* gl_forwardLightingShader_omniXYZ = nullptr;
GLShader_forwardLighting_projXYZ* gl_forwardLightingShader_projXYZ = nullptr;
GLShader_forwardLighting_directionalSun* gl_forwardLightingShader_directionalSun = nullptr;

namespace {

// Pairs a sampler uniform's name in the GLSL source with the index of the texture unit it reads.
// The index is the plain number n, not the enum GL_TEXTURE0 + n, because that is what glUniform1i
// expects for a sampler.
struct SamplerUnit {
    const char* name;
    int unit;
};

// A sampler the program does not contain has location -1, which GL ignores.
void SetUnits(const GLPermutation& permutation, std::initializer_list<SamplerUnit> units) {
    // The location is looked up in permutation.program, but glUniform1i writes to whichever
    // program is current. The permutation's program must therefore be linked and in use before
    // this runs; otherwise the units land in another program or raise a GL error. The values are
    // program state, so they last across later binds until the program is linked again.
    for (const SamplerUnit& sampler : units) glUniform1i(glGetUniformLocation(permutation.program, sampler.name), sampler.unit);
}

// Shared by the plain and the material liquid programs, so one change here moves the units of
// both. The list can be a namespace-scope constant because its backing array then has static
// lifetime; an initializer_list held in a longer-lived object than its array would dangle.
constexpr std::initializer_list<SamplerUnit> liquidUnits = {{"u_CurrentMap", 0}, {"u_PortalMap", 1}, {"u_DepthMap", 2},
                                                          {"u_NormalMap", 3},  {"u_LightGrid1", 6}, {"u_LightGrid2", 7},
                                                          {"u_HeightMap", 15}};

// Shader-stage colour and alpha generator codes read by the modulation.
constexpr int CGEN_VERTEX = 5;
// The two "one minus" codes give a negative modulation factor in SetUniform_ColorModulate, where
// the plain vertex codes give a positive one. Colour and alpha codes are numbered separately, so a
// value of 5 or 6 has no effect when passed as alphaGen.
constexpr int CGEN_ONE_MINUS_VERTEX = 6;
constexpr int AGEN_VERTEX = 3;
constexpr int AGEN_ONE_MINUS_VERTEX = 4;

} // namespace

// Packs the kind of alpha test and its reference value into one float, so that a single uniform
// covers every case. The less-than tests give negative numbers, the greater-than tests give
// numbers from 0 to 1, and state bits without an alpha test give 1.5, which lies outside both
// ranges. The method reads no object state; all its inputs are arguments.
float u_AlphaThreshold::ThresholdFromStateBits(uint32_t stateBits, uint8_t entityAlpha, bool dpBlend) {
    switch (stateBits & GLS_ATEST_BITS) {
    // The dpBlend setting alters this case alone: the result falls from 1.0 to 0.5, the same value
    // that GLS_ATEST_GE_128 gives.
    case GLS_ATEST_GT_0: return dpBlend ? 0.5f : 1.0f;
    case GLS_ATEST_LT_128: return -1.5f;
    case GLS_ATEST_GE_128: return 0.5f;
    // Maps entity alpha 0..255 onto -2..-1, so the result stays negative for every input. For
    // example, entityAlpha 51 gives 0.2 - 2 = -1.8. The fixed -1.5 of GLS_ATEST_LT_128 is the
    // midpoint of this range.
    case GLS_ATEST_LT_ENT: return entityAlpha / 255.0f - 2.0f;
    // Maps entity alpha 0..255 onto 1..0, falling as the alpha rises. For example, entityAlpha 51
    // gives 1 - 0.2 = 0.8, and entityAlpha 0 gives 1.0, the same as GLS_ATEST_GT_0 without
    // dpBlend.
    case GLS_ATEST_GT_ENT: return 1.0f - entityAlpha / 255.0f;
    default: return 1.5f;
    }
}

// Reads dpBlend from the manager at the time of the call, so a changed setting takes effect the
// next time the threshold is set and not before. The entityAlpha argument matters just for the two
// entity tests.
void u_AlphaThreshold::SetFromStateBits(uint32_t stateBits, uint8_t entityAlpha) {
    SetValue(ThresholdFromStateBits(stateBits, entityAlpha, shader->manager->settings.dpBlend));
}

// Turns the stage's colour and alpha generators into four signed factors, red, green and blue
// sharing one: +1 for the vertex value, -1 for one minus the vertex value, 0 when vertex colour
// plays no part. It also updates the shader's required attributes to match. For example, colorGen
// 6 with alphaGen 3 gives {-1, -1, -1, 1} and requires ATTR_COLOR, while codes outside the four
// known ones give all zeros and drop it.
void u_ColorModulate::SetUniform_ColorModulate(int colorGen, int alphaGen) {
    // The test comes first so that the string is not formatted on each call while logging is off.
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- u_ColorModulate::SetUniform_ColorModulate( program = %s, colorGen = %d, alphaGen = %d ) ---\n",
                                      shader->name, colorGen, alphaGen).c_str());
    }
    float value[4] = {0, 0, 0, 0};
    bool vertexColor = false;
    if (colorGen == CGEN_VERTEX || colorGen == CGEN_ONE_MINUS_VERTEX) {
        float sign = colorGen == CGEN_VERTEX ? 1.0f : -1.0f;
        value[0] = value[1] = value[2] = sign;
        vertexColor = true;
    }
    if (alphaGen == AGEN_VERTEX) value[3] = 1.0f;
    else if (alphaGen == AGEN_ONE_MINUS_VERTEX) value[3] = -1.0f;
    // Alpha alone can need the vertex colour. With colorGen 0 and alphaGen 3 the factors are {0,
    // 0, 0, 1}, and without this line ATTR_COLOR would be cleared although the alpha factor refers
    // to that attribute.
    if (!vertexColor && value[3] != 0) vertexColor = true;
    // requiredAttribBits belongs to the shader object and outlives this call, so both outcomes
    // have to be written. If the bit were not cleared in the else branch, one stage with vertex
    // colour would leave the requirement set for later stages drawn with the same shader. Code
    // that reads the bits has to run after this call.
    if (vertexColor) shader->requiredAttribBits |= ATTR_COLOR;
    else shader->requiredAttribBits &= ~ATTR_COLOR;
    SetValue(value);
}

// The first string names the program and the second names the source it is built from; here they
// are the same. Each listed uniform and macro receives this while the shader is still being
// constructed, which ties it to this shader. C++ initializes bases and members in the order the
// class declares them, so reordering this list alone changes nothing.
GLShader_generic::GLShader_generic(GLShaderManager* manager_)
    : GLShader("generic", "generic", manager_), u_ColorMap(this), u_DepthMap(this), u_TextureMatrix(this), u_ViewOrigin(this),
      u_ViewUp(this), u_AlphaThreshold(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this),
      u_InverseLightFactor(this), u_ColorModulate(this), u_Color(this), u_Bones(this), u_VertexInterpolation(this),
      u_DepthScale(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_TCGEN_ENVIRONMENT(this),
      GLCompileMacro_USE_TCGEN_LIGHTMAP(this), GLCompileMacro_USE_DEPTH_FADE(this) {}
// Code that draws with this program has to bind the colour image to unit 0 and the depth image to
// unit 1. The numbers are a contract with that code, so a change here needs the same change
// wherever the textures are bound.
void GLShader_generic::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}, {"u_DepthMap", 1}}); }

// Built from the same "generic" source as GLShader_generic but with a smaller set of inputs: no
// bones, vertex interpolation, view vectors, skinning, animation or texture coordinate generation
// macros. Edits to that source have to work with both sets. The own name keeps the two programs
// apart.
GLShader_generic2D::GLShader_generic2D(GLShaderManager* manager_)
    : GLShader("generic2D", "generic", manager_), u_ColorMap(this), u_DepthMap(this), u_TextureMatrix(this),
      u_AlphaThreshold(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_ColorModulate(this), u_Color(this),
      u_DepthScale(this), GLDeformStage(this), GLCompileMacro_USE_DEPTH_FADE(this) {}
void GLShader_generic2D::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}, {"u_DepthMap", 1}}); }

// The name is a parameter because a second program reuses this constructor under another name.
// That is also why sourceName is set in the body: without it, the source would follow the name,
// and the variant would not share the "lightMapping" source. The string is taken by value and
// moved, so name_ is empty or unspecified afterwards and must not be read in the body.
GLShader_lightMapping::GLShader_lightMapping(std::string name_, GLShaderManager* manager_)
    : GLShader(std::move(name_), ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT | ATTR_COLOR, true, true, false, manager_),
      u_DiffuseMap(this), u_NormalMap(this), u_HeightMap(this), u_MaterialMap(this), u_LightMap(this), u_DeluxeMap(this),
      u_GlowMap(this), u_EnvironmentMap0(this), u_EnvironmentMap1(this), u_LightGrid1(this), u_LightGrid2(this),
      u_LightTiles(this), u_TextureMatrix(this), u_SpecularExponent(this), u_ColorModulate(this), u_Color(this),
      u_AlphaThreshold(this), u_ViewOrigin(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this),
      u_InverseLightFactor(this), u_Bones(this), u_VertexInterpolation(this), u_ReliefDepthScale(this),
      u_ReliefOffsetBias(this), u_NormalScale(this), u_EnvironmentInterpolation(this), u_LightGridOrigin(this),
      u_LightGridScale(this), u_numLights(this), u_Lights(this), GLDeformStage(this), GLCompileMacro_USE_BSP_SURFACE(this),
      GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_DELUXE_MAPPING(this), GLCompileMacro_USE_GRID_LIGHTING(this),
      GLCompileMacro_USE_GRID_DELUXE_MAPPING(this), GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this),
      GLCompileMacro_USE_RELIEF_MAPPING(this), GLCompileMacro_USE_REFLECTIVE_SPECULAR(this),
      GLCompileMacro_USE_PHYSICAL_MAPPING(this) {
    // Also the source of the program without dynamic lights.
    sourceName = "lightMapping";
}
void GLShader_lightMapping::SetSamplerUnits(GLPermutation& p) {
    // Units 4 and 5 are each given to two samplers: u_LightMap and u_LightGrid1 share 4,
    // u_DeluxeMap and u_LightGrid2 share 5. Whatever is bound there is what both samplers of a
    // pair would read. GL rejects a draw in which two active samplers of different types point at
    // one unit, so a permutation must not have both samplers of a pair active unless their types
    // agree.
    SetUnits(p, {{"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 2}, {"u_MaterialMap", 3}, {"u_LightMap", 4},
                 {"u_LightGrid1", 4}, {"u_DeluxeMap", 5}, {"u_LightGrid2", 5}, {"u_GlowMap", 6}, {"u_EnvironmentMap0", 7},
                 {"u_EnvironmentMap1", 8}, {"u_LightTiles", 9}});
    // u_Lights needs a texture unit just where uniform buffers are unavailable, since the lights
    // are then read through a sampler. It takes 10, the first unit after 0..9 used above. With
    // uniform buffers there is no sampler to point anywhere, so the call is skipped.
    if (!manager->features.uniformBufferObjectAvailable) SetUnits(p, {{"u_Lights", 10}});
}

// The program's name and its source differ here: "reflection" is built from "reflection_CB".
// GLShader_reflectionMaterial has to name the same source, so renaming it means changing both
// constructors.
GLShader_reflection::GLShader_reflection(GLShaderManager* manager_)
    : GLShader("reflection", "reflection_CB", manager_), u_ColorMapCube(this), u_NormalMap(this), u_HeightMap(this),
      u_TextureMatrix(this), u_ViewOrigin(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_Bones(this),
      u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this), u_VertexInterpolation(this),
      u_CameraPosition(this), u_InverseLightFactor(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this),
      GLCompileMacro_USE_RELIEF_MAPPING(this) {}
void GLShader_reflection::SetSamplerUnits(GLPermutation& p) {
    // The height map sits on unit 15, as in the liquid, heat haze and forward lighting programs,
    // and not on unit 2 as in light mapping. A surface drawn with several of these programs needs
    // its height map bound to the unit that the current program reads.
    SetUnits(p, {{"u_ColorMapCube", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 15}});
}

// This overload takes a name but no separate source, so the source goes by the program's name.
// Positions are the sole vertex attribute asked for; there are no texture coordinates among the
// inputs.
GLShader_skybox::GLShader_skybox(GLShaderManager* manager_)
    : GLShader("skybox", ATTR_POSITION, true, true, false, manager_), u_ColorMapCube(this), u_CloudMap(this),
      u_TextureMatrix(this), u_ViewOrigin(this), u_CloudHeight(this), u_UseCloudMap(this), u_AlphaThreshold(this),
      u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_InverseLightFactor(this) {}
void GLShader_skybox::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMapCube", 0}, {"u_CloudMap", 1}}); }

// Asks for positions and qtangents but no texture coordinates. u_ColorMap is nevertheless sampled
// from unit 0, so its coordinates have to come from something other than a texture coordinate
// attribute; the fog distance, depth and eye uniforms are the other inputs.
GLShader_fogBrume3::GLShader_fogBrume3(GLShaderManager* manager_)
    : GLShader("fogBrume3", ATTR_POSITION | ATTR_QTANGENT, true, true, false, manager_), u_ColorMap(this), u_ModelMatrix(this),
      u_ModelViewProjectionMatrix(this), u_InverseLightFactor(this), u_Color(this), u_Bones(this),
      u_VertexInterpolation(this), u_FogDistanceVector(this), u_FogDepthVector(this), u_FogEyeT(this), GLDeformStage(this),
      GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this) {}
void GLShader_fogBrume3::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}}); }

// Has no deform stage and no skinning or animation macros, so unlike the generic or heat haze
// programs it offers no permutation for animated models.
GLShader_liquid::GLShader_liquid(GLShaderManager* manager_)
    : GLShader("liquid", "liquid", manager_), u_CurrentMap(this), u_DepthMap(this), u_NormalMap(this), u_PortalMap(this),
      u_LightGrid1(this), u_LightGrid2(this), u_HeightMap(this), u_TextureMatrix(this), u_ViewOrigin(this),
      u_RefractionIndex(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_UnprojectMatrix(this),
      u_FresnelPower(this), u_FresnelScale(this), u_FresnelBias(this), u_ReliefDepthScale(this), u_ReliefOffsetBias(this),
      u_NormalScale(this), u_FogDensity(this), u_FogColor(this), u_SpecularExponent(this), u_LightGridOrigin(this),
      u_LightGridScale(this), GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this) {}
void GLShader_liquid::SetSamplerUnits(GLPermutation& p) { SetUnits(p, liquidUnits); }

// Takes the transposed model-view and projection matrices as separate uniforms beside the combined
// matrix, so all three have to be set from the same view; updating just the combined one would
// leave the other two describing an earlier draw.
GLShader_heatHaze::GLShader_heatHaze(GLShaderManager* manager_)
    : GLShader("heatHaze", "heatHaze", manager_), u_CurrentMap(this), u_NormalMap(this), u_HeightMap(this),
      u_TextureMatrix(this), u_ViewOrigin(this), u_ViewUp(this), u_DeformMagnitude(this), u_ModelMatrix(this),
      u_ModelViewProjectionMatrix(this), u_ModelViewMatrixTranspose(this), u_ProjectionMatrixTranspose(this),
      u_ColorModulate(this), u_Color(this), u_Bones(this), u_NormalScale(this), u_VertexInterpolation(this),
      GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this) {}
void GLShader_heatHaze::SetSamplerUnits(GLPermutation& p) {
    // The normal map is on unit 0 and the current image on unit 1, whereas the liquid program
    // reads the current image from 0 and the normal map from 3. Binding code cannot be copied
    // between the two without changing the units.
    SetUnits(p, {{"u_NormalMap", 0}, {"u_CurrentMap", 1}, {"u_HeightMap", 15}});
}

GLShader_screen::GLShader_screen(GLShaderManager* manager_)
    : GLShader("screen", ATTR_POSITION, true, true, false, manager_), u_CurrentMap(this), u_ModelViewProjectionMatrix(this) {}
void GLShader_screen::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_CurrentMap", 0}}); }

// Has both the model-view matrix and the combined matrix as uniforms, and the two must be set
// together for each portal drawn.
GLShader_portal::GLShader_portal(GLShaderManager* manager_)
    : GLShader("portal", ATTR_POSITION, true, true, false, manager_), u_CurrentMap(this), u_ModelViewMatrix(this),
      u_ModelViewProjectionMatrix(this), u_InversePortalRange(this) {}
void GLShader_portal::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_CurrentMap", 0}}); }

// The material variants share the sources of their ordinary programs.
namespace {
// The base attribute set for most material variants. Vertex colour is left out, and the light
// mapping variant adds it itself; the skybox, screen and fogBrume3 variants ask for less than this
// and spell out their own masks.
constexpr uint32_t ATTR_BASIC = ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT;

// Called from the body of each material constructor, after the GLShader base has been set up from
// the variant's own name. It then redirects the source to the ordinary program's and sets the
// material flag, so a finished object already carries both. A variant that left this out would
// look for a source under its own name, such as "genericMaterial".
void MakeMaterialProgram(GLShader& program, const char* sourceName) {
    program.sourceName = sourceName;
    program.isMaterialProgram = true;
}
} // namespace

// Compared with GLShader_generic it lacks the bones uniform and the skinning macro but keeps
// vertex animation, and it adds u_ShowTris and u_MaterialColour. Code that sets bones for the
// ordinary program has no counterpart here.
GLShader_genericMaterial::GLShader_genericMaterial(GLShaderManager* manager_)
    : GLShader("genericMaterial", ATTR_BASIC, true, true, false, manager_), u_ColorMap(this), u_DepthMap(this),
      u_TextureMatrix(this), u_ViewOrigin(this), u_ViewUp(this), u_AlphaThreshold(this), u_ModelMatrix(this),
      u_ModelViewProjectionMatrix(this), u_InverseLightFactor(this), u_ColorModulate(this), u_Color(this),
      u_VertexInterpolation(this), u_DepthScale(this), u_ShowTris(this), u_MaterialColour(this), GLDeformStage(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_TCGEN_ENVIRONMENT(this),
      GLCompileMacro_USE_TCGEN_LIGHTMAP(this), GLCompileMacro_USE_DEPTH_FADE(this) {
    MakeMaterialProgram(*this, "generic");
}
void GLShader_genericMaterial::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}, {"u_DepthMap", 1}}); }

// Lacks bones and skinning like the other variants of skinned programs, and gains u_ShowTris and
// u_MaterialColour. The remaining macros match the ordinary program's, so a macro added there for
// the shared source should be considered here too.
GLShader_lightMappingMaterial::GLShader_lightMappingMaterial(GLShaderManager* manager_)
    : GLShader("lightMappingMaterial", ATTR_BASIC | ATTR_COLOR, true, true, false, manager_), u_DiffuseMap(this),
      u_NormalMap(this), u_HeightMap(this), u_MaterialMap(this), u_LightMap(this), u_DeluxeMap(this), u_GlowMap(this),
      u_EnvironmentMap0(this), u_EnvironmentMap1(this), u_LightGrid1(this), u_LightGrid2(this), u_LightTiles(this),
      u_TextureMatrix(this), u_SpecularExponent(this), u_ColorModulate(this), u_Color(this), u_AlphaThreshold(this),
      u_ViewOrigin(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_InverseLightFactor(this),
      u_VertexInterpolation(this), u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this),
      u_EnvironmentInterpolation(this), u_LightGridOrigin(this), u_LightGridScale(this), u_numLights(this), u_Lights(this),
      u_ShowTris(this), u_MaterialColour(this), GLDeformStage(this), GLCompileMacro_USE_BSP_SURFACE(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_DELUXE_MAPPING(this),
      GLCompileMacro_USE_GRID_LIGHTING(this), GLCompileMacro_USE_GRID_DELUXE_MAPPING(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this),
      GLCompileMacro_USE_REFLECTIVE_SPECULAR(this), GLCompileMacro_USE_PHYSICAL_MAPPING(this) {
    MakeMaterialProgram(*this, "lightMapping");
}
void GLShader_lightMappingMaterial::SetSamplerUnits(GLPermutation& p) {
    SetUnits(p, {{"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 2}, {"u_MaterialMap", 3}, {"u_LightMap", 4},
                 {"u_DeluxeMap", 5}, {"u_GlowMap", 6}, {"u_EnvironmentMap0", 7}, {"u_EnvironmentMap1", 8},
                 {"u_LightTiles", 9}});
    // The same rule as in the ordinary light mapping program: unit 10 carries the lights where
    // uniform buffers are unavailable, so one binding of the light texture serves both.
    if (!manager->features.uniformBufferObjectAvailable) SetUnits(p, {{"u_Lights", 10}});
}

// Keeps the relief, height map and vertex animation macros of the ordinary reflection program and
// drops skinning. The string passed in the body must be "reflection_CB", since the ordinary
// program's name is not its source's name.
GLShader_reflectionMaterial::GLShader_reflectionMaterial(GLShaderManager* manager_)
    : GLShader("reflectionMaterial", ATTR_BASIC, true, true, false, manager_), u_ColorMapCube(this), u_NormalMap(this),
      u_HeightMap(this), u_TextureMatrix(this), u_ViewOrigin(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this),
      u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this), u_VertexInterpolation(this),
      u_CameraPosition(this), u_InverseLightFactor(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this) {
    MakeMaterialProgram(*this, "reflection_CB");
}
void GLShader_reflectionMaterial::SetSamplerUnits(GLPermutation& p) {
    SetUnits(p, {{"u_ColorMapCube", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 15}});
}

// Has the same uniforms and the same attribute mask as GLShader_skybox. The differences are the
// name and what MakeMaterialProgram sets, so a uniform added to one is likely to be needed in the
// other.
GLShader_skyboxMaterial::GLShader_skyboxMaterial(GLShaderManager* manager_)
    : GLShader("skyboxMaterial", ATTR_POSITION, true, true, false, manager_), u_ColorMapCube(this), u_CloudMap(this),
      u_TextureMatrix(this), u_ViewOrigin(this), u_CloudHeight(this), u_UseCloudMap(this), u_AlphaThreshold(this),
      u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_InverseLightFactor(this) {
    MakeMaterialProgram(*this, "skybox");
}
// The units equal those of the ordinary skybox program, so the cube map and cloud map can stay
// bound when drawing switches between the two.
void GLShader_skyboxMaterial::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMapCube", 0}, {"u_CloudMap", 1}}); }

// Matches GLShader_fogBrume3 apart from bones and skinning, and keeps the same reduced mask in
// place of ATTR_BASIC because the shared source gets no texture coordinates from the ordinary
// program either.
GLShader_fogBrume3Material::GLShader_fogBrume3Material(GLShaderManager* manager_)
    : GLShader("fogBrume3Material", ATTR_POSITION | ATTR_QTANGENT, true, true, false, manager_), u_ColorMap(this),
      u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_InverseLightFactor(this), u_Color(this),
      u_VertexInterpolation(this), u_FogDistanceVector(this), u_FogDepthVector(this), u_FogEyeT(this), GLDeformStage(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this) {
    MakeMaterialProgram(*this, "fogBrume3");
}
void GLShader_fogBrume3Material::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}}); }

// Drops bones and skinning but keeps the deform stage and vertex animation, so deforms still apply
// to surfaces drawn through this variant.
GLShader_heatHazeMaterial::GLShader_heatHazeMaterial(GLShaderManager* manager_)
    : GLShader("heatHazeMaterial", ATTR_BASIC, true, true, false, manager_), u_CurrentMap(this), u_NormalMap(this),
      u_HeightMap(this), u_TextureMatrix(this), u_ViewOrigin(this), u_ViewUp(this), u_DeformMagnitude(this),
      u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_ModelViewMatrixTranspose(this),
      u_ProjectionMatrixTranspose(this), u_ColorModulate(this), u_Color(this), u_NormalScale(this),
      u_VertexInterpolation(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_ANIMATION(this) {
    MakeMaterialProgram(*this, "heatHaze");
}
void GLShader_heatHazeMaterial::SetSamplerUnits(GLPermutation& p) {
    SetUnits(p, {{"u_NormalMap", 0}, {"u_CurrentMap", 1}, {"u_HeightMap", 15}});
}

GLShader_screenMaterial::GLShader_screenMaterial(GLShaderManager* manager_)
    : GLShader("screenMaterial", ATTR_POSITION, true, true, false, manager_), u_CurrentMap(this),
      u_ModelViewProjectionMatrix(this) {
    MakeMaterialProgram(*this, "screen");
}
void GLShader_screenMaterial::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_CurrentMap", 0}}); }

// Like the plain liquid program, it has no deform stage and no vertex animation macro, so it
// offers just the height map and relief mapping permutations.
GLShader_liquidMaterial::GLShader_liquidMaterial(GLShaderManager* manager_)
    : GLShader("liquidMaterial", ATTR_BASIC, true, true, false, manager_), u_CurrentMap(this), u_DepthMap(this),
      u_NormalMap(this), u_PortalMap(this), u_LightGrid1(this), u_LightGrid2(this), u_HeightMap(this), u_TextureMatrix(this),
      u_ViewOrigin(this), u_RefractionIndex(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this),
      u_UnprojectMatrix(this), u_FresnelPower(this), u_FresnelScale(this), u_FresnelBias(this), u_ReliefDepthScale(this),
      u_ReliefOffsetBias(this), u_NormalScale(this), u_FogDensity(this), u_FogColor(this), u_LightTiles(this),
      u_SpecularExponent(this), u_LightGridOrigin(this), u_LightGridScale(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this) {
    MakeMaterialProgram(*this, "liquid");
}
// The same units as the plain liquid program.
void GLShader_liquidMaterial::SetSamplerUnits(GLPermutation& p) { SetUnits(p, liquidUnits); }

// The three flags are the reverse of those passed by the drawing programs above: false, false,
// true. The same pattern marks the clearing, surface processing and depth reduction programs. This
// program is reached through gl_cullShader, which GLSL_CreateWorldPrograms replaces, so a copy of
// that pointer must not be kept across a world load.
GLShader_cull::GLShader_cull(GLShaderManager* manager_)
    : GLShader("cull", ATTR_POSITION, false, false, true, manager_), u_Frame(this), u_ViewID(this), u_TotalDrawSurfs(this),
      u_SurfaceCommandsOffset(this), u_Frustum(this), u_UseFrustumCulling(this), u_UseOcclusionCulling(this),
      u_CameraPosition(this), u_ModelViewMatrix(this), u_FirstPortalGroup(this), u_TotalPortals(this), u_ViewWidth(this),
      u_ViewHeight(this), u_P00(this), u_P11(this) {}

GLShader_clearSurfaces::GLShader_clearSurfaces(GLShaderManager* manager_)
    : GLShader("clearSurfaces", ATTR_POSITION, false, false, true, manager_), u_Frame(this) {}

GLShader_processSurfaces::GLShader_processSurfaces(GLShaderManager* manager_)
    : GLShader("processSurfaces", ATTR_POSITION, false, false, true, manager_), u_Frame(this), u_ViewID(this),
      u_SurfaceCommandsOffset(this) {}

GLShader_depthReduction::GLShader_depthReduction(GLShaderManager* manager_)
    : GLShader("depthReduction", ATTR_POSITION, false, false, true, manager_), u_ViewWidth(this), u_ViewHeight(this),
      u_InitialDepthLevel(this) {}
// The sampler is called depthTextureInitial, without the u_ prefix used elsewhere, and the string
// has to match the GLSL name exactly. A mismatch gives location -1 and is silently ignored,
// leaving the sampler at its default unit, which is also 0.
void GLShader_depthReduction::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"depthTextureInitial", 0}}); }

// Can be called with or without an earlier culling program. GLSL_CreateProgramSet calls it when a
// world is already loaded; if none is, the culling program does not exist until this is called for
// a world. Where the material system is unavailable it does nothing and gl_cullShader stays as it
// was.
void GLSL_CreateWorldPrograms(GLShaderManager& m) {
    if (!m.features.materialSystemAvailable) return;
    // The culling program is built for one world's header: a new world replaces it.
    if (gl_cullShader) {
        // Held as a GLShader pointer so that it can be compared with the entries of both
        // containers. It serves as an identity value here and is not dereferenced, which matters
        // because the last erase destroys the object.
        GLShader* old = gl_cullShader;
        // Cleared before the object goes away, so the global does not point at a destroyed
        // program, and LoadShader below starts from null.
        gl_cullShader = nullptr;
        // The build queue has to let go first: the raw pointer would dangle once the owning entry
        // is erased, and a later build would then touch a destroyed program. If the old program
        // was built already and is no longer queued, this erases nothing.
        std::erase(m.buildQueue, old);
        // Erasing the unique_ptr is what destroys the program. At most one entry can match,
        // because two unique_ptrs must not own the same object.
        std::erase_if(m.programList, [old](const std::unique_ptr<GLShader>& program) { return program.get() == old; });
    }
    m.LoadShader(gl_cullShader);
}
// Takes its name as a parameter for the same reason as the light mapping constructor: the
// light-factor program runs through it under another name, and the body points both at one source.
GLShader_cameraEffects::GLShader_cameraEffects(std::string name_, GLShaderManager* manager_)
    : GLShader(std::move(name_), ATTR_POSITION | ATTR_TEXCOORD, true, true, false, manager_), u_ColorMap3D(this),
      u_CurrentMap(this), u_ColorModulate(this), u_TextureMatrix(this), u_ModelViewProjectionMatrix(this),
      u_LightFactor(this), u_DeformMagnitude(this), u_InverseGamma(this) {
    // Also the source of the light-factor program.
    sourceName = "cameraEffects";
}
// The 3D colour map goes to unit 3, not 1, so the units are not consecutive; 1 and 2 stay unused
// by this program.
void GLShader_cameraEffects::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_CurrentMap", 0}, {"u_ColorMap3D", 3}}); }

GLShader_fxaa::GLShader_fxaa(GLShaderManager* manager_)
    : GLShader("fxaa", ATTR_POSITION, true, true, false, manager_), u_ColorMap(this), u_ModelViewProjectionMatrix(this) {}
void GLShader_fxaa::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}}); }

// Takes both u_ViewMatrix and u_UnprojectMatrix beside the combined matrix. Depth comes from unit
// 1 and colour from unit 0, as in the generic programs.
GLShader_fogGlobal::GLShader_fogGlobal(GLShaderManager* manager_)
    : GLShader("fogGlobal", ATTR_POSITION, true, true, false, manager_), u_ColorMap(this), u_DepthMap(this), u_ViewOrigin(this),
      u_ViewMatrix(this), u_ModelViewProjectionMatrix(this), u_UnprojectMatrix(this), u_InverseLightFactor(this),
      u_Color(this), u_FogDistanceVector(this), u_FogDepthVector(this) {}
void GLShader_fogGlobal::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}, {"u_DepthMap", 1}}); }

// The blur class has no global pointer and no LoadShader call of its own; it takes the name from
// its caller so that one constructor and one unit assignment can serve more than one blur program.
// A uniform added here reaches all of them.
GLShader_blur::GLShader_blur(const char* name, GLShaderManager* manager_)
    : GLShader(name, ATTR_POSITION, true, true, false, manager_), u_ColorMap(this), u_ModelViewProjectionMatrix(this),
      u_DeformMagnitude(this), u_TexScale(this) {}
void GLShader_blur::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}}); }

GLShader_contrast::GLShader_contrast(GLShaderManager* manager_)
    : GLShader("contrast", ATTR_POSITION, true, true, false, manager_), u_ColorMap(this), u_ModelViewProjectionMatrix(this),
      u_InverseLightFactor(this) {}
void GLShader_contrast::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}}); }

GLShader_motionblur::GLShader_motionblur(GLShaderManager* manager_)
    : GLShader("motionblur", ATTR_POSITION, true, true, false, manager_), u_ColorMap(this), u_DepthMap(this),
      u_ModelViewProjectionMatrix(this), u_blurVec(this) {}
void GLShader_motionblur::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}, {"u_DepthMap", 1}}); }

// Loaded just when texture gather is available, as GLSL_CreateProgramSet tests, so gl_ssaoShader
// can be null even while the ssao setting is on.
GLShader_ssao::GLShader_ssao(GLShaderManager* manager_)
    : GLShader("ssao", ATTR_POSITION, true, true, false, manager_), u_DepthMap(this), u_ModelViewProjectionMatrix(this),
      u_UnprojectionParams(this), u_zFar(this) {}
void GLShader_ssao::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_DepthMap", 0}}); }

GLShader_depthtile1::GLShader_depthtile1(GLShaderManager* manager_)
    : GLShader("depthtile1", ATTR_POSITION, true, true, false, manager_), u_DepthMap(this), u_ModelViewProjectionMatrix(this),
      u_zFar(this) {}
void GLShader_depthtile1::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_DepthMap", 0}}); }

GLShader_depthtile2::GLShader_depthtile2(GLShaderManager* manager_)
    : GLShader("depthtile2", ATTR_POSITION, true, true, false, manager_), u_DepthMap(this), u_ModelViewProjectionMatrix(this) {}
void GLShader_depthtile2::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_DepthMap", 0}}); }

GLShader_lighttile::GLShader_lighttile(GLShaderManager* manager_)
    : GLShader("lighttile", ATTR_POSITION | ATTR_TEXCOORD, true, true, false, manager_), u_DepthMap(this), u_Lights(this),
      u_numLights(this), u_lightLayer(this), u_ModelMatrix(this), u_zFar(this) {}
void GLShader_lighttile::SetSamplerUnits(GLPermutation& p) {
    SetUnits(p, {{"u_DepthMap", 0}});
    // Without uniform buffers the lights are read from unit 1 here but from unit 10 in light
    // mapping. The light texture therefore has to be bound again, on the other unit, between the
    // tile pass and the surface pass.
    if (!manager->features.uniformBufferObjectAvailable) SetUnits(p, {{"u_Lights", 1}});
}

GLShader_debugShadowMap::GLShader_debugShadowMap(GLShaderManager* manager_)
    : GLShader("debugShadowMap", ATTR_POSITION, true, true, false, manager_), u_CurrentMap(this),
      u_ModelViewProjectionMatrix(this) {}
void GLShader_debugShadowMap::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_CurrentMap", 0}}); }

// One program covers directional and other lights through the LIGHT_DIRECTIONAL macro, so the
// macro has to be set to suit the light before a permutation is chosen. Having the alpha threshold
// and colour map as inputs lets alpha-tested surfaces be handled in the shadow pass as well.
GLShader_shadowFill::GLShader_shadowFill(GLShaderManager* manager_)
    : GLShader("shadowFill", "shadowFill", manager_), u_ColorMap(this), u_TextureMatrix(this), u_ViewOrigin(this),
      u_AlphaThreshold(this), u_LightOrigin(this), u_LightRadius(this), u_ModelMatrix(this),
      u_ModelViewProjectionMatrix(this), u_Color(this), u_Bones(this), u_VertexInterpolation(this), GLDeformStage(this),
      GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_LIGHT_DIRECTIONAL(this) {}
void GLShader_shadowFill::SetSamplerUnits(GLPermutation& p) { SetUnits(p, {{"u_ColorMap", 0}}); }

// The three forward lighting programs share the "forwardLighting" source and differ in name and
// inputs. This one has a single shadow map and no shadow matrix, unlike the projected and sun
// programs, so code common to all three must not set u_ShadowMatrix here.
GLShader_forwardLighting_omniXYZ::GLShader_forwardLighting_omniXYZ(GLShaderManager* manager_)
    : GLShader("forwardLighting_omniXYZ", "forwardLighting", manager_), u_DiffuseMap(this), u_NormalMap(this),
      u_MaterialMap(this), u_AttenuationMapXY(this), u_AttenuationMapZ(this), u_ShadowMap(this), u_ShadowClipMap(this),
      u_RandomMap(this), u_HeightMap(this), u_TextureMatrix(this), u_SpecularExponent(this), u_AlphaThreshold(this),
      u_ColorModulate(this), u_Color(this), u_ViewOrigin(this), u_LightOrigin(this), u_LightColor(this),
      u_InverseLightFactor(this), u_LightRadius(this), u_LightScale(this), u_LightAttenuationMatrix(this),
      u_ShadowTexelSize(this), u_ShadowBlur(this), u_ModelMatrix(this), u_ModelViewProjectionMatrix(this), u_Bones(this),
      u_VertexInterpolation(this), u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this),
      GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this),
      GLCompileMacro_USE_SHADOWING(this) {}
void GLShader_forwardLighting_omniXYZ::SetSamplerUnits(GLPermutation& p) {
    SetUnits(p, {{"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_MaterialMap", 2}, {"u_AttenuationMapXY", 3},
                 {"u_AttenuationMapZ", 4}, {"u_ShadowMap", 5}, {"u_RandomMap", 6}, {"u_ShadowClipMap", 7},
                 {"u_HeightMap", 15}});
}

// Uses the indexed names u_ShadowMap0 and u_ShadowClipMap0, as the sun program does, and adds
// u_ShadowMatrix. The units still match the omni program: 5 for the shadow map and 7 for its clip
// map.
GLShader_forwardLighting_projXYZ::GLShader_forwardLighting_projXYZ(GLShaderManager* manager_)
    : GLShader("forwardLighting_projXYZ", "forwardLighting", manager_), u_DiffuseMap(this), u_NormalMap(this),
      u_MaterialMap(this), u_AttenuationMapXY(this), u_AttenuationMapZ(this), u_ShadowMap0(this), u_ShadowClipMap0(this),
      u_RandomMap(this), u_HeightMap(this), u_TextureMatrix(this), u_SpecularExponent(this), u_AlphaThreshold(this),
      u_ColorModulate(this), u_Color(this), u_ViewOrigin(this), u_LightOrigin(this), u_LightColor(this),
      u_InverseLightFactor(this), u_LightRadius(this), u_LightScale(this), u_LightAttenuationMatrix(this),
      u_ShadowTexelSize(this), u_ShadowBlur(this), u_ShadowMatrix(this), u_ModelMatrix(this),
      u_ModelViewProjectionMatrix(this), u_Bones(this), u_VertexInterpolation(this), u_ReliefDepthScale(this),
      u_ReliefOffsetBias(this), u_NormalScale(this), GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this),
      GLCompileMacro_USE_VERTEX_ANIMATION(this), GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this),
      GLCompileMacro_USE_RELIEF_MAPPING(this), GLCompileMacro_USE_SHADOWING(this) {}
void GLShader_forwardLighting_projXYZ::SetSamplerUnits(GLPermutation& p) {
    SetUnits(p, {{"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_MaterialMap", 2}, {"u_AttenuationMapXY", 3},
                 {"u_AttenuationMapZ", 4}, {"u_ShadowMap0", 5}, {"u_RandomMap", 6}, {"u_ShadowClipMap0", 7},
                 {"u_HeightMap", 15}});
}

// Replaces the attenuation and random maps with five shadow maps and five clip maps, and takes a
// light direction where the other two take a light origin. u_ShadowParallelSplitDistances and
// u_ViewMatrix are inputs of this program alone among the three.
GLShader_forwardLighting_directionalSun::GLShader_forwardLighting_directionalSun(GLShaderManager* manager_)
    : GLShader("forwardLighting_directionalSun", "forwardLighting", manager_), u_DiffuseMap(this), u_NormalMap(this),
      u_MaterialMap(this), u_ShadowMap0(this), u_ShadowMap1(this), u_ShadowMap2(this), u_ShadowMap3(this),
      u_ShadowMap4(this), u_ShadowClipMap0(this), u_ShadowClipMap1(this), u_ShadowClipMap2(this), u_ShadowClipMap3(this),
      u_ShadowClipMap4(this), u_HeightMap(this), u_TextureMatrix(this), u_SpecularExponent(this), u_AlphaThreshold(this),
      u_ColorModulate(this), u_Color(this), u_ViewOrigin(this), u_LightDir(this), u_LightColor(this),
      u_InverseLightFactor(this), u_LightRadius(this), u_LightScale(this), u_LightAttenuationMatrix(this),
      u_ShadowTexelSize(this), u_ShadowBlur(this), u_ShadowMatrix(this), u_ShadowParallelSplitDistances(this),
      u_ModelMatrix(this), u_ViewMatrix(this), u_ModelViewProjectionMatrix(this), u_Bones(this),
      u_VertexInterpolation(this), u_ReliefDepthScale(this), u_ReliefOffsetBias(this), u_NormalScale(this),
      GLDeformStage(this), GLCompileMacro_USE_VERTEX_SKINNING(this), GLCompileMacro_USE_VERTEX_ANIMATION(this),
      GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP(this), GLCompileMacro_USE_RELIEF_MAPPING(this),
      GLCompileMacro_USE_SHADOWING(this) {}
void GLShader_forwardLighting_directionalSun::SetSamplerUnits(GLPermutation& p) {
    // Shadow map i is on unit 5 + i and clip map i on unit 10 + i, so index 3 uses units 8 and 13.
    // Units 3 and 4 are unused, and the height map takes 15, the last of the sixteen fragment
    // units that GL 3 guarantees. A sixth split would not fit this scheme: unit 10 is already
    // taken by the first clip map. Units 6 and 7 also mean something else here than in the omni
    // and projected programs.
    SetUnits(p, {{"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_MaterialMap", 2}, {"u_ShadowMap0", 5}, {"u_ShadowMap1", 6},
                 {"u_ShadowMap2", 7}, {"u_ShadowMap3", 8}, {"u_ShadowMap4", 9}, {"u_ShadowClipMap0", 10},
                 {"u_ShadowClipMap1", 11}, {"u_ShadowClipMap2", 12}, {"u_ShadowClipMap3", 13}, {"u_ShadowClipMap4", 14},
                 {"u_HeightMap", 15}});
}

// Decides the whole program set from the features and settings as they stand at the call, so a
// changed setting has no effect on the set until it is created again. The 2D, generic, light
// mapping, fog and camera programs are loaded in every configuration. A material variant is loaded
// just where its ordinary program is, and only with the material system available.
void GLSL_CreateProgramSet(GLShaderManager& m) {
    const GLSLFeatures& f = m.features;
    const GLSLSettings& s = m.settings;
    m.LoadShader(gl_generic2DShader);
    m.LoadShader(gl_genericShader);
    m.LoadShader(gl_lightMappingShader);
    const bool material = f.materialSystemAvailable;
    if (material) {
        m.LoadShader(gl_genericShaderMaterial);
        m.LoadShader(gl_lightMappingShaderMaterial);
        m.LoadShader(gl_clearSurfacesShader);
        m.LoadShader(gl_processSurfacesShader);
        m.LoadShader(gl_depthReductionShader);
    }
    // When programs are recreated while a world is loaded, the culling program has to be rebuilt
    // here too. Without a loaded world it is left out, since it depends on the world.
    if (m.worldLoaded) GLSL_CreateWorldPrograms(m);
    // Renderer 1 gets the depth tile and light tile programs and the light mapping variant without
    // lights. Renderer 0 gets the forward lighting programs instead; any other value gets neither
    // group, though shadow mapping can still bring in the projected one.
    if (f.realtimeLighting && s.realtimeLightingRenderer == 1) {
        m.LoadShader(gl_lightMappingWithoutLightsShader, false);
        m.LoadShader(gl_depthtile1Shader);
        m.LoadShader(gl_depthtile2Shader);
        m.LoadShader(gl_lighttileShader);
    }
    // The projected program is wanted in two cases, so it has its own condition. With renderer 1
    // and shadow mapping on, it is loaded beside the tiled set while the omni and sun programs are
    // not; with renderer 0 and shadow mapping off, all three forward programs are loaded.
    if (f.realtimeLighting && (s.realtimeLightingRenderer == 0 || f.shadowMapping)) {
        m.LoadShader(gl_forwardLightingShader_projXYZ);
    }
    if (f.realtimeLighting && s.realtimeLightingRenderer == 0) {
        m.LoadShader(gl_forwardLightingShader_omniXYZ);
        m.LoadShader(gl_forwardLightingShader_directionalSun);
    }
    if (s.reflectionMapping) {
        m.LoadShader(gl_reflectionShader);
        if (material) m.LoadShader(gl_reflectionShaderMaterial);
    }
    if (!s.fastSky) {
        m.LoadShader(gl_skyboxShader);
        if (material) m.LoadShader(gl_skyboxShaderMaterial);
    }
    m.LoadShader(gl_fogBrume3Shader);
    if (material) m.LoadShader(gl_fogBrume3ShaderMaterial);
    m.LoadShader(gl_fogGlobalShader);
    if (s.heatHaze) {
        m.LoadShader(gl_heatHazeShader);
        if (material) m.LoadShader(gl_heatHazeShaderMaterial);
    }
    // The screen and contrast programs depend on bloom alone, so with bloom off their pointers are
    // null and nothing outside the bloom path may assume they exist.
    if (f.bloom) {
        m.LoadShader(gl_screenShader);
        if (material) m.LoadShader(gl_screenShaderMaterial);
        m.LoadShader(gl_contrastShader);
    }
    // Liquid mapping needs the portal program as well, so it is loaded even when noPortals is set.
    // It is left out just when noPortals is true and liquidMapping is false.
    if (!s.noPortals || s.liquidMapping) m.LoadShader(gl_portalShader);
    m.LoadShader(gl_cameraEffectsShader);
    m.LoadShader(gl_cameraLightFactorShader);
    // Bloom and shadow mapping both use the blur programs. The joint condition loads each one once
    // when both are on and keeps them when just one is.
    if (f.bloom || f.shadowMapping) {
        m.LoadShader(gl_blurXShader);
        m.LoadShader(gl_blurYShader);
    }
    if (f.shadowMapping) {
        m.LoadShader(gl_shadowFillShader);
        m.LoadShader(gl_debugShadowMapShader);
    }
    if (s.liquidMapping) {
        m.LoadShader(gl_liquidShader);
        if (material) m.LoadShader(gl_liquidShaderMaterial);
    }
    if (f.motionBlur) m.LoadShader(gl_motionblurShader);
    if (s.ssao) {
        // The missing extension is not treated as fatal: a warning is logged, gl_ssaoShader stays
        // null and loading goes on. Code that draws SSAO must therefore check for more than the
        // setting.
        if (f.textureGatherAvailable) m.LoadShader(gl_ssaoShader);
        else Log::Warn("SSAO not used because GL_ARB_texture_gather is not available.");
    }
    if (s.fxaa) m.LoadShader(gl_fxaaShader);
}

// Forgets the programs without destroying any, so it belongs with the step that empties the
// manager's programList: without it the globals would dangle, and done alone it just loses access
// to live programs. It matters most for gl_cullShader, because GLSL_CreateWorldPrograms takes a
// non-null value there as a program to be replaced. The list has to cover every global defined at
// the top.
void GLSL_ClearProgramPointers() {
    gl_genericShader = nullptr;
    gl_generic2DShader = nullptr;
    gl_lightMappingShader = nullptr;
    gl_lightMappingWithoutLightsShader = nullptr;
    gl_reflectionShader = nullptr;
    gl_skyboxShader = nullptr;
    gl_fogBrume3Shader = nullptr;
    gl_liquidShader = nullptr;
    gl_heatHazeShader = nullptr;
    gl_screenShader = nullptr;
    gl_portalShader = nullptr;
    gl_genericShaderMaterial = nullptr;
    gl_lightMappingShaderMaterial = nullptr;
    gl_reflectionShaderMaterial = nullptr;
    gl_skyboxShaderMaterial = nullptr;
    gl_fogBrume3ShaderMaterial = nullptr;
    gl_heatHazeShaderMaterial = nullptr;
    gl_screenShaderMaterial = nullptr;
    gl_liquidShaderMaterial = nullptr;
    gl_cullShader = nullptr;
    gl_clearSurfacesShader = nullptr;
    gl_processSurfacesShader = nullptr;
    gl_depthReductionShader = nullptr;
    gl_cameraEffectsShader = nullptr;
    gl_cameraLightFactorShader = nullptr;
    gl_fxaaShader = nullptr;
    gl_fogGlobalShader = nullptr;
    gl_blurXShader = nullptr;
    gl_blurYShader = nullptr;
    gl_contrastShader = nullptr;
    gl_motionblurShader = nullptr;
    gl_ssaoShader = nullptr;
    gl_depthtile1Shader = nullptr;
    gl_depthtile2Shader = nullptr;
    gl_lighttileShader = nullptr;
    gl_debugShadowMapShader = nullptr;
    gl_shadowFillShader = nullptr;
    gl_forwardLightingShader_omniXYZ = nullptr;
    gl_forwardLightingShader_projXYZ = nullptr;
    gl_forwardLightingShader_directionalSun = nullptr;
}
