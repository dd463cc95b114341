// The stage iterators of ordinary batches and the generic, 2D, light-mapping and fog passes.
#include <cmath>

#include "renderer/assets/cinematic/tr_cinematic.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// True when the batch's vertices come from tess and must be uploaded before drawing. A missing
// buffer, or either one of the two streaming buffers being bound, is enough; with static buffers
// in both places it is false and the upload is skipped.
bool StreamingBuffersBound() {
    return !glState.currentVBO || !glState.currentIBO || glState.currentVBO == tess.vbo || glState.currentIBO == tess.ibo;
}

// With no current entity the alpha is 255, fully opaque.
uint8_t EntityAlpha() {
    return backEnd.currentEntity ? backEnd.currentEntity->e.shaderRGBA[3] : 255;
}

// This one test decides both the skinning macro and the bone upload, so the two cannot drift apart
// within a pass.
bool Skinned() {
    return glConfig2.vboVertexSkinningAvailable && tess.vertexSkinning;
}

// The matrices, bones, frame blend and time every 3D pass sets.
template <typename Program> void SetCommonUniforms(Program* program) {
    // The program must already be bound. The model-view-projection matrix is the one on top of the
    // matrix stack, so the caller's pushes and pops decide which transform is used.
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    // Two array elements are sent per bone, so 20 bones make a count of 40.
    if (Skinned()) program->SetUniform_Bones(2 * tess.numBones, &tess.bones[0].rotation.x);
    if (tess.vertexAnimation) program->SetUniform_VertexInterpolation(glState.vertexAttribsInterpolation);
    program->SetUniform_Time(Tess_ShaderTime());
}

Image* Fallback(Image* image, Image* replacement) {
    return image ? image : replacement;
}

// A negative index, one past the end and an empty slot all give the replacement. With three
// images, -1 and 3 both do, so callers can pass a surface's lightmap number unchecked.
Image* ListImage(const std::vector<Image*>& list, int index, Image* replacement) {
    if (index < 0 || index >= int(list.size())) return replacement;
    return Fallback(list[size_t(index)], replacement);
}

// Runs the active stages in order, either through the given pass or, when it is null, through each
// stage's own colorRenderer. With computeValues false, tess.color and the texture matrices keep
// what they held before.
void RunStages(bool computeValues, void (*pass)(shaderStage_t*)) {
    // The conditions read the time and entity of this batch.
    Tess_SetExpressionInputs(Tess_StageInputs());
    expressionInputs.shaderName = tess.surfaceShader ? tess.surfaceShader->name : nullptr;
    for (shaderStage_t* stage = tess.shaderStages; stage && stage < tess.shaderStagesEnd; stage++) {
        // A condition that evaluates to zero drops the stage before any of its values are
        // computed.
        if (R_EvalExpression(stage->ifExp, 1.0f) == 0.0f) continue;
        if (computeValues) {
            Tess_ComputeColor(stage);
            Tess_ComputeTexMatrices(stage);
        }
        if (pass) pass(stage);
        else if (stage->colorRenderer) stage->colorRenderer(stage);
    }
}

// Decides whether Render_fog may run. Render_fog indexes the fog list without a check of its own,
// so the range tests here are its precondition.
bool FogPassApplies(const shader_t* shader) {
    if (r_noFog->intValue) return false;
    // Fog number 0 means no fog, so entry 0 of the list is never used for this pass.
    if (tess.fogNum <= 0) return false;
    if (!shader->fogPass || shader->noFog) return false;
    if (!r_garrowFog->intValue) return false;
    if (backEnd.refdef.rdflags & RDF_NOWORLDMODEL) return false;
    if (tess.fogNum >= int(renderState.fogs.size())) return false;
    const fog_t& fog = renderState.fogs[size_t(tess.fogNum)];
    // A fog with a negative brush number is drawn only over surfaces that sort after the opaque
    // ones; other fogs cover both kinds.
    return fog.originalBrushNumber >= 0 || shader->sort > float(SS_OPAQUE);
}

} // namespace

