// The tessellator: opening, overflowing and closing a batch, static-buffer ranges, the GL draw of a
// batch, quad stamps and the instant screen quad.
#include <cmath>
#include <unordered_set>

#include "framework/Errors.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/frame/tess/tr_tess.h"

shaderCommands_t tess;
// A second name for the same object, not a copy, so changes made through either one show in both.
TessBuffers& tessBuffers = tess;

namespace {

// One below the array sizes, so a batch of exactly SHADER_MAX_VERTEXES vertexes is already
// refused.
constexpr int MAX_BATCH_VERTEXES = SHADER_MAX_VERTEXES - 1;
constexpr int MAX_BATCH_INDEXES = SHADER_MAX_INDEXES - 1;

// Callers test R_LogFileEnabled themselves before they format, so no string is built while the log
// is off.
void LogComment(const std::string& text) {
    if (R_LogFileEnabled()) GLimp_LogComment(text.c_str());
}

// The arguments needed to open the current batch again after a flush. They are read back from
// tess, so surfaceShader is the shader in use after any remap, not necessarily the one first
// passed to Tess_Begin.
struct BatchSettings {
    stageIterator_t iterator;
    shader_t* surfaceShader;
    shader_t* lightShader;
    bool skipTangents;
    int lightmapNum, fogNum;
    bool bspSurface;
};

BatchSettings CurrentBatch() {
    return {tess.stageIteratorFunc, tess.surfaceShader, tess.lightShader, tess.skipTangents,
            tess.lightmapNum, tess.fogNum, tess.bspSurface};
}

void Reopen(const BatchSettings& b) {
    Tess_Begin(b.iterator, b.surfaceShader, b.lightShader, b.skipTangents, b.lightmapNum, b.fogNum, b.bspSurface);
}

// Draws the batch a second time as lines. It relies on counts, buffers and bones still being in
// place, so Tess_End calls it after the iterator and before Tess_Reset.
void DrawTris() {
    GLimp_LogComment("--- DrawTris ---\n");
    GLShader_generic* program = gl_genericShader;
    if (!program) return;
    program->SetMacro_USE_VERTEX_SKINNING(glConfig2.vboVertexSkinningAvailable && tess.vertexSkinning);
    program->SetMacro_USE_VERTEX_ANIMATION(tess.vertexAnimation);
    program->SetMacro_USE_TCGEN_ENVIRONMENT(false);
    program->SetMacro_USE_TCGEN_LIGHTMAP(false);
    program->SetMacro_USE_DEPTH_FADE(false);
    // The deform of the first stage is used so that the lines follow the deformed surface; a
    // missing or empty stage list falls back to 0.
    GL_BindProgram(program, tess.shaderStages != tess.shaderStagesEnd && tess.shaderStages ? tess.shaderStages->deformIndex : 0);
    GL_State(GLS_POLYMODE_LINE | GLS_DEPTHMASK_TRUE);
    program->SetUniform_AlphaThreshold(u_AlphaThreshold::ThresholdFromStateBits(0, 255, false));

    const float* color;
    static const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1};
    // Batch display gives each batch a colour by its number. Otherwise red marks the streaming
    // buffer, blue a static one and white a draw with no vertex buffer bound.
    if (r_showBatches->intValue || r_showLightBatches->intValue) {
        color = Tess_BatchColor(backEnd.pc.c_batches);
    } else if (glState.currentVBO == tess.vbo && tess.vbo) {
        color = red;
    } else if (glState.currentVBO) {
        color = blue;
    } else {
        color = white;
    }
    program->SetUniform_Color(color);
    program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    program->SetUniform_ModelMatrix(false, backEnd.orientation.transformMatrix.data());
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    // Two elements are sent per bone, read straight from the array: 20 bones send 40.
    if (tess.vertexSkinning) program->SetUniform_Bones(2 * tess.numBones, &tess.bones[0].rotation.x);
    float entityTime = backEnd.currentEntity ? backEnd.currentEntity->e.shaderTime : 0.0f;
    program->SetUniform_Time(backEnd.refdef.floatTime - entityTime);
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, builtinImages.whiteImage));
    program->SetUniform_TextureMatrix(false, tess.textureMatrices[0].data());
    program->SetRequiredVertexAttribs();
    // Squeezes all depths to 0, the near end of the default range, so that the lines show over the
    // geometry. The full range is put back right after the draw.
    glDepthRange(0, 0);
    Tess_DrawElements();
    glDepthRange(0, 1);
}

