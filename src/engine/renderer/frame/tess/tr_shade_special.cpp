// The colour passes of the stage types that do more than draw a texture: cube-map reflection, sky
// box, screen, portal, heat haze and liquid.
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/assets/world/tr_world.h"

namespace {

Image* OrWhite(Image* image) { return image ? image : builtinImages.whiteImage; }

// Decides both the skinning macro and the bone upload, so that the two cannot disagree within a
// pass.
bool Skinned() { return glConfig2.vboVertexSkinningAvailable && tess.vertexSkinning; }

const Matrix4& ModelViewProjection() { return glState.modelViewProjectionMatrix[glState.stackIndex]; }

// Moves the entry at r * 4 + c to c * 4 + r, so m[1] lands in t[4] and the diagonal stays.
Matrix4 Transposed(const Matrix4& m) {
    Matrix4 t;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) t[size_t(c * 4 + r)] = m[size_t(r * 4 + c)];
    }
    return t;
}

// The point whose nearest cube probe a reflection shows: the entity's origin, the view's for the world.
Vec3f ReflectionPoint() {
    const trRefEntity_t* entity = backEnd.currentEntity;
    if (entity && entity != &tr.worldEntity) return entity->e.origin;
    return backEnd.viewParms.orientation.origin;
}

// Shared by the reflection and liquid passes, which call it after GL_BindProgram and only when the
// stage enables relief mapping. Without a surface shader the offset bias is 0.
template <typename Program> void SetRelief(Program* program, const shaderStage_t* stage) {
    const shader_t* shader = tess.surfaceShader;
    program->SetUniform_ReliefDepthScale(Tess_ComputeReliefDepthScale(stage));
    program->SetUniform_ReliefOffsetBias(shader ? shader->reliefOffsetBias : 0.0f);
    // Heights stored in the normal map need no texture of their own. Otherwise bundle 2, or white
    // if it is empty, goes to unit 15, which is clear of the units 0 to 3, 6 and 7 that the two
    // callers use.
    if (!stage->isHeightMapInNormalMap) {
        program->SetUniform_HeightMapBindless(GL_BindToTMU(15, OrWhite(stage->bundle[2].image[0])));
    }
}

} // namespace