// Logs the batch and hands back its shader, which may be null. Callers must stop on null before
// calling Tess_PrepareBatch or Tess_BeginPolygonOffset, which read the shader unchecked.
shader_t* Tess_BeginIterator(const char* name) {
    shader_t* surfaceShader = tess.surfaceShader;
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- %s( %s, %i vertices, %i triangles ) ---\n", name,
                                      surfaceShader ? surfaceShader->name : "NULL", tess.numVertexes, tess.numIndexes / 3)
                             .c_str());
    }
    GL_CheckErrorsOffThread();
    return surfaceShader;
}

void Tess_PrepareBatch() {
    const shader_t* surfaceShader = tess.surfaceShader;
    // The deform changes the batch's vertices, so it has to precede the upload; done afterwards,
    // the buffers would hold the old shape.
    if (surfaceShader->autoSpriteMode) Tess_AutospriteDeform(surfaceShader->autoSpriteMode);
    if (StreamingBuffersBound()) Tess_UpdateVBOs();
    int cull = surfaceShader->cullType;
    // 2 - cull exchanges the cull types 0 and 2 and leaves 1 as it is, for entities whose faces
    // are to be culled the other way round.
    if (backEnd.currentEntity && (backEnd.currentEntity->e.renderfx & RF_SWAPCULL)) cull = 2 - cull;
    GL_Cull(cull);
}

// Only switches the offset on. The iterator that calls this must disable it after its last draw.
void Tess_BeginPolygonOffset() {
    if (!tess.surfaceShader->polygonOffset) return;
    glEnable(GL_POLYGON_OFFSET_FILL);
    GL_PolygonOffset(r_offsetFactor->floatValue,
                     r_offsetUnits->floatValue);
}

// Shader time counts from the entity's own start: at 12.5 seconds, an entity with a shaderTime of
// 10 is at 2.5. Without an entity it is simply the view's time. The result can be negative when
// the start lies ahead.
float Tess_ShaderTime() {
    float entityTime = backEnd.currentEntity ? backEnd.currentEntity->e.shaderTime : 0.0f;
    return backEnd.refdef.floatTime - entityTime;
}

// Picks the image a bundle shows at this moment. Only a video uses the unit, for uploading its
// current frame; for still and animated images the caller does the binding with the returned
// pointer.
Image* R_BindBundleImage(int unit, const textureBundle_t& bundle) {
    if (bundle.isVideoMap) {
        // A video that cannot run shows the default image instead.
        if (!CIN_RunVideo(bundle.videoMapHandle, backEnd.refdef.time)) return builtinImages.defaultImage;
        return CIN_UploadCinematic(unit, bundle.videoMapHandle);
    }
    Image* image = nullptr;
    if (bundle.numImages > 1 && bundle.imageAnimationSpeed > 0.0f) {
        // Time multiplied by speed gives a running frame number, computed in double so that long
        // running times keep their precision.
        double frame = std::floor(double(Tess_ShaderTime()) * bundle.imageAnimationSpeed);
        // Subtracting whole cycles with floor also wraps negative frames: with 4 images, frame 10
        // gives 2 and frame -1 gives 3, where a plain remainder would give -1. An infinite or NaN
        // frame falls back to 0, because converting it to int would be undefined.
        int index = std::isfinite(frame) ? int(frame - bundle.numImages * std::floor(frame / bundle.numImages)) : 0;
        // The remainder guards against rounding for huge frame numbers, where the subtraction
        // could land on numImages itself.
        image = bundle.image[index % bundle.numImages];
    } else {
        image = bundle.image[0];
    }
    return Fallback(image, builtinImages.whiteImage);
}

