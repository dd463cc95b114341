// The material callbacks of each stage family: process chooses a stage's program permutation,
// bind binds it with its global uniforms before a material is drawn, update writes one surface
// stage's per-material uniforms into its slot of the materials buffer.
#include "renderer/frame/Frame.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// The surface flag bit that ChooseLightmaps tests to leave a surface without lightmap and deluxe
// map.
constexpr int SURF_NOLIGHTMAP = 0x400;

// A null image becomes the white one, so a sampler that goes through here gets a texture as long
// as the white image exists.
Image* OrWhite(Image* image) { return image ? image : builtinImages.whiteImage; }
// Falls back twice: a null image becomes the black one, and a missing black image becomes the
// white one. OrBlack(nullptr) is therefore the way to ask for plain black.
Image* OrBlack(Image* image) { return image ? image : OrWhite(builtinImages.blackImage); }
Image* OrWhiteCube(Image* image) { return image ? image : OrWhite(builtinImages.whiteCubeImage); }

// Alpha is a byte from 0 to 255. With no current entity the result is 255, so the state bits are
// evaluated as for a fully opaque entity.
uint8_t EntityAlpha() { return backEnd.currentEntity ? backEnd.currentEntity->e.shaderRGBA[3] : 255; }

// A texture of a surface stage: its handle goes into the material value (and, while world draw
// commands are recorded, the texture into the command being recorded).
void SetTexture(GLUniformSampler& sampler, int unit, Image* image) {
    // A null image leaves the sampler at the value it had before. Callers that need a defined
    // texture pass the image through OrWhite, OrBlack or OrWhiteCube first.
    if (!image) return;
    // Without bindless textures the material system never draws; nothing is bound for it.
    if (!glConfig2.bindlessTexturesAvailable) return;
    // GL_BindToTMU supplies the handle that is stored as the sampler's value, so it has to run
    // before WriteMaterial copies the uniforms into the slot.
    sampler.SetValueBindless(GL_BindToTMU(unit, image));
}

// The current frame of a bundle (animation by time, video maps uploaded).
Image* BundleImage(int unit, const textureBundle_t& bundle) {
    // SetTexture ignores the image in this case, so the first frame is returned without advancing
    // an animation or uploading a video.
    if (!glConfig2.bindlessTexturesAvailable) return bundle.image[0];
    return R_BindBundleImage(unit, bundle);
}

// The common start of every update: a static stage is written exactly once.
shaderStage_t* BeginUpdate(drawSurf_t* surface, uint32_t stageIndex) {
    // The index is checked against MAX_SHADER_STAGES before anything else because it also indexes
    // the fixed-size initialized array below.
    if (!surface || !surface->shader || stageIndex >= MAX_SHADER_STAGES) return nullptr;
    shaderStage_t* stage = surface->shader->stages + stageIndex;
    // A shader may use fewer stages than the maximum: with 2 stages, index 2 equals stagesEnd and
    // is refused.
    if (stage >= surface->shader->stagesEnd) return nullptr;
    // The downcast is unchecked. Surfaces passed to the update callbacks must be MaterialSurface
    // records, since a plain drawSurf_t has no initialized array to read.
    auto* record = static_cast<MaterialSurface*>(surface);
    // Any one of the three dynamic flags lets a stage through again after its first write. With
    // all three clear, the second call returns null and the caller leaves its slot as it is.
    if (record->initialized[stageIndex] && !stage->colorDynamic && !stage->texMatricesDynamic && !stage->dynamic) {
        return nullptr;
    }
    // The stage counts as written from here on, before the caller has set a single uniform. A
    // caller that receives a stage must therefore go on to WriteMaterial.
    record->initialized[stageIndex] = true;
    return stage;
}

// Copies the program's present uniform values into the slot, so it has to be the last step of an
// update. A uniform set afterwards would miss this surface and stay in the program for the next
// one.
void WriteMaterial(uint32_t* region, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    auto* record = static_cast<MaterialSurface*>(surface);
    // The padding belongs to the stride between slots. A struct of 28 words with 4 of padding
    // takes 32, so slot offset 3 starts at word 96.
    const uint32_t words = material->shader->materialStructWords + material->shader->materialStructPadding;
    // The lambda runs only if the whole slot lies inside the region now open for writing.
    // Otherwise WriteMaterialWords warns and the buffer is left untouched.
    materialSystem.WriteMaterialWords(region, record->materialsSSBOOffset[stageIndex] * words, words,
                                      [&](uint32_t* slot) { material->shader->WriteUniformsToBuffer(slot); });
}