bool DrawsTris(stageIterator_t iterator) {
    if (iterator == Tess_StageIteratorShadowFill || iterator == Tess_StageIteratorDebug ||
        iterator == Tess_StageIteratorNonDrawing || iterator == Tess_StageIteratorSky) {
        return false;
    }
    if (r_showTris->intValue || r_showBatches->intValue) return true;
    // Reached only when the other two settings are off, so light batches alone outline just the
    // lighting pass.
    return r_showLightBatches->intValue && iterator == Tess_StageIteratorLighting;
}

Vec3f ViewForward() {
    return backEnd.viewParms.orientation.axis[0];
}

// Corners must run around the edge of the quad, because it is split along the diagonal from 1 to
// 3. With 8 vertexes already in the batch, the indexes are 8, 9, 11 and 11, 9, 10.
void WriteQuad(const Vec3f corners[4], const int16_t qtangent[4], const float color[4]) {
    Tess_CheckOverflow(4, 6);
    int n = tess.numVertexes;
    uint32_t* index = tess.indexes + tess.numIndexes;
    const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; i++) index[i] = uint32_t(n) + order[i];
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    uint8_t bytes[4];
    Tess_ColorBytes(color, bytes);
    for (int i = 0; i < 4; i++) {
        shaderVertex_t& v = tess.verts[n + i];
        v.xyz[0] = corners[i].x;
        v.xyz[1] = corners[i].y;
        v.xyz[2] = corners[i].z;
        for (int c = 0; c < 4; c++) v.qtangents[c] = qtangent[c], v.color[c] = bytes[c];
        v.texCoords[0] = st[i][0];
        v.texCoords[1] = st[i][1];
    }
    tess.numVertexes += 4;
    tess.numIndexes += 6;
}

} // namespace