// Draws all active stages through their own renderers and then one fog pass over the result.
void Tess_StageIteratorColor() {
    shader_t* surfaceShader = Tess_BeginIterator("Tess_StageIteratorColor");
    if (!surfaceShader) return;
    Tess_PrepareBatch();
    Tess_BeginPolygonOffset();
    RunStages(true, nullptr);
    // Fog redraws the same triangles, so it must run before the polygon offset is switched off;
    // otherwise its depths would differ from those of the stages.
    if (FogPassApplies(surfaceShader)) Render_fog(surfaceShader);
    if (surfaceShader->polygonOffset) glDisable(GL_POLYGON_OFFSET_FILL);
}

void Tess_StageIteratorPortal() {
    shader_t* surfaceShader = Tess_BeginIterator("Tess_StageIteratorPortal");
    if (!surfaceShader) return;
    Tess_PrepareBatch();
    // Every active stage goes through Render_generic3D whatever its colorRenderer says, with no
    // new colours or texture matrices, no polygon offset and no fog.
    RunStages(false, Render_generic3D);
}

// Sets no program, state or uniforms and needs no surface shader; the caller must have prepared
// all that the draw uses.
void Tess_StageIteratorDebug() {
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- Tess_StageIteratorDebug( %i vertices, %i triangles ) ---\n", tess.numVertexes,
                                      tess.numIndexes / 3).c_str());
    }
    GL_CheckErrorsOffThread();
    // Static buffers are drawn as they stand, so their attribute pointers must already be set up.
    if (!StreamingBuffersBound()) {
        Tess_DrawElements();
        return;
    }
    Tess_UpdateVBOs();
    // The pointers are set after the upload and cover just position, texture coordinates and
    // colour.
    GL_VertexAttribPointers(attr_Position | attr_TexCoord0 | attr_Color);
    Tess_DrawElements();
}

// Sends 3D views on to Render_generic3D and handles 2D drawing here. The 2D program is set up
// without skinning, frame animation or generated texture coordinates.
void Render_generic(shaderStage_t* stage) {
    if (!backEnd.projection2D) {
        Render_generic3D(stage);
        return;
    }
    GLimp_LogComment("--- Render_generic2D ---\n");
    GLShader_generic2D* program = gl_generic2DShader;
    if (!program) return;
    GL_State(stage->stateBits);
    // The macro must be set before GL_BindProgram so that the variant with depth fade is the one
    // bound.
    program->SetMacro_USE_DEPTH_FADE(stage->hasDepthFade);
    GL_BindProgram(program, stage->deformIndex);
    program->SetFromStateBits(stage->stateBits, EntityAlpha());
    program->SetUniform_ColorModulate(stage->rgbGen, stage->alphaGen);
    program->SetUniform_Color(tess.color);
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    program->SetUniform_Time(Tess_ShaderTime());
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, R_BindBundleImage(0, stage->bundle[0])));
    program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    // Clamping depth keeps 2D geometry beyond the near or far plane from being clipped. It is
    // switched off again after the draw, so that 3D passes clip as usual.
    if (glConfig2.depthClampAvailable) glEnable(GL_DEPTH_CLAMP);
    if (stage->hasDepthFade) {
        program->SetUniform_DepthScale(stage->depthFadeValue);
        program->SetUniform_DepthMapBindless(GL_BindToTMU(1, Fallback(builtinImages.currentDepthImage, builtinImages.whiteImage)));
    }
    program->SetRequiredVertexAttribs();
    Tess_DrawElements();
    if (glConfig2.depthClampAvailable) glDisable(GL_DEPTH_CLAMP);
    GL_CheckErrorsOffThread();
}