// Draws the surface with the nearest cube map, bent by its normal map. The macros are set before
// GL_BindProgram and the uniforms after it. tess.textureMatrices is only read here, so it must
// already hold this stage's matrices.
void Render_reflection_CB(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_reflection_CB ---\n");
    GLShader_reflection* program = gl_reflectionShader;
    if (!program) return;
    GL_State(stage->stateBits);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(stage->enableReliefMapping);
    program->SetMacro_USE_VERTEX_SKINNING(Skinned());
    program->SetMacro_USE_VERTEX_ANIMATION(glState.vertexAttribsInterpolation > 0);
    GL_BindProgram(program, stage->deformIndex);
    program->SetUniform_ViewOrigin(&backEnd.viewParms.orientation.origin.x);
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, ModelViewProjection().data());
    // Two vectors are sent per bone, read in one run from the first bone's rotation: 10 bones make
    // 20 vectors. The layout of tess.bones must therefore stay tightly packed.
    if (Skinned()) program->SetUniform_Bones(2 * tess.numBones, &tess.bones[0].rotation.x);
    if (tess.vertexAnimation) program->SetUniform_VertexInterpolation(glState.vertexAttribsInterpolation);
    program->SetUniform_Time(Tess_ShaderTime());
    program->SetUniform_ColorMapCubeBindless(R_BindNearestCubeMap(0, ReflectionPoint()));
    // The flat image stands in for a missing normal map, so the unit does not keep a texture from
    // an earlier draw.
    program->SetUniform_NormalMapBindless(GL_BindToTMU(1, stage->bundle[1].image[0] ? stage->bundle[1].image[0]
                                                                                     : builtinImages.flatImage));
    if (stage->enableNormalMapping) {
        const Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    program->SetUniform_TextureMatrix(false, tess.textureMatrices[1].data());
    if (stage->enableReliefMapping) SetRelief(program, stage);
    program->SetRequiredVertexAttribs();
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

// Draws the sky from the cube image of bundle 0. No skinning or animation macro, normal map or
// stage colour takes part; the pass depends on the matrices, the view origin and the inverse light
// factor.
void Render_skybox(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_skybox ---\n");
    GLShader_skybox* program = gl_skyboxShader;
    if (!program) return;
    GL_State(stage->stateBits);
    GL_BindProgram(program, stage->deformIndex);
    program->SetUniform_ViewOrigin(&backEnd.viewParms.orientation.origin.x);
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, ModelViewProjection().data());
    program->SetUniform_ColorMapCubeBindless(GL_BindToTMU(0, R_BindBundleImage(0, stage->bundle[0])));
    // A sky box is never alpha tested, whatever the stage asked.
    program->SetUniform_AlphaThreshold(1.5f);
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    program->SetRequiredVertexAttribs();
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

void Render_screen(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_screen ---\n");
    GLShader_screen* program = gl_screenShader;
    if (!program) return;
    GL_State(stage->stateBits);
    GL_BindProgram(program, stage->deformIndex);
    // Only positions come from an array. With the colour array off, GL uses the constant attribute
    // set next for every vertex, so tess.color must be computed before this pass.
    GL_VertexAttribsState(attr_Position);
    glVertexAttrib4fv(ATTR_INDEX_COLOR, tess.color);
    program->SetUniform_ModelViewProjectionMatrix(false, ModelViewProjection().data());
    program->SetUniform_CurrentMapBindless(GL_BindToTMU(0, R_BindBundleImage(0, stage->bundle[0])));
    GL_VertexAttribPointers(attr_Position);
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

void Render_portal(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_portal ---\n");
    GLShader_portal* program = gl_portalShader;
    if (!program) return;
    GL_State(stage->stateBits);
    GL_BindProgram(program, stage->deformIndex);
    // The same mask goes to GL_VertexAttribPointers below. The two must match, or an enabled array
    // would be read through a pointer that was not set for this batch.
    GL_VertexAttribsState(attr_Position | attr_TexCoord0);
    glVertexAttrib4fv(ATTR_INDEX_COLOR, tess.color);
    const shader_t* surfaceShader = tess.surfaceShader;
    // A missing shader or a range of 0 or less means 1024, which also keeps the division below
    // away from zero. A range of 512 is sent as 1/512.
    const float range = surfaceShader && surfaceShader->portalRange > 0.0f ? surfaceShader->portalRange : 1024.0f;
    program->SetUniform_InversePortalRange(1.0f / range);
    program->SetUniform_ModelViewMatrix(false, glState.modelViewMatrix[glState.stackIndex].data());
    program->SetUniform_ModelViewProjectionMatrix(false, ModelViewProjection().data());
    program->SetUniform_CurrentMapBindless(GL_BindToTMU(0, R_BindBundleImage(0, stage->bundle[0])));
    GL_VertexAttribPointers(attr_Position | attr_TexCoord0);
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

void Render_heatHaze(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_heatHaze ---\n");
    GLShader_heatHaze* program = gl_heatHazeShader;
    if (!program) return;
    GL_State(stage->stateBits & 0xfc7dffffu);
    program->SetMacro_USE_VERTEX_SKINNING(Skinned());
    program->SetMacro_USE_VERTEX_ANIMATION(glState.vertexAttribsInterpolation > 0);
    GL_BindProgram(program, stage->deformIndex);
    program->SetUniform_DeformMagnitude(R_EvalExpression(stage->deformMagnitudeExp, 1.0f));
    // The transposing is done here, so the flag passed with the upload stays false. Named locals
    // keep the memory behind data() alive during the calls.
    const Matrix4 modelView = Transposed(glState.modelViewMatrix[glState.stackIndex]);
    const Matrix4 projection = Transposed(glState.projectionMatrix[glState.stackIndex]);
    program->SetUniform_ModelViewMatrixTranspose(false, modelView.data());
    program->SetUniform_ProjectionMatrixTranspose(false, projection.data());
    program->SetUniform_ModelViewProjectionMatrix(false, ModelViewProjection().data());
    if (Skinned()) program->SetUniform_Bones(2 * tess.numBones, &tess.bones[0].rotation.x);
    if (tess.vertexAnimation) program->SetUniform_VertexInterpolation(glState.vertexAttribsInterpolation);
    const shader_t* surfaceShader = tess.surfaceShader;
    if (surfaceShader && surfaceShader->numDeforms) program->SetUniform_Time(Tess_ShaderTime());

    // The haze samples the picture behind it, which it cannot do while drawing into that same buffer:
    // the distorted pixels go into the other main buffer first, then come back undistorted.
    FBO* current = RB_CurrentMainFBO();
    // Adding 1 and masking flips between the two buffers: 0 gives 1 and 1 gives 0. The image index
    // below uses the same formula, so buffer and image stay a pair.
    FBO* other = fboSet.mainFBO[(backEnd.currentMainFBO + 1) & 1];
    if (!current || !other || glState.currentFBO != current) return;   // not drawing into a main buffer
    Image* currentImage = RB_CurrentMainImage();
    Image* otherImage = builtinImages.currentRenderImage[(backEnd.currentMainFBO + 1) & 1];
    // Each early return comes before R_BindFBO(other), so a skipped haze leaves the bound
    // framebuffer as it was.
    if (!currentImage || !otherImage) return;
    R_BindFBO(other);
    program->SetUniform_NormalMapBindless(GL_BindToTMU(0, stage->bundle[1].image[0] ? stage->bundle[1].image[0]
                                                                                     : builtinImages.flatImage));
    if (stage->enableNormalMapping) {
        program->SetUniform_TextureMatrix(false, tess.textureMatrices[1].data());
        const Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    program->SetUniform_CurrentMapBindless(GL_BindToTMU(1, currentImage));
    program->SetRequiredVertexAttribs();
    Tess_DrawElements();

    // In the second pass source and target trade places. Magnitude 0 makes the lookup undistorted,
    // and drawing the same geometry limits the copy to the area the haze covers. The normal map
    // and matrices carry over from the first pass, and the buffer bound on entry is bound again at
    // the end.
    R_BindFBO(current);
    program->SetUniform_CurrentMapBindless(GL_BindToTMU(1, otherImage));
    program->SetUniform_DeformMagnitude(0.0f);
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

// Combines the current picture, the portal image, the depth image and the normal map in one draw.
// Here the vertex attributes are set right after the program is bound; the other passes set them
// later, but in each case before Tess_DrawElements.
void Render_liquid(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_liquid ---\n");
    GLShader_liquid* program = gl_liquidShader;
    if (!program) return;
    GL_State(stage->stateBits & ~0x3ffffu);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(stage->enableReliefMapping);
    GL_BindProgram(program, stage->deformIndex);
    program->SetRequiredVertexAttribs();
    program->SetUniform_ViewOrigin(&backEnd.viewParms.orientation.origin.x);
    // The second argument of each call is its fallback. A refraction index of 1 physically means
    // that light is not bent.
    program->SetUniform_RefractionIndex(R_EvalExpression(stage->refractionIndexExp, 1.0f));
    program->SetUniform_FresnelPower(R_EvalExpression(stage->fresnelPowerExp, 2.0f));
    program->SetUniform_FresnelScale(R_EvalExpression(stage->fresnelScaleExp, 1.0f));
    program->SetUniform_FresnelBias(R_EvalExpression(stage->fresnelBiasExp, 0.05f));
    program->SetUniform_FogDensity(R_EvalExpression(stage->fogDensityExp, 0.001f));
    // The stage colour serves as the fog colour, so rgbGen and alphaGen control it through
    // Tess_ComputeColor.
    program->SetUniform_FogColor(tess.color);
    program->SetUniform_UnprojectMatrix(false, backEnd.viewParms.unprojectionMatrix.data());
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, ModelViewProjection().data());
    if (stage->enableSpecularMapping) {
        float exponent[2];
        Tess_ComputeSpecularExponent(stage, exponent);
        program->SetUniform_SpecularExponent(exponent);
    }
    const int current = backEnd.currentMainFBO & 1;
    // White stands in for any of the three images that does not exist, so that units 0 to 2 each
    // get a texture.
    program->SetUniform_CurrentMapBindless(GL_BindToTMU(0, OrWhite(builtinImages.currentRenderImage[current])));
    program->SetUniform_PortalMapBindless(GL_BindToTMU(1, OrWhite(builtinImages.portalRenderImage)));
    program->SetUniform_DepthMapBindless(GL_BindToTMU(2, OrWhite(builtinImages.currentDepthImage)));
    // The program adds the grid's specular light: it samples the world's grid where that lies.
    if (renderState.world && renderState.lightGrid1Image && renderState.lightGrid2Image) {
        // Origin and scale come from the world while the samples come from the two images, so the
        // block needs all three to be present.
        program->SetUniform_LightGridOrigin(&renderState.world->lightGridGLOrigin.x);
        program->SetUniform_LightGridScale(&renderState.world->lightGridGLScale.x);
        program->SetUniform_LightGrid1Bindless(GL_BindToTMU(6, renderState.lightGrid1Image));
        program->SetUniform_LightGrid2Bindless(GL_BindToTMU(7, renderState.lightGrid2Image));
    }
    if (stage->enableReliefMapping) SetRelief(program, stage);
    // The normal map takes unit 3 here, not 1 as in the reflection pass, because units 0 to 2 hold
    // the picture, portal and depth images.
    program->SetUniform_NormalMapBindless(GL_BindToTMU(3, stage->bundle[1].image[0] ? stage->bundle[1].image[0]
                                                                                     : builtinImages.flatImage));
    if (stage->enableNormalMapping) {
        const Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    program->SetUniform_TextureMatrix(false, tess.textureMatrices[1].data());
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}
