// The stage iterators of dynamic lights: one light's forward-lighting pass over a batch (omni,
// projected or sun) and the batch's distances into the light's shadow map.
#include <cmath>

#include "renderer/gl/GL.h"
#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// Both the hardware setup and the batch must ask for skinning. The macros and the bone upload use
// this same test, so bones are sent exactly when the skinning variant is selected.
bool Skinned() { return glConfig2.vboVertexSkinningAvailable && tess.vertexSkinning; }

// An empty image slot becomes the built-in white image, so the bind calls below do not depend on a
// stage filling every slot.
Image* OrWhite(Image* image) { return image ? image : builtinImages.whiteImage; }

// A draw without a current entity counts as fully opaque (255).
uint8_t EntityAlpha() { return backEnd.currentEntity ? backEnd.currentEntity->e.shaderRGBA[3] : 255; }

// shadowLOD is a signed byte to the shadow code: 128 and above mean no shadow map.
bool LightHasShadowMap(const trRefLight_t* light) {
    // A shadowLOD of 3 stays 3 and passes; 200 reads as -56 and fails. Each pass takes one answer
    // for both the shadowing macro and the shadow uniforms, so the two agree.
    return glConfig2.shadowMapping && !light->noShadows && int8_t(uint8_t(light->shadowLOD)) >= 0;
}

int ShadowLOD(const trRefLight_t* light) {
    // The signed reading comes before the clamp: 9 becomes 4, while 200 becomes -56 and then 0.
    // The result indexes the resolution and image arrays, which therefore need five entries.
    return std::clamp(int(int8_t(uint8_t(light->shadowLOD))), 0, 4);
}

// The light stage colour only shapes the light; the light's own colour is applied here, unless the
// stage's generator already reads it.
Vec3f LightColor(const shaderStage_t* lightStage, const trRefLight_t* light) {
    // tess.color holds the light stage's colour at this point, because the iterator calls
    // Tess_ComputeColor on the light stage just before the pass.
    const Vec3f stage{tess.color[0], tess.color[1], tess.color[2]};
    // Multiplying for these two generators would count the light's colour twice. For the others
    // the product is taken per channel: a stage value of 0.5 and a light value of 0.8 give 0.4.
    if (lightStage->rgbGen == CGEN_ENTITY || lightStage->rgbGen == CGEN_ONE_MINUS_ENTITY) return stage;
    return {stage.x * light->color.x, stage.y * light->color.y, stage.z * light->color.z};
}

// The uniforms every forward-lighting program takes from the surface stage, the light and the batch.
template <typename Program>
void SetLightingUniforms(Program* program, shaderStage_t* stage, const shaderStage_t* lightStage, trRefLight_t* light) {
    // Callers bind the program first. The colour and alpha generators come from the surface stage,
    // while tess.color still belongs to the light stage.
    program->SetUniform_ColorModulate(stage->rgbGen, stage->alphaGen);
    program->SetFromStateBits(stage->stateBits, EntityAlpha());
    program->SetUniform_Color(tess.color);
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    if (stage->enableReliefMapping) {
        const shader_t* shader = tess.surfaceShader;
        program->SetUniform_ReliefDepthScale(Tess_ComputeReliefDepthScale(stage));
        program->SetUniform_ReliefOffsetBias(shader ? shader->reliefOffsetBias : 0.0f);
        if (!stage->isHeightMapInNormalMap) {
            // Unit 15 lies above the units of the sun pass, which reach 14, so the height map can
            // stay bound beside all its shadow maps.
            program->SetUniform_HeightMapBindless(GL_BindToTMU(15, OrWhite(stage->bundle[2].image[0])));
        }
    }
    program->SetUniform_ViewOrigin(&backEnd.viewParms.orientation.origin.x);
    const Vec3f color = LightColor(lightStage, light);
    program->SetUniform_LightColor(&color.x);
    program->SetUniform_LightRadius(light->radius);
    program->SetUniform_LightScale(light->scale);
    // R_ComputeFinalAttenuation must have run for this light stage; otherwise the matrix of the
    // previous one would still be here.
    program->SetUniform_LightAttenuationMatrix(false, light->attenuationMatrix2.data());
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    // Each bone counts as two array elements, starting at the first bone's rotation, so 20 bones
    // are sent as 40. The bones must lie next to each other in memory.
    if (Skinned()) program->SetUniform_Bones(2 * tess.numBones, &tess.bones[0].rotation.x);
    if (tess.vertexAnimation) program->SetUniform_VertexInterpolation(glState.vertexAttribsInterpolation);
    program->SetUniform_Time(Tess_ShaderTime());

    // Going through R_BindBundleImage lets the diffuse map be a video or an animated sequence. The
    // normal, height and material maps use the first image of their bundle.
    program->SetUniform_DiffuseMapBindless(GL_BindToTMU(0, R_BindBundleImage(0, stage->bundle[0])));
    if (stage->type != ST_LIGHTMAP) program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    // The flat image stands in for a missing normal map, and white only when the flat image does
    // not exist either.
    Image* flat = builtinImages.flatImage ? builtinImages.flatImage : builtinImages.whiteImage;
    program->SetUniform_NormalMapBindless(GL_BindToTMU(1, stage->bundle[1].image[0] ? stage->bundle[1].image[0] : flat));
    if (stage->enableNormalMapping) {
        const Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    if (stage->enableSpecularMapping) {
        float exponent[2];
        Tess_ComputeSpecularExponent(stage, exponent);
        program->SetUniform_SpecularExponent(exponent);
    }
}

// Passes call this before GL_BindProgram, so that the variant being bound matches the uniforms set
// afterwards.
template <typename Program> void SetLightingMacros(Program* program, const shaderStage_t* stage, bool shadowing) {
    program->SetMacro_USE_VERTEX_SKINNING(Skinned());
    // A model's vertex buffers hold their frames, read only through the animation fetch, also when
    // the frames are not blended.
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vertexAnimation);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(stage->enableReliefMapping);
    program->SetMacro_USE_SHADOWING(shadowing);
}