void Render_generic3D(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_generic3D ---\n");
    GLShader_generic* program = gl_genericShader;
    if (!program) return;
    GL_State(stage->stateBits);
    program->SetMacro_USE_VERTEX_SKINNING(Skinned());
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vertexAnimation);
    program->SetMacro_USE_TCGEN_ENVIRONMENT(stage->tcGen_Environment);
    program->SetMacro_USE_TCGEN_LIGHTMAP(stage->tcGen_Lightmap);
    program->SetMacro_USE_DEPTH_FADE(stage->hasDepthFade);
    GL_BindProgram(program, stage->deformIndex);
    // Only generated environment coordinates depend on the eye, so other stages leave the view
    // uniforms alone.
    if (stage->tcGen_Environment) {
        program->SetUniform_ViewOrigin(&backEnd.orientation.viewOrigin.x);
        program->SetUniform_ViewUp(&backEnd.orientation.axis[2].x);
    }
    program->SetFromStateBits(stage->stateBits, EntityAlpha());
    // The vertex colours of world surfaces are the map's precomputed light and take its over-bright factor.
    bool mapLight = tess.bspSurface && stage->rgbGen == CGEN_VERTEX;
    // Three cases: a stage that applies no light gets the map's inverse factor, the same stage
    // drawn with vertex colours on a world surface gets 1, and so does any stage that does take
    // light.
    program->SetUniform_InverseLightFactor(stage->appliesNoLight && !mapLight ? tr.mapInverseLightFactor : 1.0f);
    program->SetUniform_ColorModulate(stage->rgbGen, stage->alphaGen);
    program->SetUniform_Color(tess.color);
    SetCommonUniforms(program);
    // A style lightmap stage takes its picture from the world's lightmap list by the surface's
    // number, and white when that number is out of range. Other stages use their own bundle.
    Image* colorMap = stage->type == ST_STYLELIGHTMAP
                          ? ListImage(renderState.lightmaps, tess.lightmapNum, builtinImages.whiteImage)
                          : R_BindBundleImage(0, stage->bundle[0]);
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, colorMap));
    program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    if (stage->hasDepthFade) {
        program->SetUniform_DepthScale(stage->depthFadeValue);
        program->SetUniform_DepthMapBindless(GL_BindToTMU(1, Fallback(builtinImages.currentDepthImage, builtinImages.whiteImage)));
    }
    program->SetRequiredVertexAttribs();
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