// Takes the two uniforms by their base classes, so any program that has both can be passed twice.
// The values are those of backEnd and the top of the matrix stack at the time of the call, so both
// must be set up beforehand.
void SetModelMatrices(u_ModelMatrix& model, u_ModelViewProjectionMatrix& mvp) {
    model.SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    mvp.SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
}

// The permutation key of the program's enabled macros; the program is built when first bound.
void ChooseProgram(Material* material, GLShader* program, const shaderStage_t* stage) {
    material->shader = program;
    material->deformIndex = stage->deformIndex;
    // EnabledMacroBits reads the state held by the shared program object, not by the material.
    // Each process callback must set its macros before coming here, or the key would include what
    // an earlier material left behind.
    material->permutation = program->PermutationIndex(program->EnabledMacroBits(), stage->deformIndex);
}

// Multiplies the stage's expression by the shader's scale. They differ when the shader's scale is
// 0: for an expression value of 0.05, light mapping passes false and gets 0, while reflection and
// liquid pass true and get 0.05.
float ReliefDepthScale(const shaderStage_t* stage, const shader_t* shader, bool zeroMeansExpression) {
    float value = R_EvalExpression(stage->depthScaleExp, r_reliefDepthScale->floatValue);
    if (zeroMeansExpression && shader->reliefDepthScale == 0) return value;
    return value * shader->reliefDepthScale;
}

void SpecularExponent(u_SpecularExponent& uniform, const shaderStage_t* stage) {
    float value[2];
    Tess_ComputeSpecularExponent(stage, value);
    uniform.SetUniform_SpecularExponent(value);
}

// The point from which the nearest cube probes are looked up. World surfaces use the viewer's
// position, so their result depends on the view at the time of the update; other entities use
// their own origin.
Vec3f ProbePosition() {
    if (!backEnd.currentEntity || backEnd.currentEntity == &tr.worldEntity) return backEnd.viewParms.orientation.origin;
    return backEnd.currentEntity->e.origin;
}

// A number outside the list, such as the -1 of a surface without a lightmap, gives white, and so
// does an empty entry. The negative test comes first because the number is later cast to an
// unsigned index.
Image* LightmapImage(const drawSurf_t* surface) {
    int number = surface->lightmapNum();
    if (number < 0 || number >= static_cast<int>(renderState.lightmaps.size())) return builtinImages.whiteImage;
    return OrWhite(renderState.lightmaps[static_cast<size_t>(number)]);
}

// Works as LightmapImage does but falls back to black. The deluxemap list has its own size check,
// so it may be shorter than the lightmap list.
Image* DeluxemapImage(const drawSurf_t* surface) {
    int number = surface->lightmapNum();
    if (number < 0 || number >= static_cast<int>(renderState.deluxemaps.size())) return OrBlack(nullptr);
    return OrBlack(renderState.deluxemaps[static_cast<size_t>(number)]);
}

} // namespace

// Both modes start at 0 and the early returns leave them there. The process callback turns the
// result into macros and the update picks textures from it, so both must ask with the same surface
// and stage type to agree.
void MaterialSystem::ChooseLightmaps(const drawSurf_t* surface, int stageType, int* lightMode, int* deluxeMode) const {
    *lightMode = 0;
    *deluxeMode = 0;
    const shader_t* surfaceShader = surface->shader;
    // A flagged surface keeps mode 0 unless its first stage takes its colour from the vertices.
    // The test for an empty stage list comes first so that stages[0] is not read when there is
    // none.
    if (surfaceShader && (surfaceShader->surfaceFlags & SURF_NOLIGHTMAP) &&
        (surfaceShader->stages == surfaceShader->stagesEnd || surfaceShader->stages[0].rgbGen != CGEN_VERTEX)) {
        return;
    }
    if (stageType == ST_COLLAPSE_COLORMAP) return;
    // Surfaces that are not part of the BSP take the model modes as they are; the lightmap number
    // is checked only for world surfaces.
    if (!surface->bspSurface) {
        *lightMode = renderState.modelLight;
        *deluxeMode = renderState.modelDeluxe;
        return;
    }
    *lightMode = renderState.worldLight;
    *deluxeMode = renderState.worldDeluxe;
    const int lightmap = surface->lightmapNum();   // -1: the key holds no lightmap
    // Mode 3 needs a lightmap that exists. With 4 lightmaps, numbers 0 to 3 keep it, while -1 or 4
    // change the surface to vertex light and switch deluxe mapping off with it.
    if (*lightMode == 3 && (lightmap < 0 || lightmap >= static_cast<int>(renderState.lightmaps.size()))) {
        *lightMode = 1;
        *deluxeMode = 0;
    }
}