template <typename Program> void SetAttenuationMaps(Program* program, const shaderStage_t* lightStage) {
    // The XY map belongs to the light stage being drawn, but the Z map is that of the light
    // shader's first stage. A light shader with three XY stages thus makes three passes that share
    // one Z map.
    program->SetUniform_AttenuationMapXYBindless(GL_BindToTMU(3, R_BindBundleImage(3, lightStage->bundle[0])));
    const shader_t* lightShader = tess.lightShader;
    // The range test keeps an empty stage list from being read; white then replaces the Z map.
    const shaderStage_t* first = lightShader && lightShader->stages < lightShader->stagesEnd ? lightShader->stages : nullptr;
    Image* z = first ? R_BindBundleImage(4, first->bundle[0]) : builtinImages.whiteImage;
    program->SetUniform_AttenuationMapZBindless(GL_BindToTMU(4, z));
}

void Draw() {
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

// What the omni and projected passes share: the program bound with the light's origin and attenuation
// maps, and the shadow map's texel size, blur and random normals; true when shadowing.
template <typename Program>
bool BeginPointLightPass(Program* program, shaderStage_t* stage, const shaderStage_t* lightStage, trRefLight_t* light) {
    // The order matters: macros choose the variant, GL_BindProgram binds it, and the uniforms
    // follow. The caller uses the returned flag to bind the shadow maps of its own kind.
    const bool shadowing = LightHasShadowMap(light);
    SetLightingMacros(program, stage, shadowing);
    GL_BindProgram(program, stage->deformIndex);
    SetLightingUniforms(program, stage, lightStage, light);
    program->SetUniform_LightOrigin(&light->origin.x);
    SetAttenuationMaps(program, lightStage);
    if (shadowing) {
        // This is the size of one texel in texture coordinates: a map 1024 texels wide gives
        // 1/1024. The caller must bind the image of the same LOD, or the blur would step by the
        // wrong distance.
        program->SetUniform_ShadowTexelSize(1.0f / float(tr.shadowMapResolutions[ShadowLOD(light)]));
        program->SetUniform_ShadowBlur(r_shadowBlur->floatValue);
        // Unit 6 is free here because these passes keep their shadow maps on 5 and 7. The sun pass
        // needs 6 for its second shadow map.
        program->SetUniform_RandomMapBindless(GL_BindToTMU(6, OrWhite(builtinImages.randomNormalsImage)));
    }
    return shadowing;
}

void Render_forwardLighting_DBS_omni(shaderStage_t* stage, const shaderStage_t* lightStage, trRefLight_t* light) {
    GLimp_LogComment("--- Render_forwardLighting_DBS_omni ---\n");
    GLShader_forwardLighting_omniXYZ* program = gl_forwardLightingShader_omniXYZ;
    // Without the program this pass draws nothing, and the iterator goes on with the next stage.
    if (!program) return;
    if (BeginPointLightPass(program, stage, lightStage, light)) {
        // The same ShadowLOD chose the texel size in BeginPointLightPass, so image and size belong
        // together.
        const int lod = ShadowLOD(light);
        program->SetUniform_ShadowMapBindless(GL_BindToTMU(5, OrWhite(builtinImages.shadowCubeFBOImage[lod])));
        program->SetUniform_ShadowClipMapBindless(GL_BindToTMU(7, OrWhite(builtinImages.shadowClipCubeFBOImage[lod])));
    }
    if (stage->enableSpecularMapping) {
        program->SetUniform_MaterialMapBindless(GL_BindToTMU(2, OrWhite(stage->bundle[3].image[0])));
    }
    program->SetRequiredVertexAttribs();
    Draw();
}

void Render_forwardLighting_DBS_proj(shaderStage_t* stage, const shaderStage_t* lightStage, trRefLight_t* light) {
    GLimp_LogComment("--- Render_forwardLighting_DBS_proj ---\n");
    GLShader_forwardLighting_projXYZ* program = gl_forwardLightingShader_projXYZ;
    if (!program) return;
    if (BeginPointLightPass(program, stage, lightStage, light)) {
        const int lod = ShadowLOD(light);
        // The whole matrix array is sent starting from its first element, although this pass binds
        // a single shadow map.
        program->SetUniform_ShadowMatrix(MAX_SHADOWMAP_SPLITS, false, light->shadowMatrices[0].data());
        program->SetUniform_ShadowMap0Bindless(GL_BindToTMU(5, OrWhite(builtinImages.shadowMapFBOImage[lod])));
        program->SetUniform_ShadowClipMap0Bindless(GL_BindToTMU(7, OrWhite(builtinImages.shadowClipMapFBOImage[lod])));
    }
    program->SetUniform_MaterialMapBindless(GL_BindToTMU(2, OrWhite(stage->bundle[3].image[0])));
    program->SetRequiredVertexAttribs();
    Draw();
}

void Render_forwardLighting_DBS_directional(shaderStage_t* stage, const shaderStage_t* lightStage, trRefLight_t* light) {
    GLimp_LogComment("--- Render_forwardLighting_DBS_directional ---\n");
    GLShader_forwardLighting_directionalSun* program = gl_forwardLightingShader_directionalSun;
    if (!program) return;
    // The sun pass does its own setup instead of calling BeginPointLightPass: it takes a direction
    // from renderState rather than an origin from the light, and it binds no attenuation maps.
    const bool shadowing = LightHasShadowMap(light);
    SetLightingMacros(program, stage, shadowing);
    GL_BindProgram(program, stage->deformIndex);
    SetLightingUniforms(program, stage, lightStage, light);
    program->SetUniform_LightDir(&renderState.sunDirection.x);
    program->SetUniform_MaterialMapBindless(GL_BindToTMU(2, OrWhite(stage->bundle[3].image[0])));
    if (shadowing) {
        const int lod = ShadowLOD(light);
        // The sun uses the biased matrices, unlike the projected pass, which takes shadowMatrices.
        program->SetUniform_ShadowMatrix(MAX_SHADOWMAP_SPLITS, false, light->shadowMatricesBiased[0].data());
        float distances[4];
        RB_ShadowSplitDistances(backEnd.viewParms, distances);
        program->SetUniform_ShadowParallelSplitDistances(distances);
        // The LOD selects just the resolution here. The images below are indexed by split, not by
        // LOD.
        program->SetUniform_ShadowTexelSize(1.0f / float(tr.sunShadowMapResolutions[lod]));
        program->SetUniform_ShadowBlur(r_shadowBlur->floatValue);
        // A count of n splits needs n + 1 maps. With 2, maps 0 to 2 go to units 5 to 7 and their
        // clip maps to units 10 to 12; the uniforms of maps 3 and 4 are not touched.
        const int splits = r_parallelShadowSplits->intValue;
        program->SetUniform_ShadowMap0Bindless(GL_BindToTMU(5, OrWhite(builtinImages.sunShadowMapFBOImage[0])));
        program->SetUniform_ShadowClipMap0Bindless(GL_BindToTMU(10, OrWhite(builtinImages.sunShadowClipMapFBOImage[0])));
        // Maps 1 to 4 only while the splits reach them.
        if (splits > 0) {
            program->SetUniform_ShadowMap1Bindless(GL_BindToTMU(6, OrWhite(builtinImages.sunShadowMapFBOImage[1])));
            program->SetUniform_ShadowClipMap1Bindless(GL_BindToTMU(11, OrWhite(builtinImages.sunShadowClipMapFBOImage[1])));
        }
        if (splits > 1) {
            program->SetUniform_ShadowMap2Bindless(GL_BindToTMU(7, OrWhite(builtinImages.sunShadowMapFBOImage[2])));
            program->SetUniform_ShadowClipMap2Bindless(GL_BindToTMU(12, OrWhite(builtinImages.sunShadowClipMapFBOImage[2])));
        }
        if (splits > 2) {
            program->SetUniform_ShadowMap3Bindless(GL_BindToTMU(8, OrWhite(builtinImages.sunShadowMapFBOImage[3])));
            program->SetUniform_ShadowClipMap3Bindless(GL_BindToTMU(13, OrWhite(builtinImages.sunShadowClipMapFBOImage[3])));
        }
        if (splits > 3) {
            program->SetUniform_ShadowMap4Bindless(GL_BindToTMU(9, OrWhite(builtinImages.sunShadowMapFBOImage[4])));
            program->SetUniform_ShadowClipMap4Bindless(GL_BindToTMU(14, OrWhite(builtinImages.sunShadowClipMapFBOImage[4])));
        }
    }
    program->SetUniform_ViewMatrix(false, backEnd.viewParms.world.viewMatrix.data());
    program->SetRequiredVertexAttribs();
    Draw();
}

// Draws one stage of the batch into the shadow map of backEnd.currentLight. The light is not a
// parameter, so it must be set before the iterator runs; without it nothing is drawn.
void Render_shadowFill(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_shadowFill ---\n");
    GLShader_shadowFill* program = gl_shadowFillShader;
    const trRefLight_t* light = backEnd.currentLight;
    if (!program || !light) return;
    // The low 17 bits are cleared for the GL state alone. SetFromStateBits and the alpha-test
    // check below still read the stage's whole state word.
    GL_State(stage->stateBits & ~0x1ffffu);
    program->SetMacro_USE_VERTEX_SKINNING(Skinned());
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vertexAnimation);
    program->SetMacro_LIGHT_DIRECTIONAL(light->rlType == RL_DIRECTIONAL);
    GL_BindProgram(program, stage->deformIndex);
    program->SetRequiredVertexAttribs();
    if (r_debugShadowMaps->intValue) {
        // The batch counter picks the colour, which tells batches apart while debugging. Otherwise
        // this pass sets no colour.
        program->SetUniform_Color(Tess_BatchColor(backEnd.pc.c_batches));
    }
    program->SetFromStateBits(stage->stateBits, EntityAlpha());
    // Omni and projected lights need an origin and a radius to store distances; for the sun the
    // LIGHT_DIRECTIONAL variant does without them.
    if (light->rlType != RL_DIRECTIONAL) {
        program->SetUniform_LightOrigin(&light->origin.x);
        program->SetUniform_LightRadius(light->radius);
    }
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    if (Skinned()) program->SetUniform_Bones(2 * tess.numBones, &tess.bones[0].rotation.x);
    if (tess.vertexAnimation) program->SetUniform_VertexInterpolation(glState.vertexAttribsInterpolation);
    program->SetUniform_Time(Tess_ShaderTime());
    // An alpha-tested stage needs its real picture and texture matrix, or its cut-out parts would
    // cast solid shadows. Other stages need only the shape, so white is enough.
    if (stage->stateBits & GLS_ATEST_BITS) {
        program->SetUniform_ColorMapBindless(GL_BindToTMU(0, R_BindBundleImage(0, stage->bundle[0])));
        program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    } else {
        program->SetUniform_ColorMapBindless(GL_BindToTMU(0, builtinImages.whiteImage));
    }
    Draw();
}

} // namespace