// Draws a surface stage together with its static light. First it settles where the light comes
// from, then the state and program variant, and finally the uniforms. As used below, lightMode 0
// is full bright, 1 vertex light, 2 the light grid and 3 a lightmap; deluxeMode 1 is the grid's
// direction data and 2 a deluxe map.
void Render_lightMapping(shaderStage_t* stage) {
    GLimp_LogComment("--- Render_lightMapping ---\n");
    // The tiles and the light buffer are built for the view only when it has lights.
    const bool tiled = glConfig2.realtimeLighting && r_realtimeLightingRenderer.Get() == 1;
    // With a count of 0 the variant without dynamic lights is preferred. If it does not exist, the
    // general program runs with zero lights.
    const int numLights = tiled ? backEnd.refdef.numLights : 0;
    GLShader_lightMapping* program = gl_lightMappingShader;
    if (numLights == 0 && gl_lightMappingWithoutLightsShader) program = gl_lightMappingWithoutLightsShader;
    if (!program) return;
    const shader_t* surfaceShader = tess.surfaceShader;
    Image* white = builtinImages.whiteImage;
    Image* black = Fallback(builtinImages.blackImage, white);

    int lightMode = 0, deluxeMode = 0;
    // The stage range is tested first, so that an empty list is not read for its colour generator.
    // Vertex colours on the first stage keep a flagged surface from counting as unlit.
    bool noLightmap = surfaceShader && (surfaceShader->surfaceFlags & 0x400) &&
                      (tess.shaderStages == tess.shaderStagesEnd || tess.shaderStages->rgbGen != CGEN_VERTEX);
    // Full bright leaves both modes at 0, so the white lightmap and the black deluxe map chosen
    // below stay in use.
    bool fullBright = noLightmap || stage->type == ST_COLLAPSE_COLORMAP;
    if (!fullBright) {
        lightMode = tess.bspSurface ? renderState.worldLight : renderState.modelLight;
        deluxeMode = tess.bspSurface ? renderState.worldDeluxe : renderState.modelDeluxe;
        // A world surface without a usable lightmap falls back to vertex light. With 3 lightmaps,
        // numbers 0 to 2 pass while -1 and 3 fall back. The deluxe map goes too, since it is found
        // by the same number.
        if (tess.bspSurface && lightMode == 3 &&
            (tess.lightmapNum < 0 || tess.lightmapNum >= int(renderState.lightmaps.size()))) {
            lightMode = 1;
            deluxeMode = 0;
        }
    }
    Image* lightmap = white;
    bool gridLighting = lightMode == 2;
    if (lightMode == 2) lightmap = Fallback(renderState.lightGrid1Image, white);
    else if (lightMode == 3) lightmap = ListImage(renderState.lightmaps, tess.lightmapNum, white);
    Image* deluxemap = black;
    bool gridDeluxe = deluxeMode == 1, deluxe = deluxeMode == 2;
    if (gridDeluxe) deluxemap = Fallback(renderState.lightGrid2Image, black);
    else if (deluxe) deluxemap = ListImage(renderState.deluxemaps, tess.lightmapNum, black);

    int colorGen = stage->rgbGen;
    // A local copy is changed for vertex light, so tess.color remains intact for whatever reads it
    // later.
    float color[4] = {tess.color[0], tess.color[1], tess.color[2], tess.color[3]};
    if (lightMode == 1) {
        // With the constant colour at zero, red, green and blue come from the vertex colours
        // alone; the alpha of the stage is kept.
        color[0] = color[1] = color[2] = 0.0f;
        colorGen = CGEN_VERTEX;
    }
    uint32_t stateBits = stage->stateBits;
    // Showing lightmaps strips bits from this local copy only. SetFromStateBits below still
    // receives the stage's full state word.
    if (lightMode == 3 && r_showLightMaps && r_showLightMaps->intValue) stateBits &= 0xfc7e0000u;
    // Requiring at least one probe here means the probe lookup further down never runs on an empty
    // list.
    const bool reflectiveSpecular = stage->enableSpecularMapping && !cubeProbes.probes.empty() &&
                                    r_reflectionMapping->intValue &&
                                    !(backEnd.refdef.rdflags & RDF_NOCUBEMAP);

    GL_State(stateBits);
    program->SetMacro_USE_VERTEX_SKINNING(Skinned());
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vertexAnimation);
    program->SetMacro_USE_BSP_SURFACE(tess.bspSurface);
    // deluxe and gridDeluxe come from different values of deluxeMode, so at most one of these two
    // variants is on.
    program->SetMacro_USE_DELUXE_MAPPING(deluxe);
    program->SetMacro_USE_GRID_LIGHTING(gridLighting);
    program->SetMacro_USE_GRID_DELUXE_MAPPING(gridDeluxe);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(stage->isHeightMapInNormalMap);
    program->SetMacro_USE_RELIEF_MAPPING(stage->enableReliefMapping);
    program->SetMacro_USE_PHYSICAL_MAPPING(stage->enablePhysicalMapping);
    program->SetMacro_USE_REFLECTIVE_SPECULAR(reflectiveSpecular);
    GL_BindProgram(program, stage->deformIndex);

    // World surfaces take the eye position from the current orientation and set no bones, frame
    // blend or model matrix. Models take the eye from the view itself and set those that apply.
    if (tess.bspSurface) {
        program->SetUniform_ViewOrigin(&backEnd.orientation.viewOrigin.x);
    } else {
        program->SetUniform_ViewOrigin(&backEnd.viewParms.orientation.origin.x);
        if (Skinned()) program->SetUniform_Bones(2 * tess.numBones, &tess.bones[0].rotation.x);
        if (tess.vertexAnimation) program->SetUniform_VertexInterpolation(glState.vertexAttribsInterpolation);
        program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    }
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    program->SetUniform_numLights(numLights);
    // Without lights the tile image has not been built for this view, so it must not be bound.
    if (numLights > 0) program->SetUniform_LightTilesBindless(GL_BindToTMU(9, builtinImages.lighttileRenderImage));
    program->SetUniform_Time(Tess_ShaderTime());
    bool noLight = fullBright || stage->appliesNoLight;
    // The sign carries the choice: with a factor of 0.5, a stage without light gets 0.5 and a lit
    // one -0.5.
    program->SetUniform_InverseLightFactor(noLight ? tr.mapInverseLightFactor : -tr.mapInverseLightFactor);
    program->SetUniform_ColorModulate(colorGen, stage->alphaGen);
    program->SetUniform_Color(color);
    program->SetFromStateBits(stage->stateBits, EntityAlpha());
    if (stage->enableReliefMapping) {
        program->SetUniform_ReliefDepthScale(Tess_ComputeReliefDepthScale(stage));
        program->SetUniform_ReliefOffsetBias(surfaceShader ? surfaceShader->reliefOffsetBias : 0.0f);
        if (!stage->isHeightMapInNormalMap) {
            program->SetUniform_HeightMapBindless(GL_BindToTMU(2, Fallback(stage->bundle[2].image[0], white)));
        }
    }

    program->SetUniform_DiffuseMapBindless(GL_BindToTMU(0, R_BindBundleImage(0, stage->bundle[0])));
    if (stage->type != ST_LIGHTMAP) program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    // The normal map is also needed with normal mapping turned off when its image holds the height
    // for relief mapping.
    if (r_normalMapping->intValue || stage->isHeightMapInNormalMap) {
        program->SetUniform_NormalMapBindless(GL_BindToTMU(1, Fallback(stage->bundle[1].image[0], builtinImages.flatImage ? builtinImages.flatImage : white)));
    }
    if (stage->enableNormalMapping) {
        Vec3f scale = Tess_ComputeNormalScale(stage);
        program->SetUniform_NormalScale(&scale.x);
    }
    if (stage->enableSpecularMapping || stage->enablePhysicalMapping) {
        program->SetUniform_MaterialMapBindless(GL_BindToTMU(3, Fallback(stage->bundle[3].image[0], black)));
    }
    if (stage->enableSpecularMapping) {
        float exponent[2];
        Tess_ComputeSpecularExponent(stage, exponent);
        program->SetUniform_SpecularExponent(exponent);
    }
    if (reflectiveSpecular) {
        const trRefEntity_t* entity = backEnd.currentEntity;
        // World surfaces have no useful origin of their own, so the probes nearest to the viewer
        // are used; a model takes those nearest to its own origin.
        const bool world = !entity || entity == &tr.worldEntity;
        const cubeProbeImages_t probes =
            R_NearestCubeProbeImages(world ? backEnd.viewParms.orientation.origin : entity->e.origin);
        program->SetUniform_EnvironmentMap0Bindless(GL_BindToTMU(7, probes.nearest));
        program->SetUniform_EnvironmentMap1Bindless(GL_BindToTMU(8, probes.second));
        program->SetUniform_EnvironmentInterpolation(probes.interpolation);
    }
    // The grid is sampled at the world position: its origin and scale say where the map's grid lies.
    if ((gridLighting || gridDeluxe) && renderState.world) {
        program->SetUniform_LightGridOrigin(&renderState.world->lightGridGLOrigin.x);
        program->SetUniform_LightGridScale(&renderState.world->lightGridGLScale.x);
    }
    // Grid and lightmap share unit 4 but use different uniforms, so the choice must follow the
    // USE_GRID_LIGHTING macro. Unit 5 does the same for the direction data.
    if (gridLighting) program->SetUniform_LightGrid1Bindless(GL_BindToTMU(4, lightmap));
    else program->SetUniform_LightMapBindless(GL_BindToTMU(4, lightmap));
    if (gridDeluxe) program->SetUniform_LightGrid2Bindless(GL_BindToTMU(5, deluxemap));
    else program->SetUniform_DeluxeMapBindless(GL_BindToTMU(5, deluxemap));
    if (r_glowMapping->intValue) {
        // Black stands in for a missing glow map, so such a stage adds no glow.
        program->SetUniform_GlowMapBindless(GL_BindToTMU(6, Fallback(stage->bundle[4].image[0], black)));
    }
    program->SetRequiredVertexAttribs();
    Tess_DrawElements();
    GL_CheckErrorsOffThread();
}