// ---- Generic ----

void MaterialProcess_generic(Material* material, shaderStage_t* stage, drawSurf_t*) {
    GLShader_genericMaterial* program = gl_genericShaderMaterial;
    // Without the program the material keeps its earlier shader and permutation; the bind and
    // update callbacks make the same test and do nothing.
    if (!program) return;
    material->vertexAnimation = false;
    program->SetMacro_USE_VERTEX_ANIMATION(false);
    // The choices are stored in the material as well as in the program, because the bind callback
    // has to restore them after other materials have changed the shared macros.
    material->tcGenEnvironment = stage->tcGen_Environment;
    material->tcGenLightmap = stage->tcGen_Lightmap;
    material->hasDepthFade = stage->hasDepthFade;
    program->SetMacro_USE_TCGEN_ENVIRONMENT(material->tcGenEnvironment);
    program->SetMacro_USE_TCGEN_LIGHTMAP(material->tcGenLightmap);
    program->SetMacro_USE_DEPTH_FADE(material->hasDepthFade);
    ChooseProgram(material, program, stage);
}

void MaterialBind_generic(Material* material) {
    GLShader_genericMaterial* program = gl_genericShaderMaterial;
    if (!program) return;
    // The macros must match those of the process callback and be set before GL_BindProgram, which
    // is given only the program and the deform index and so relies on them for the permutation.
    program->SetMacro_USE_VERTEX_ANIMATION(material->vertexAnimation);
    program->SetMacro_USE_TCGEN_ENVIRONMENT(material->tcGenEnvironment);
    program->SetMacro_USE_TCGEN_LIGHTMAP(material->tcGenLightmap);
    program->SetMacro_USE_DEPTH_FADE(material->hasDepthFade);
    GL_BindProgram(program, material->deformIndex);
    // The viewer's position and up axis are set only for the permutation that generates
    // environment texture coordinates.
    if (material->tcGenEnvironment) {
        program->SetUniform_ViewOrigin(&backEnd.orientation.viewOrigin.x);
        program->SetUniform_ViewUp(&backEnd.orientation.axis[2].x);
    }
    SetModelMatrices(*program, *program);
}

void MaterialUpdate_generic(uint32_t* materials, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    GLShader_genericMaterial* program = gl_genericShaderMaterial;
    // BeginUpdate is skipped when there is no program, so the stage is not marked as written by a
    // call that could not write it.
    shaderStage_t* stage = program ? BeginUpdate(surface, stageIndex) : nullptr;
    if (!stage) return;
    SetModelMatrices(*program, *program);
    program->SetFromStateBits(stage->stateBits, EntityAlpha());
    // An overbright stage gets the map's inverse light factor; a factor of 1 leaves the others
    // unscaled.
    program->SetUniform_InverseLightFactor(stage->overBright ? tr.mapInverseLightFactor : 1.0f);
    const bool vertexColor = stage->rgbGen == CGEN_VERTEX || stage->rgbGen == CGEN_ONE_MINUS_VERTEX;
    const bool vertexAlpha = stage->alphaGen == AGEN_VERTEX || stage->alphaGen == AGEN_ONE_MINUS_VERTEX;
    // Vertex generators are passed on as they are, and every other generator is reduced to a
    // constant whose value is computed next. A stage with CGEN_VERTEX and a waveform alpha, for
    // example, sends CGEN_VERTEX with AGEN_CONST.
    program->SetUniform_ColorModulate(vertexColor ? stage->rgbGen : CGEN_CONST, vertexAlpha ? stage->alphaGen : AGEN_CONST);
    // Leaves its result in tess.color, which is shared scratch state, so it must be read before
    // another stage is computed.
    Tess_ComputeColor(stage);
    program->SetUniform_Color(tess.color);
    Tess_ComputeTexMatrices(stage);
    program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    program->SetUniform_Time(Tess_ShaderTime());
    // A style lightmap stage has its picture in the surface's lightmap, not in the first bundle.
    SetTexture(static_cast<u_ColorMap&>(*program), 0,
               stage->type == ST_STYLELIGHTMAP ? LightmapImage(surface) : BundleImage(0, stage->bundle[0]));
    // The depth texture and fade distance are needed only by the USE_DEPTH_FADE permutation, and
    // the flag tested is the one that chose it.
    if (material->hasDepthFade) {
        SetTexture(static_cast<u_DepthMap&>(*program), 1, builtinImages.currentDepthImage);
        program->SetUniform_DepthScale(stage->depthFadeValue);
    }
    // The process callback turns vertex animation off for every material, so there is no second
    // frame to blend towards.
    program->SetUniform_VertexInterpolation(0.0f);
    WriteMaterial(materials, material, surface, stageIndex);
}

