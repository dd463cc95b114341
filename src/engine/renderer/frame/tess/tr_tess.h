// Shared by the renderer's own files: the tessellator's batch functions, the surface table, the stage
// iterators and passes, and the stage colour and texture-matrix evaluations.
#pragma once

#include <cstdint>

#include "renderer/frame/Frame.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/assets/world/tr_world.h"

// ---- Batches (tr_tess.cpp) ----

// Opens a batch; unflushed data of a previous batch are dropped with a warning. A sky shader always
// gets the sky iterator; a null iterator is fatal.
void Tess_Begin(stageIterator_t stageIteratorFunc, shader_t* surfaceShader, shader_t* lightShader, bool skipTangents,
                int lightmapNum, int fogNum, bool bspSurface);
// Makes room for a surface of that many vertexes and indexes, drawing the batch so far when it would
// not fit; a surface larger than a batch (or a negative count) drops.
void Tess_CheckOverflow(int numVertexes, int numIndexes);
// Draws the batch with its stage iterator (and the r_showTris outlines) and closes it.
void Tess_End();
// Forgets the batch without drawing.
void Tess_Reset();
// Tess_End, then Tess_Begin with the batch's own settings.
void Tess_Restart();
// Makes a vertex and index buffer pair current, drawing the batch first when it changes.
void Tess_SwitchVBO(VBO* vbo, IBO* ibo);
// Queues an index range of a static buffer pair, merged with the last range when they touch.
bool Tess_DrawVBOSurface(VBO* vbo, IBO* ibo, int numIndexes, int firstIndex);
// Issues the GL draw of the batch with the bound program.
void Tess_DrawElements();
// The pairs of program and GL state bits drawn with since the programs were created: the driver
// prepares its own code for each pair at its first draw.
size_t Tess_DrawnProgramStates();
void Tess_ForgetDrawnProgramStates();
void Tess_AddQuadStampExt(Vec3f origin, Vec3f left, Vec3f up, const float color[4]);
void Tess_AddQuadStampExt2(const Vec4f quadVerts[4], const float color[4]);
void Tess_AddQuadStamp2(const Vec4f quadVerts[4], const float color[4]);
void Tess_AddCube(Vec3f origin, Vec3f mins, Vec3f maxs, const float color[4]);
void Tess_AddTetrahedron(const Vec4f points[4], const float color[4]);
// Draws the generic unit quad scaled to (x, y, w, h) with the caller's bound program, whose
// model-view-projection uniform is u.
class u_ModelViewProjectionMatrix;
void Tess_InstantQuad(u_ModelViewProjectionMatrix& u, float x, float y, float width, float height);
void Tess_StageIteratorNonDrawing();
// A colour of 4 floats as vertex bytes: each clamped to 0..1, times 255, truncated.
void Tess_ColorBytes(const float color[4], uint8_t out[4]);
// The debug colour of a batch number (r_showBatches, r_debugShadowMaps): the text colours 0-7 in turn.
const float* Tess_BatchColor(int batch);

// ---- Surfaces (tr_surface.cpp) ----

using surfaceFunction_t = void (*)(void* surface);
extern surfaceFunction_t tessSurfaceTable[SF_NUM_SURFACE_TYPES];
// Calls the table entry of the surface's type; an out-of-range type counts as a bad surface.
void Tess_Surface(void* surface);
void Tess_AutospriteDeform(int mode);
Vec3f R_LocalAxisFromWorld(Vec3f axis, const trRefEntity_t* entity);

// ---- Stage iterators and passes (tr_shade.cpp) ----

void Tess_StageIteratorColor();
// The trace line of an iterator over the batch ("--- name( shader, n vertices, n triangles ) ---") and the
// error check before it draws; returns the batch's shader, null when it has none.
shader_t* Tess_BeginIterator(const char* name);
// The steps every drawing iterator starts with: autosprite deform, upload, culling of the batch's shader.
void Tess_PrepareBatch();
// Polygon offset on for a batch whose shader asks for it.
void Tess_BeginPolygonOffset();
void Tess_StageIteratorPortal();
void Tess_StageIteratorDebug();
void Tess_StageIteratorSky();
// One light's contribution to the batch, with the light in backEnd.currentLight (tr_light_iterators.cpp).
void Tess_StageIteratorLighting();
// The batch's distance from backEnd.currentLight into the bound shadow map (tr_light_iterators.cpp).
void Tess_StageIteratorShadowFill();
// The light's final attenuation matrix: the light stage's texture matrix times its attenuation matrix.
void R_ComputeFinalAttenuation(const shaderStage_t* lightStage, trRefLight_t* light);
void Render_fog(shader_t* shader);

// ---- Stage colour and texture matrices (tr_shade_calc.cpp) ----

// What the stage evaluations read of the back end: the scene time, the current entity and light.
struct stageInputs_t {
    float sceneTime;
    const trRefEntity_t* entity;   // null: no entity
    const float* lightColor;       // null: outside a light pass
};
stageInputs_t Tess_StageInputs();
// Hands the inputs to the shader expressions (R_EvalExpression).
void Tess_SetExpressionInputs(const stageInputs_t& in);
float R_EvalWaveForm(const waveForm_t& wave, float sceneTime);
float R_EvalNoiseWave(const waveForm_t& wave, float sceneTime);
void Tess_ComputeColor(const shaderStage_t* stage, const stageInputs_t& in, float out[4]);
void Tess_ComputeColor(const shaderStage_t* stage);
Matrix4 R_ComputeTexMatrix(const textureBundle_t& bundle, const stageInputs_t& in);
void Tess_ComputeTexMatrices(const shaderStage_t* stage);
Vec3f Tess_ComputeNormalScale(const shaderStage_t* stage);
// The stage's relief depth (its expression, by default r_reliefDepthScale) times the batch shader's scale.
float Tess_ComputeReliefDepthScale(const shaderStage_t* stage);
// The stage's specular exponent range for u_SpecularExponent: (max - min, min).
void Tess_ComputeSpecularExponent(const shaderStage_t* stage, float out[2]);

// The time of the batch's shader effects: the scene time in seconds minus the entity's shaderTime.
float Tess_ShaderTime();
// The bundle's current animation frame (white when it has none).
Image* R_BindBundleImage(int unit, const textureBundle_t& bundle);