// Draws the batch once more in the fog's colour. Call it only after FogPassApplies has accepted
// the batch, because fogNum is used as an index straight away.
void Render_fog(shader_t* surfaceShader) {
    GLShader_fogBrume3* program = gl_fogBrume3Shader;
    if (!program) return;
    const fog_t& fog = renderState.fogs[size_t(tess.fogNum)];
    if (R_LogFileEnabled()) {
        GLimp_LogComment(Str::Sprintf("--- Render_fog( fogNum = %i, originalBrushNumber = %i ) ---\n", tess.fogNum,
                                      fog.originalBrushNumber).c_str());
    }
    const orientationr_t& o = backEnd.orientation;
    const Matrix4& m = o.modelViewMatrix;
    float s = fog.tcScale;
    // The negated third row of the model-view matrix turns a local position into its distance
    // ahead, since OpenGL looks down the negative z axis. The last element adds the entity's own
    // distance along the view direction: 100 units ahead with a tcScale of 0.01 gives 1 plus the
    // constant 1/512.
    float distance[4] = {-m[2] * s, -m[6] * s, -m[10] * s,
                         DotProduct(o.origin - backEnd.viewParms.orientation.origin, backEnd.viewParms.orientation.axis[0]) * s + 1.0f / 512.0f};
    // Without a fog surface these defaults yield 1 for every vertex and for the eye, the same as
    // being on the positive side of a plane.
    float depth[4] = {0, 0, 0, 1};
    float eyeT = 1.0f;
    if (fog.hasSurface) {
        Vec3f n = fog.surface.normal;
        depth[0] = DotProduct(n, o.axis[0]);
        depth[1] = DotProduct(n, o.axis[1]);
        depth[2] = DotProduct(n, o.axis[2]);
        // The fog plane is moved into the entity's space, so a dot product with a local position
        // gives its signed height above the surface. For an unrotated entity at z = 100 and an
        // upward plane at 64 this is 36; a vertex at local z = -50 then gets -14, that is, 14
        // units below.
        depth[3] = DotProduct(o.origin, n) - fog.surface.distance;
        // The eye is measured with the same plane equation, using its position in the entity's
        // space, so its value can be compared directly with those of the vertices.
        eyeT = DotProduct({depth[0], depth[1], depth[2]}, o.viewOrigin) + depth[3];
    }
    GL_State(surfaceShader->fogPass == 1 ? 0x204010u : 0x4010u);
    program->SetMacro_USE_VERTEX_SKINNING(Skinned());
    program->SetMacro_USE_VERTEX_ANIMATION(glState.vertexAttribsInterpolation > 0);
    GL_BindProgram(program, 0);
    program->SetUniform_FogDistanceVector(distance);
    program->SetUniform_FogDepthVector(depth);
    program->SetUniform_FogEyeT(eyeT);
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    program->SetUniform_Color(fog.color);
    SetCommonUniforms(program);
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, Fallback(builtinImages.fogImage, builtinImages.whiteImage)));
    program->SetRequiredVertexAttribs();
    Tess_DrawElements();
    // Counted only when the pass was really drawn; a missing program returns before this.
    tr.pc.c_fogBatches++;
    GL_CheckErrorsOffThread();
}