// ---- Light mapping ----

void MaterialProcess_lightMapping(Material* material, shaderStage_t* stage, drawSurf_t* surface) {
    GLShader_lightMappingMaterial* program = gl_lightMappingShaderMaterial;
    if (!program) return;
    material->vertexAnimation = false;
    material->bspSurface = false;
    program->SetMacro_USE_VERTEX_ANIMATION(false);
    // The key keeps USE_BSP_SURFACE clear, as the bind does: one permutation for the material.
    program->SetMacro_USE_BSP_SURFACE(false);
    int lightMode = 0, deluxeMode = 0;
    materialSystem.ChooseLightmaps(surface, stage->type, &lightMode, &deluxeMode);
    // Mode numbers become macros here. Light mode 2 with deluxe mode 1 turns on both grid macros,
    // while light mode 3 with deluxe mode 2 turns on only USE_DELUXE_MAPPING. Light mode 3 has no
    // macro of its own.
    material->enableDeluxeMapping = deluxeMode == 2;
    material->enableGridLighting = lightMode == 2;
    material->enableGridDeluxeMapping = deluxeMode == 1;
    material->hasHeightMapInNormalMap = stage->isHeightMapInNormalMap;
    material->enableReliefMapping = stage->enableReliefMapping;
    material->enablePhysicalMapping = stage->enablePhysicalMapping;
    // Normal and specular mapping have no macro in this callback. The two flags are kept for the
    // update, which uses them to decide which uniforms to write.
    material->enableNormalMapping = stage->enableNormalMapping;
    material->enableSpecularMapping = stage->enableSpecularMapping;
    // Reflections need a normal map and at least one cube probe at the time the material is
    // processed.
    material->reflectiveSpecular = stage->enableNormalMapping && !cubeProbes.probes.empty();
    program->SetMacro_USE_DELUXE_MAPPING(material->enableDeluxeMapping);
    program->SetMacro_USE_GRID_LIGHTING(material->enableGridLighting);
    program->SetMacro_USE_GRID_DELUXE_MAPPING(material->enableGridDeluxeMapping);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(material->hasHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(material->enableReliefMapping);
    program->SetMacro_USE_REFLECTIVE_SPECULAR(material->reflectiveSpecular);
    program->SetMacro_USE_PHYSICAL_MAPPING(material->enablePhysicalMapping);
    ChooseProgram(material, program, stage);
}

void MaterialBind_lightMapping(Material* material) {
    GLShader_lightMappingMaterial* program = gl_lightMappingShaderMaterial;
    if (!program) return;
    program->SetMacro_USE_BSP_SURFACE(material->bspSurface);
    program->SetMacro_USE_VERTEX_ANIMATION(material->vertexAnimation);
    program->SetMacro_USE_DELUXE_MAPPING(material->enableDeluxeMapping);
    program->SetMacro_USE_GRID_LIGHTING(material->enableGridLighting);
    program->SetMacro_USE_GRID_DELUXE_MAPPING(material->enableGridDeluxeMapping);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(material->hasHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(material->enableReliefMapping);
    // The probe list is tested again, so the macro is off when there are no probes at the time of
    // the bind, whatever the material recorded.
    program->SetMacro_USE_REFLECTIVE_SPECULAR(material->reflectiveSpecular && !cubeProbes.probes.empty());
    program->SetMacro_USE_PHYSICAL_MAPPING(material->enablePhysicalMapping);
    GL_BindProgram(program, material->deformIndex);
    // The light grid belongs to the loaded world; without one its origin and scale keep their
    // earlier values.
    if (renderState.world) {
        program->SetUniform_LightGridOrigin(&renderState.world->lightGridGLOrigin.x);
        program->SetUniform_LightGridScale(&renderState.world->lightGridGLScale.x);
    }
    program->SetUniform_ViewOrigin(&backEnd.orientation.viewOrigin.x);
    // The number of lights changes with the scene, so it is a global uniform set at each bind and
    // not a value in the material slot.
    program->SetUniform_numLights(backEnd.refdef.numLights);
    SetModelMatrices(*program, *program);
}

void MaterialUpdate_lightMapping(uint32_t* materials, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    GLShader_lightMappingMaterial* program = gl_lightMappingShaderMaterial;
    shaderStage_t* stage = program ? BeginUpdate(surface, stageIndex) : nullptr;
    if (!stage) return;
    const shader_t* surfaceShader = surface->shader;
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());

    int lightMode = 0, deluxeMode = 0;
    materialSystem.ChooseLightmaps(surface, stage->type, &lightMode, &deluxeMode);
    // Each mode has one source: grid for 2, the surface's lightmap for 3 and white for the rest.
    // The deluxe image follows the same pattern with black as its neutral value.
    Image* light = lightMode == 2 ? OrWhite(renderState.lightGrid1Image) : lightMode == 3 ? LightmapImage(surface) : builtinImages.whiteImage;
    Image* deluxe = deluxeMode == 1 ? OrBlack(renderState.lightGrid2Image) : deluxeMode == 2 ? DeluxemapImage(surface) : OrBlack(nullptr);
    const bool vertexColor = stage->rgbGen == CGEN_VERTEX || stage->rgbGen == CGEN_ONE_MINUS_VERTEX;
    const bool vertexAlpha = stage->alphaGen == AGEN_VERTEX || stage->alphaGen == AGEN_ONE_MINUS_VERTEX;
    // Vertex light overrides the stage's own colour generator; the alpha generator is not affected
    // by the light mode.
    const int colorGen = lightMode == 1 ? CGEN_VERTEX : vertexColor ? stage->rgbGen : CGEN_CONST;
    const int alphaGen = vertexAlpha ? stage->alphaGen : AGEN_CONST;

    program->SetUniform_VertexInterpolation(0.0f);
    // The tile image is set only when realtime lighting is available and its renderer setting is
    // 1.
    if (glConfig2.realtimeLighting && r_realtimeLightingRenderer.Get() == 1) {
        SetTexture(static_cast<u_LightTiles&>(*program), 9, builtinImages.lighttileRenderImage);
    }
    program->SetUniform_Time(Tess_ShaderTime());
    const float factor = tr.mapInverseLightFactor;
    // The sign tells a lit stage that is not overbright from the others. With a map factor of 0.5,
    // an overbright stage gets 0.5, any other stage with a light mode gets -0.5, and a stage
    // without one gets 0.5.
    program->SetUniform_InverseLightFactor(stage->overBright ? factor : lightMode != 0 ? -factor : factor);
    program->SetUniform_ColorModulate(colorGen, alphaGen);
    Tess_ComputeColor(stage);
    // Copied so that the change below does not alter tess.color. Under vertex light the constant
    // becomes black and keeps its alpha, leaving the colour to the vertices.
    float color[4] = {tess.color[0], tess.color[1], tess.color[2], tess.color[3]};
    if (lightMode == 1) color[0] = color[1] = color[2] = 0.0f;
    program->SetUniform_Color(color);
    program->SetFromStateBits(stage->stateBits, EntityAlpha());
    if (material->enableReliefMapping) {
        program->SetUniform_ReliefDepthScale(ReliefDepthScale(stage, surfaceShader, false));
        program->SetUniform_ReliefOffsetBias(surfaceShader->reliefOffsetBias);
        // A separate height map is set only when the heights are not already stored in the normal
        // map.
        if (!material->hasHeightMapInNormalMap) SetTexture(static_cast<u_HeightMap&>(*program), 2, BundleImage(2, stage->bundle[TB_HEIGHTMAP]));
    }
    SetTexture(static_cast<u_DiffuseMap&>(*program), 0, BundleImage(0, stage->bundle[TB_DIFFUSEMAP]));
    if (stage->type != ST_LIGHTMAP) {
        Tess_ComputeTexMatrices(stage);
        program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    }
    // A normal map that carries heights is set even with normal mapping switched off, because
    // relief mapping still reads it.
    if (r_normalMapping->intValue || material->hasHeightMapInNormalMap) {
        SetTexture(static_cast<u_NormalMap&>(*program), 1, BundleImage(1, stage->bundle[TB_NORMALMAP]));
    }
    if (material->enableNormalMapping) {
        Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    // Specular and physical mapping share one material map, but only specular mapping has an
    // exponent to go with it.
    if (material->enableSpecularMapping || material->enablePhysicalMapping) {
        SetTexture(static_cast<u_MaterialMap&>(*program), 3, BundleImage(3, stage->bundle[TB_MATERIALMAP]));
        if (material->enableSpecularMapping) SpecularExponent(*program, stage);
    }
    if (!cubeProbes.probes.empty()) {
        // The two nearest probes and the weight between them come from one lookup, so they belong
        // together. A probe without an image is replaced by the white cube.
        const cubeProbeImages_t probes = R_NearestCubeProbeImages(ProbePosition());
        SetTexture(static_cast<u_EnvironmentMap0&>(*program), 7, OrWhiteCube(probes.nearest));
        SetTexture(static_cast<u_EnvironmentMap1&>(*program), 8, OrWhiteCube(probes.second));
        program->SetUniform_EnvironmentInterpolation(probes.interpolation);
    }
    // Grid and lightmap share unit 4 but are different uniforms, so the choice must follow the
    // mode that set USE_GRID_LIGHTING. Unit 5 is shared in the same way by the second grid image
    // and the deluxe map.
    if (lightMode == 2) SetTexture(static_cast<u_LightGrid1&>(*program), 4, light);
    else SetTexture(static_cast<u_LightMap&>(*program), 4, light);
    if (deluxeMode == 1) SetTexture(static_cast<u_LightGrid2&>(*program), 5, deluxe);
    else SetTexture(static_cast<u_DeluxeMap&>(*program), 5, deluxe);
    if (r_glowMapping->intValue) SetTexture(static_cast<u_GlowMap&>(*program), 6, BundleImage(4, stage->bundle[TB_GLOWMAP]));
    WriteMaterial(materials, material, surface, stageIndex);
}

// ---- Reflection, liquid, sky box, screen and heat haze ----

void MaterialProcess_reflection(Material* material, shaderStage_t* stage, drawSurf_t*) {
    GLShader_reflectionMaterial* program = gl_reflectionShaderMaterial;
    if (!program) return;
    material->vertexAnimation = false;
    material->hasHeightMapInNormalMap = stage->isHeightMapInNormalMap;
    material->enableReliefMapping = stage->enableReliefMapping;
    // Only steers the update, which writes the normal scale when it is set; it does not change the
    // permutation.
    material->enableNormalMapping = stage->enableNormalMapping;
    program->SetMacro_USE_VERTEX_ANIMATION(false);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(material->hasHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(material->enableReliefMapping);
    ChooseProgram(material, program, stage);
}

void MaterialBind_reflection(Material* material) {
    GLShader_reflectionMaterial* program = gl_reflectionShaderMaterial;
    if (!program) return;
    program->SetMacro_USE_VERTEX_ANIMATION(material->vertexAnimation);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(material->hasHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(material->enableReliefMapping);
    GL_BindProgram(program, material->deformIndex);
    // Taken from the view's world orientation, whereas the generic and light mapping binds use the
    // viewer's position in backEnd.orientation.
    program->SetUniform_ViewOrigin(&backEnd.viewParms.world.origin.x);
    SetModelMatrices(*program, *program);
}

void MaterialUpdate_reflection(uint32_t* materials, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    GLShader_reflectionMaterial* program = gl_reflectionShaderMaterial;
    shaderStage_t* stage = program ? BeginUpdate(surface, stageIndex) : nullptr;
    if (!stage) return;
    program->SetUniform_VertexInterpolation(0.0f);
    SetTexture(static_cast<u_NormalMap&>(*program), 1, BundleImage(1, stage->bundle[TB_NORMALMAP]));
    // The handle is stored directly instead of through SetTexture, so the test for bindless
    // textures has to be repeated here.
    if (glConfig2.bindlessTexturesAvailable) program->SetUniform_ColorMapCubeBindless(R_BindNearestCubeMap(0, ProbePosition()));
    if (material->enableNormalMapping) {
        Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    if (material->enableReliefMapping) {
        // Passing true keeps the stage's own depth when the shader's scale is 0.
        program->SetUniform_ReliefDepthScale(ReliefDepthScale(stage, surface->shader, true));
        program->SetUniform_ReliefOffsetBias(surface->shader->reliefOffsetBias);
        if (!material->hasHeightMapInNormalMap) SetTexture(static_cast<u_HeightMap&>(*program), 15, BundleImage(2, stage->bundle[TB_HEIGHTMAP]));
    }
    WriteMaterial(materials, material, surface, stageIndex);
}

void MaterialProcess_liquid(Material* material, shaderStage_t* stage, drawSurf_t*) {
    GLShader_liquidMaterial* program = gl_liquidShaderMaterial;
    if (!program) return;
    material->hasHeightMapInNormalMap = stage->isHeightMapInNormalMap;
    material->enableReliefMapping = stage->enableReliefMapping;
    material->enableNormalMapping = stage->enableNormalMapping;
    // Not part of the permutation: the update reads it to decide whether to write a specular
    // exponent.
    material->enableSpecularMapping = stage->enableSpecularMapping;
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(material->hasHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(material->enableReliefMapping);
    ChooseProgram(material, program, stage);
}

void MaterialBind_liquid(Material* material) {
    GLShader_liquidMaterial* program = gl_liquidShaderMaterial;
    if (!program) return;
    // Repeats the two macros of the process callback, since another liquid material may have
    // changed them on the shared program.
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(material->hasHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(material->enableReliefMapping);
    GL_BindProgram(program, material->deformIndex);
    program->SetUniform_ViewOrigin(&backEnd.viewParms.world.origin.x);
    SetModelMatrices(*program, *program);
}

void MaterialUpdate_liquid(uint32_t* materials, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    GLShader_liquidMaterial* program = gl_liquidShaderMaterial;
    shaderStage_t* stage = program ? BeginUpdate(surface, stageIndex) : nullptr;
    if (!stage) return;
    const float fogDensity = R_EvalExpression(stage->fogDensityExp, 0.001f);
    // Has to run before the fog colour is set below, because a liquid stage uses its computed
    // colour as the colour of its fog.
    Tess_ComputeColor(stage);
    program->SetUniform_RefractionIndex(R_EvalExpression(stage->refractionIndexExp, 1.0f));
    program->SetUniform_FresnelPower(R_EvalExpression(stage->fresnelPowerExp, 2.0f));
    program->SetUniform_FresnelScale(R_EvalExpression(stage->fresnelScaleExp, 1.0f));
    program->SetUniform_FresnelBias(R_EvalExpression(stage->fresnelBiasExp, 0.05f));
    program->SetUniform_FogDensity(fogDensity);
    program->SetUniform_FogColor(tess.color);
    // The inverse matrix is that of the current view, so a slot holds the value of the view that
    // was active when it was last written.
    program->SetUniform_UnprojectMatrix(false, backEnd.viewParms.unprojectionMatrix.data());
    SetModelMatrices(*program, *program);
    if (material->enableSpecularMapping) SpecularExponent(*program, stage);
    // The lowest bit of the framebuffer number selects one of the two render images: framebuffer 0
    // reads image 0 and framebuffer 1 reads image 1. Heat haze chooses its image in the same way.
    SetTexture(static_cast<u_CurrentMap&>(*program), 0, OrWhite(builtinImages.currentRenderImage[backEnd.currentMainFBO & 1]));
    SetTexture(static_cast<u_PortalMap&>(*program), 1, OrWhite(builtinImages.portalRenderImage));
    SetTexture(static_cast<u_DepthMap&>(*program), 2, OrWhite(builtinImages.currentDepthImage));
    if (material->enableReliefMapping) {
        program->SetUniform_ReliefDepthScale(ReliefDepthScale(stage, surface->shader, true));
        program->SetUniform_ReliefOffsetBias(surface->shader->reliefOffsetBias);
        if (!material->hasHeightMapInNormalMap) SetTexture(static_cast<u_HeightMap&>(*program), 15, BundleImage(2, stage->bundle[TB_HEIGHTMAP]));
    }
    SetTexture(static_cast<u_NormalMap&>(*program), 3, BundleImage(1, stage->bundle[TB_NORMALMAP]));
    if (material->enableNormalMapping) {
        Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    WriteMaterial(materials, material, surface, stageIndex);
}

void MaterialProcess_skybox(Material* material, shaderStage_t* stage, drawSurf_t*) {
    // The sky box sets no macros of its own, so its permutation differs between stages only by the
    // deform index.
    if (gl_skyboxShaderMaterial) ChooseProgram(material, gl_skyboxShaderMaterial, stage);
}

void MaterialBind_skybox(Material* material) {
    GLShader_skyboxMaterial* program = gl_skyboxShaderMaterial;
    if (!program) return;
    GL_BindProgram(program, material->deformIndex);
    program->SetUniform_ViewOrigin(&backEnd.viewParms.world.origin.x);
    SetModelMatrices(*program, *program);
}

void MaterialUpdate_skybox(uint32_t* materials, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    GLShader_skyboxMaterial* program = gl_skyboxShaderMaterial;
    shaderStage_t* stage = program ? BeginUpdate(surface, stageIndex) : nullptr;
    if (!stage) return;
    SetTexture(static_cast<u_ColorMapCube&>(*program), 0, BundleImage(0, stage->bundle[0]));
    program->SetUniform_AlphaThreshold(1.5f);
    // Uses the map's factor whether or not the stage is overbright, unlike the generic update.
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    WriteMaterial(materials, material, surface, stageIndex);
}

void MaterialProcess_screen(Material* material, shaderStage_t* stage, drawSurf_t*) {
    // Like the sky box, no macros are set; a missing program leaves the material as it was.
    if (gl_screenShaderMaterial) ChooseProgram(material, gl_screenShaderMaterial, stage);
}

void MaterialBind_screen(Material* material) {
    GLShader_screenMaterial* program = gl_screenShaderMaterial;
    if (!program) return;
    GL_BindProgram(program, material->deformIndex);
    // The screen program is given only the combined matrix, so SetModelMatrices, which also needs
    // a model matrix uniform, is not used here.
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
}

void MaterialUpdate_screen(uint32_t* materials, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    GLShader_screenMaterial* program = gl_screenShaderMaterial;
    shaderStage_t* stage = program ? BeginUpdate(surface, stageIndex) : nullptr;
    if (!stage) return;
    // The image comes from the stage's first bundle, although the uniform is the one that liquid
    // and heat haze fill with the rendered scene.
    SetTexture(static_cast<u_CurrentMap&>(*program), 0, BundleImage(0, stage->bundle[0]));
    WriteMaterial(materials, material, surface, stageIndex);
}

void MaterialProcess_heatHaze(Material* material, shaderStage_t* stage, drawSurf_t*) {
    GLShader_heatHazeMaterial* program = gl_heatHazeShaderMaterial;
    if (!program) return;
    material->vertexAnimation = false;
    // There is no macro for this flag. The update always sets the normal map and uses the flag
    // only for its scale.
    material->enableNormalMapping = stage->enableNormalMapping;
    program->SetMacro_USE_VERTEX_ANIMATION(false);
    ChooseProgram(material, program, stage);
}

void MaterialBind_heatHaze(Material* material) {
    GLShader_heatHazeMaterial* program = gl_heatHazeShaderMaterial;
    if (!program) return;
    program->SetMacro_USE_VERTEX_ANIMATION(material->vertexAnimation);
    GL_BindProgram(program, material->deformIndex);
    SetModelMatrices(*program, *program);
}

void MaterialUpdate_heatHaze(uint32_t* materials, Material* material, drawSurf_t* surface, uint32_t stageIndex) {
    GLShader_heatHazeMaterial* program = gl_heatHazeShaderMaterial;
    shaderStage_t* stage = program ? BeginUpdate(surface, stageIndex) : nullptr;
    if (!stage) return;
    SetTexture(static_cast<u_NormalMap&>(*program), 0, BundleImage(1, stage->bundle[TB_NORMALMAP]));
    // Evaluated on each write, so a magnitude that varies with time moves only if the stage is
    // marked dynamic; otherwise BeginUpdate stops after the first write.
    program->SetUniform_DeformMagnitude(R_EvalExpression(stage->deformMagnitudeExp, 1.0f));
    if (material->enableNormalMapping) {
        Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    SetTexture(static_cast<u_CurrentMap&>(*program), 1, OrWhite(builtinImages.currentRenderImage[backEnd.currentMainFBO & 1]));
    WriteMaterial(materials, material, surface, stageIndex);
}