void R_ComputeFinalAttenuation(const shaderStage_t* lightStage, trRefLight_t* light) {
    GLimp_LogComment("--- R_ComputeFinalAttenuation ---\n");
    // The light's base attenuationMatrix is left as it is and the product goes to
    // attenuationMatrix2. Writing it back would pile up the texture matrices of successive light
    // stages.
    const Matrix4 texture = R_ComputeTexMatrix(lightStage->bundle[0], Tess_StageInputs());
    light->attenuationMatrix2 = Matrix4Multiply(texture, light->attenuationMatrix);
}

void Tess_StageIteratorLighting() {
    shader_t* surfaceShader = tess.surfaceShader;
    shader_t* lightShader = tess.lightShader;
    trRefLight_t* light = backEnd.currentLight;
    // The text is formatted only while logging. It comes before the null check, hence the "NULL"
    // names.
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- Tess_StageIteratorLighting( %s, %s, %i vertices, %i triangles ) ---\n",
                                      surfaceShader ? surfaceShader->name : "NULL",
                                      lightShader ? lightShader->name : "NULL", tess.numVertexes, tess.numIndexes / 3)
                             .c_str());
    }
    GL_CheckErrorsOffThread();
    // This must come before Tess_PrepareBatch, which reads the surface shader without checking it.
    if (!surfaceShader || !lightShader || !light) return;
    Tess_PrepareBatch();

    // An inverse light darkens; lights never write depth.
    if (light->inverseShadows) GL_State(GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR);
    else if (surfaceShader->sort > float(SS_OPAQUE)) GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
    else GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL);

    Tess_BeginPolygonOffset();
    // The conditions of the surface and light stages are both evaluated with these inputs, so they
    // are set before either loop.
    Tess_SetExpressionInputs(Tess_StageInputs());
    for (shaderStage_t* stage = tess.shaderStages; stage && stage < tess.shaderStagesEnd; stage++) {
        if (R_EvalExpression(stage->ifExp, 1.0f) == 0.0f) continue;
        // The texture matrices depend on the surface stage alone, so one computation serves all
        // its light stages.
        Tess_ComputeTexMatrices(stage);
        for (shaderStage_t* lightStage = lightShader->stages; lightStage && lightStage < lightShader->stagesEnd; lightStage++) {
            // Light stages of other types make no pass of their own.
            if (lightStage->type != ST_ATTENUATIONMAP_XY) continue;
            if (R_EvalExpression(lightStage->ifExp, 1.0f) == 0.0f) continue;
            // This overwrites tess.color, which LightColor and the colour uniform read during the
            // pass.
            Tess_ComputeColor(lightStage);
            R_ComputeFinalAttenuation(lightStage, light);
            if (!stage->receivesDynamicLights) continue;
            switch (light->rlType) {
            case RL_OMNI: Render_forwardLighting_DBS_omni(stage, lightStage, light); break;
            case RL_DIRECTIONAL: Render_forwardLighting_DBS_directional(stage, lightStage, light); break;
            // Projected lights and any type not named above end up here.
            default: Render_forwardLighting_DBS_proj(stage, lightStage, light); break;
            }
        }
    }
    // Left enabled, the offset would shift the depth of later batches.
    if (surfaceShader->polygonOffset) glDisable(GL_POLYGON_OFFSET_FILL);
}

// Works like the lighting iterator but with no light stages: each active stage marked
// writesShadowMap is drawn once. No stage colour is computed, since Render_shadowFill does not
// read tess.color.
void Tess_StageIteratorShadowFill() {
    shader_t* surfaceShader = Tess_BeginIterator("Tess_StageIteratorShadowFill");
    if (!surfaceShader) return;
    Tess_PrepareBatch();
    Tess_BeginPolygonOffset();
    Tess_SetExpressionInputs(Tess_StageInputs());
    for (shaderStage_t* stage = tess.shaderStages; stage && stage < tess.shaderStagesEnd; stage++) {
        if (R_EvalExpression(stage->ifExp, 1.0f) == 0.0f) continue;
        Tess_ComputeTexMatrices(stage);
        if (stage->writesShadowMap) Render_shadowFill(stage);
    }
    // Disabling a capability that is already off has no effect in OpenGL, so no test of the shader
    // is needed.
    glDisable(GL_POLYGON_OFFSET_FILL);
}