const float* Tess_BatchColor(int batch) {
    // The text colours of the colour codes 0-7.
    static const float colors[8][4] = {{0.2f, 0.2f, 0.2f, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                       {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
    // The second modulo brings negative numbers into range: -1 gives 7, and 9 gives 1.
    return colors[(batch % 8 + 8) % 8];
}

void Tess_ColorBytes(const float color[4], uint8_t out[4]) {
    for (int i = 0; i < 4; i++) {
        float c = std::fmax(std::fmin(color[i], 1.0f), 0.0f);   // NaN becomes 1
        // The fraction is cut off, not rounded: 0.5 gives 127, and 2.0 is clamped first and gives
        // 255.
        out[i] = uint8_t(c * 255.0f);
    }
}

void Tess_Begin(stageIterator_t stageIteratorFunc, shader_t* surfaceShader, shader_t* lightShader, bool skipTangents,
                int lightmapNum, int fogNum, bool bspSurface) {
    // Leftover geometry is only reported; the lines below discard it without drawing. A batch has
    // to be closed with Tess_End before the next one opens.
    if (tess.numIndexes || tess.numVertexes || tess.multiDrawPrimitives) {
        Log::Warn("Tess_Begin: unflushed data: numVertexes=%d numIndexes=%d multiDrawPrimitives=%d", tess.numVertexes,
                  tess.numIndexes, tess.multiDrawPrimitives);
    }
    tess.numIndexes = 0;
    tess.numVertexes = 0;
    tess.multiDrawPrimitives = 0;
    tess.surfaceShader = surfaceShader;
    tess.lightShader = lightShader;
    tess.lightmapNum = int16_t(lightmapNum);
    tess.fogNum = int16_t(fogNum);
    tess.bspSurface = bspSurface;
    tess.skipTangents = skipTangents;
    tess.stageIteratorFunc = stageIteratorFunc;

    if (surfaceShader) {
        // The remap is followed one step only. Sky flag, stages and autosprite mode are then read
        // from the replacement, and a sky shader overrides the iterator the caller asked for.
        if (surfaceShader->remappedShader) tess.surfaceShader = surfaceShader->remappedShader;
        if (tess.surfaceShader->isSky) tess.stageIteratorFunc = Tess_StageIteratorSky;
        tess.shaderStages = tess.surfaceShader->stages;
        tess.shaderStagesEnd = tess.surfaceShader->stagesEnd;
    } else {
        tess.shaderStages = nullptr;
        tess.shaderStagesEnd = nullptr;
    }
    // The autosprite deform rewrites the vertexes on the CPU.
    Tess_MapVBOs(tess.surfaceShader && tess.surfaceShader->autoSpriteMode);

    // A batch cannot be opened without an iterator, which is why Tess_Restart tests for one before
    // it reopens.
    if (!tess.stageIteratorFunc) Sys::Error("tess.stageIteratorFunc == NULL");
    if (R_LogFileEnabled()) {
        LogComment(Str::Sprintf("--- Tess_Begin( surfaceShader = %s, lightShader = %s, skipTangents = %i, lightmapNum = %i, fogNum = %i) ---\n",
                                tess.surfaceShader ? tess.surfaceShader->name : "NULL",
                                tess.lightShader ? tess.lightShader->name : "NULL", tess.skipTangents ? 1 : 0,
                                tess.lightmapNum, tess.fogNum));
    }
}

void Tess_CheckOverflow(int numVertexes, int numIndexes) {
    // A negative count would write before the batch; it is refused like an oversized one.
    if (numVertexes < 0 || numIndexes < 0) {
        Sys::Drop("Tess_CheckOverflow: negative counts (%d vertexes, %d indexes)", numVertexes, numIndexes);
    }
    // Only a static pair bound since the last append needs a switch (the common case is the streaming one).
    if (glState.currentVBO && glState.currentIBO && (glState.currentVBO != tess.vbo || glState.currentIBO != tess.ibo)) {
        // The switch restarts the batch, so draws queued on the static pair go out before anything
        // is appended to the streaming buffers.
        Tess_SwitchVBO(tess.vbo, tess.ibo);
    }
    // Two non-negative ints cannot wrap when added as unsigned, so a huge request fails the test
    // instead of turning negative and passing.
    if (uint32_t(tess.numVertexes) + uint32_t(numVertexes) <= uint32_t(MAX_BATCH_VERTEXES) &&
        uint32_t(tess.numIndexes) + uint32_t(numIndexes) <= uint32_t(MAX_BATCH_INDEXES)) {
        return;
    }
    if (R_LogFileEnabled()) {
        LogComment(Str::Sprintf("--- Tess_CheckOverflow(%i + %i vertices, %i + %i triangles ) ---\n", tess.numVertexes,
                                numVertexes, tess.numIndexes / 3, numIndexes));
    }
    // Taken before the flush, so the batch reopens with the same settings whatever the draw does
    // to tess.
    BatchSettings batch = CurrentBatch();
    Tess_End();
    // Flushing cannot make room for a surface larger than an empty batch, so it is refused here,
    // after the geometry gathered earlier has been handed to Tess_End.
    if (numVertexes > MAX_BATCH_VERTEXES) {
        Sys::Drop("Tess_CheckOverflow: verts > max (%d > %d)", numVertexes, SHADER_MAX_VERTEXES);
    }
    if (numIndexes > MAX_BATCH_INDEXES) {
        Sys::Drop("Tess_CheckOverflow: indexes > max (%d > %d)", numIndexes, SHADER_MAX_INDEXES);
    }
    // The counts are 0 again from here, so a caller must read tess.numVertexes and the write
    // pointers after this function, not before.
    Reopen(batch);
}

// Empties the batch without drawing it. Shaders and iterator stay set, which lets Tess_Restart and
// Tess_InstantQuad go on using them.
void Tess_Reset() {
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    tess.multiDrawPrimitives = 0;
    tess.vertexSkinning = false;
    tess.vertexAnimation = false;
    // CPU arrays are let go so the next batch maps the streaming buffers again; a mapped range stays
    // mapped until it is uploaded.
    if (tess.verts == tess.vertsBuffer) tess.verts = nullptr;
    if (tess.indexes == tess.indexesBuffer) tess.indexes = nullptr;
}

void Tess_Restart() {
    BatchSettings batch = CurrentBatch();
    Tess_End();
    // With no iterator set, the batch stays closed instead of raising the error in Tess_Begin.
    // Tess_InstantQuad depends on this.
    if (batch.iterator) Reopen(batch);
}

void Tess_End() {
    // Queued static ranges count as content by themselves, since Tess_DrawVBOSurface raises
    // neither numIndexes nor numVertexes.
    bool empty = (tess.numIndexes == 0 || tess.numVertexes == 0) && tess.multiDrawPrimitives == 0;
    // While tr.skyMaterialDraw is set, the iterator runs even for an empty batch.
    if (!(empty && !tr.skyMaterialDraw) && tess.stageIteratorFunc) {
        int debugSort = r_debugSort->intValue;
        // A positive r_debugSort hides shaders that sort after its value: at 3, a shader with sort
        // 4 is skipped. The reset below still discards its geometry.
        if (!(debugSort && tess.surfaceShader && tess.surfaceShader->sort > float(debugSort))) {
            backEnd.pc.c_batches++;
            GL_CheckErrorsOffThread();
            // Kept in a local so that DrawsTris judges the iterator that ran, even if the call
            // changes tess.
            stageIterator_t iterator = tess.stageIteratorFunc;
            iterator();
            if (DrawsTris(iterator)) DrawTris();
        }
    }
    Tess_Reset();
    GLimp_LogComment("--- Tess_End ---\n");
    GL_CheckErrorsOffThread();
}

void Tess_SwitchVBO(VBO* vbo, IBO* ibo) {
    // The same pair still needs a restart once the range list is full. This is what guarantees
    // Tess_DrawVBOSurface a free entry.
    if (glState.currentVBO == vbo && glState.currentIBO == ibo && tess.multiDrawPrimitives < MAX_MULTIDRAW_PRIMITIVES) {
        return;
    }
    // Comes before the binds because the pending batch has to be drawn from the buffers it was
    // built on.
    Tess_Restart();
    R_BindVBO(vbo);
    R_BindIBO(ibo);
}

// Only queues the range; drawing happens when the batch is closed. Ranges that touch the last
// queued one are merged into it, which saves entries and draw calls.
bool Tess_DrawVBOSurface(VBO* vbo, IBO* ibo, int numIndexes, int firstIndex) {
    Tess_SwitchVBO(vbo, ibo);
    int64_t offset = int64_t(firstIndex) * 4;
    if (tess.multiDrawPrimitives > 0) {
        int last = tess.multiDrawPrimitives - 1;
        int64_t& lastOffset = tess.multiDrawOffsets[last];
        int& lastCount = tess.multiDrawIndexCounts[last];
        // The new range begins where the last one ends: 300 indexes from 0 end at byte 1200, which
        // is the offset of firstIndex 300. Only the count grows.
        if (offset == lastOffset + int64_t(lastCount) * 4) {
            lastCount += numIndexes;
            return true;
        }
        // The new range ends where the last one begins, so the start moves back as well. Offset
        // and first index describe the same place and must change together.
        if (offset + int64_t(numIndexes) * 4 == lastOffset) {
            lastOffset = offset;
            tess.multiDrawFirstIndex[last] = firstIndex;
            lastCount += numIndexes;
            return true;
        }
    }
    int n = tess.multiDrawPrimitives++;
    tess.multiDrawOffsets[n] = offset;
    tess.multiDrawIndexCounts[n] = numIndexes;
    tess.multiDrawFirstIndex[n] = firstIndex;
    return true;
}

namespace {
// Pairs of program and state bits that have already been drawn with, kept across batches until
// Tess_ForgetDrawnProgramStates empties the set.
std::unordered_set<uint64_t> drawnProgramStates;
} // namespace

size_t Tess_DrawnProgramStates() { return drawnProgramStates.size(); }
void Tess_ForgetDrawnProgramStates() { drawnProgramStates.clear(); }

void Tess_DrawElements() {
    if ((tess.numIndexes == 0 || tess.numVertexes == 0) && tess.multiDrawPrimitives == 0) return;
    backEnd.pc.c_drawElements++;
    const uint32_t program = GL_ProgramName(glState.currentProgram);
    // The program name fills the upper 32 bits of the key and the state the lower ones. The insert
    // succeeds only for a new pair, so each is logged once until the set is cleared.
    if (drawnProgramStates.insert(uint64_t(program) << 32 | glState.glStateBits).second) {
        Log::Debug("first draw with program %u and state %08x (%s)", program, glState.glStateBits, tess.surfaceShader ? tess.surfaceShader->name : "-");
    }
    if (!glState.currentVBO || !glState.currentIBO) {
        // With no index buffer bound, OpenGL takes the last argument as an address in memory, so
        // the indexes are read from tess.indexes directly.
        glDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT, tess.indexes);
        backEnd.pc.c_vertexes += tess.numVertexes;
        backEnd.pc.c_indexes += tess.numIndexes;
        return;
    }
    if (tess.multiDrawPrimitives == 0) {
        // A batch may start partway into the streaming index buffer: an indexBase of 600 is byte
        // 2400. Static buffers are drawn from their beginning here.
        size_t offset = glState.currentIBO == tess.ibo ? size_t(tess.indexBase) * sizeof(uint32_t) : 0;
        glDrawRangeElements(GL_TRIANGLES, 0, GLuint(tess.numVertexes), tess.numIndexes, GL_UNSIGNED_INT,
                            reinterpret_cast<const void*>(offset));
        backEnd.pc.c_vertexes += tess.numVertexes;
        backEnd.pc.c_indexes += tess.numIndexes;
        backEnd.pc.c_vboVertexes += tess.numVertexes;
        backEnd.pc.c_vboIndexes += tess.numIndexes;
        return;
    }
    // The offsets are stored as 64-bit integers but handed to OpenGL as an array of pointers,
    // which works only if both have the same size.
    static_assert(sizeof(int64_t) == sizeof(const void*));
    glMultiDrawElements(GL_TRIANGLES, tess.multiDrawIndexCounts, GL_UNSIGNED_INT,
                        reinterpret_cast<const void* const*>(tess.multiDrawOffsets), tess.multiDrawPrimitives);
    backEnd.pc.c_multiDrawElements++;
    backEnd.pc.c_multiDrawPrimitives += tess.multiDrawPrimitives;
    for (int i = 0; i < tess.multiDrawPrimitives; i++) {
        backEnd.pc.c_multiVboIndexes += tess.multiDrawIndexCounts[i];
        backEnd.pc.c_indexes += tess.multiDrawIndexCounts[i];
    }
}

void Tess_AddQuadStampExt(Vec3f origin, Vec3f left, Vec3f up, const float color[4]) {
    GLimp_LogComment("--- Tess_AddQuadStampExt ---\n");
    // left and up reach from the centre to the edges, so a left of length 8 makes a quad 16 wide.
    // The normal is the reversed view direction, so the quad is lit as facing the viewer.
    const Vec3f corners[4] = {origin + left + up, origin - left + up, origin - left - up, origin + left - up};
    int16_t qtangent[4];
    R_PackTangentFrame(left, up, -ViewForward(), qtangent);
    WriteQuad(corners, qtangent, color);
}

void Tess_AddQuadStampExt2(const Vec4f quadVerts[4], const float color[4]) {
    GLimp_LogComment("--- Tess_AddQuadStampExt2 ---\n");
    Vec3f corners[4];
    for (int i = 0; i < 4; i++) corners[i] = {quadVerts[i][0], quadVerts[i][1], quadVerts[i][2]};
    // Normal and tangents come from the first three corners alone, so they suit the whole quad
    // only if it is flat. The fourth component of the input is not used.
    Vec3f normal = R_CalcTriangleNormal(corners[0], corners[1], corners[2]);
    // Must match the first three texture coordinates in WriteQuad, or the tangents would not
    // follow the texture.
    const float st[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    Vec3f tangent, binormal;
    R_CalcTriangleTangents(tangent, binormal, corners[0], corners[1], corners[2], st[0], st[1], st[2]);
    int16_t qtangent[4];
    R_PackTangentFrame(tangent, binormal, normal, qtangent);
    WriteQuad(corners, qtangent, color);
}

void Tess_AddQuadStamp2(const Vec4f quadVerts[4], const float color[4]) {
    Tess_AddQuadStampExt2(quadVerts, color);
}

// mins and maxs are relative to origin. The sides share no vertexes, because each needs its own
// normal, and the batch may be flushed between two of them.
void Tess_AddCube(Vec3f origin, Vec3f mins, Vec3f maxs, const float color[4]) {
    Vec3f a = origin + mins, b = origin + maxs;
    auto quad = [&](Vec3f p0, Vec3f p1, Vec3f p2, Vec3f p3) {
        const Vec4f q[4] = {{p0.x, p0.y, p0.z, 1}, {p1.x, p1.y, p1.z, 1}, {p2.x, p2.y, p2.z, 1}, {p3.x, p3.y, p3.z, 1}};
        Tess_AddQuadStampExt2(q, color);
    };
    quad({a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z});   // top
    quad({a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z});   // bottom
    quad({a.x, a.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z});   // front
    quad({a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z});   // back
    quad({a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z});   // left
    quad({b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z});   // right
}

void Tess_AddTetrahedron(const Vec4f points[4], const float color[4]) {
    // Room for all four faces is claimed at once, so add can write without checks and no flush can
    // split the shape.
    Tess_CheckOverflow(12, 12);
    uint8_t bytes[4];
    Tess_ColorBytes(color, bytes);
    auto add = [&](const Vec4f& p) {
        shaderVertex_t& v = tess.verts[tess.numVertexes];
        for (int i = 0; i < 3; i++) v.xyz[i] = p[i];
        for (int i = 0; i < 4; i++) v.color[i] = bytes[i];
        tess.indexes[tess.numIndexes++] = uint32_t(tess.numVertexes++);
    };
    add(points[0]);
    add(points[1]);
    add(points[2]);
    // Joins the last point to each edge of the first face: 3, 0, 1, then 3, 1, 2, then 3, 2, 0.
    for (int i = 0; i < 3; i++) {
        add(points[3]);
        add(points[i]);
        add(points[(i + 1) % 3]);
    }
}

void Tess_InstantQuad(u_ModelViewProjectionMatrix& u, float x, float y, float width, float height) {
    GLimp_LogComment("--- Tess_InstantQuad ---\n");
    // Discards anything still pending without drawing it, so a caller that needs that batch must
    // close it first.
    Tess_Reset();
    Matrix4 m = Matrix4Identity();
    // Scale sits on the diagonal and the offset in the last column: with x 10 and width 100, a
    // vertex at 0 lands on 10 and one at 1 lands on 110.
    m[0] = width;
    m[5] = height;
    m[12] = x;
    m[13] = y;
    GL_LoadModelViewMatrix(m);
    u.SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    vboMeshSurface_t quad{SF_VBO_MESH, 6, 0, tr.genericVBO, tr.genericIBO, {}, {}, {}, 0.0f, nullptr, 0, 0, 0};
    // The quad is drawn here, not by an iterator: no batch may be restarted around it.
    stageIterator_t iterator = tess.stageIteratorFunc;
    // With a null iterator, a restart caused by binding the quad's buffers neither draws nor
    // reopens a batch.
    tess.stageIteratorFunc = nullptr;
    Tess_Surface(&quad);
    tess.stageIteratorFunc = iterator;
    GL_VertexAttribPointers(attr_Position | attr_TexCoord0 | attr_Color);
    Tess_DrawElements();
    GL_CheckErrors();
    // Without this the quad would still count as pending, and the next Tess_End would draw it
    // again.
    Tess_Reset();
}

// Stands in as the iterator of batches that are not meant to be drawn. Tess_End calls it when such
// a batch still holds geometry; it only warns, and the reset that follows drops the contents.
void Tess_StageIteratorNonDrawing() {
    Log::Warn("non-drawing tessellation overflow");
}
