// The scene interface: entities, polygons, lights and visibility tests added to the frame's buffers,
// RE_RenderScene, and the frame-data hand-over of scene counters and vis-test results.
#include <algorithm>
#include <cstring>

#include "framework/Errors.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/tess/tr_tess.h"

// Gathers a frame's entities, polygons, lights and visibility tests in the buffer that Frame()
// picks, with these counters saying how much of each array is used. RE_ClearScene starts a new
// scene by moving the first-of-scene marks up to the current counts, so several scenes can share
// one frame's arrays until R_ResetSceneCounters sets everything to zero. Visibility tests travel
// in a circle: they are queued with the frame, and R_CopyVisTestResults later brings their results
// back to the lasting slots in tr.visTests. The bot debug stream stands apart and is drawn
// directly from its bytes.
sceneCounters_t sceneCounters;

namespace {

Cvar::Cvar<bool> r_drawDynamicLights("r_drawDynamicLights", "render dynamic lights (if realtime lighting is enabled)", 0, true);

// Kept after drawing, so the same stream is drawn again on each call until
// RE_SendBotDebugDrawCommands replaces it.
std::vector<char> botDebugCommands;

backEndData_t& Frame() { return *backEndData[tr.smpFrame]; }

bool PolygonSizeValid(int numVerts) {
    return numVerts >= 3 && numVerts < SHADER_MAX_VERTEXES;
}

int PolygonFog(const polyVert_t* verts, int numVerts) {
    // Entry 0 stands for no fog, so a list of one entry has nothing to test.
    if (renderState.fogs.size() <= 1) return 0;
    Vec3f mins{verts[0].xyz[0], verts[0].xyz[1], verts[0].xyz[2]}, maxs = mins;
    for (int i = 1; i < numVerts; i++) BoundsAddPoint({verts[i].xyz[0], verts[i].xyz[1], verts[i].xyz[2]}, mins, maxs);
    for (size_t f = 1; f < renderState.fogs.size(); f++) {
        const Bounds& b = renderState.fogs[f].bounds;
        // The polygon's box is tested, not its exact shape, and where fogs overlap the lowest
        // index wins.
        if (BoundsIntersect(mins, maxs, b.mins, b.maxs)) return int(f);
    }
    return 0;
}

// The renderer's copy of an entity; only the bones the skeleton counts are copied (at most MAX_BONES).
void EntityFromShared(const refEntity_t& in, trEntity_t& out) {
    out.reType = in.reType;
    out.renderfx = in.renderfx;
    out.hModel = in.hModel;
    out.lightingOrigin = R_Vec3(in.lightingOrigin);
    for (int i = 0; i < 3; i++) out.axis[i] = R_Vec3(in.axis[i]);
    // The record arrives raw from the cgame: any non-zero byte is a true flag.
    uint8_t flag;
    // Reading a bool whose byte is neither 0 nor 1 is undefined in C++, so the raw byte is copied
    // out and compared: 2 counts as true.
    std::memcpy(&flag, &in.nonNormalizedAxes, 1);
    out.nonNormalizedAxes = flag != 0;
    out.origin = R_Vec3(in.origin);
    out.frame = in.frame;
    out.oldorigin = R_Vec3(in.oldorigin);
    out.oldframe = in.oldframe;
    out.backlerp = in.backlerp;
    out.skinNum = in.skinNum;
    out.customSkin = in.customSkin;
    out.customShader = in.customShader;
    std::copy_n(in.shaderRGBA, 4, out.shaderRGBA);
    std::copy_n(in.shaderTexCoord, 2, out.shaderTexCoord);
    out.shaderTime = in.shaderTime;
    out.radius = in.radius;
    out.rotation = in.rotation;
    out.altShaderIndex = in.altShaderIndex;
    const refSkeleton_t& skeleton = in.skeleton;
    out.skeleton.type = skeleton.type;
    // The cap bounds the copy loop below, even though RE_AddRefEntityToScene already refuses
    // larger skeletons.
    out.skeleton.numBones = std::min<uint16_t>(skeleton.numBones, MAX_BONES);
    out.skeleton.bounds[0] = R_Vec3(skeleton.bounds[0]);
    out.skeleton.bounds[1] = R_Vec3(skeleton.bounds[1]);
    out.skeleton.scale = skeleton.scale;
    // Bones past the count keep whatever the slot held before, so readers must stop at numBones.
    for (int i = 0; i < out.skeleton.numBones; i++) {
        out.skeleton.bones[i].parentIndex = skeleton.bones[i].parentIndex;
        out.skeleton.bones[i].t = R_BoneTransform(skeleton.bones[i].t);
    }
}

} // namespace

void R_ResetSceneCounters() {
    // This also clears polySizeWarned, so the warning about polygon sizes can appear once after
    // each reset.
    sceneCounters = {};
}

void R_ClearScene() {
    RE_ClearScene();
}

void RE_ClearScene() {
    sceneCounters_t& c = sceneCounters;
    // Only the start marks move and nothing is erased. If the first scene added 10 entities, the
    // next one begins at index 10 and the first scene's data stays valid.
    c.firstSceneEntity = c.numEntities;
    c.firstSceneLight = c.numLights;
    c.firstScenePoly = c.numPolys;
    c.firstSceneVisTest = c.numVisTests;
}

void RE_AddRefEntityToScene(const refEntity_t* entity) {
    if (!tr.registered || !entity) return;
    // Once the array is full, further entities are dropped without a message.
    if (sceneCounters.numEntities >= MAX_REF_ENTITIES) return;
    if (entity->reType >= RT_MAX_REF_ENTITY_TYPE) {
        Sys::Drop("RE_AddRefEntityToScene: bad reType %s", Str::Sprintf("%d", entity->reType));
    }
    // Skinning reads this many bones of the record.
    if (entity->skeleton.numBones > MAX_BONES) {
        Log::Warn("RE_AddRefEntityToScene: skeleton of %d bones refused (at most %d)", entity->skeleton.numBones, MAX_BONES);
        return;
    }
    trRefEntity_t& slot = Frame().entities[sceneCounters.numEntities];
    EntityFromShared(*entity, slot.e);
    // Slots are reused from frame to frame, so the flag must be cleared or the entity would keep
    // the lighting state of the slot's last user.
    slot.lightingCalculated = false;
    sceneCounters.numEntities++;
}

void RE_AddPolysToScene(qhandle_t shaderHandle, int numVerts, const polyVert_t* verts, int numPolys) {
    if (!tr.registered || !r_drawpolies->intValue) return;
    if (!shaderHandle) {
        Log::Warn("RE_AddPolyToScene: NULL poly shader");
        return;
    }
    if (numPolys <= 0 || !verts) return;
    // A polygon of fewer than 3 vertexes makes no triangles; one above a batch can never be drawn.
    if (!PolygonSizeValid(numVerts)) {
        if (!sceneCounters.polySizeWarned) {
            Log::Warn("RE_AddPolyToScene: ignoring polygons of %d vertexes (3 to %d allowed)", numVerts,
                      SHADER_MAX_VERTEXES - 1);
            sceneCounters.polySizeWarned = true;
        }
        return;
    }
    backEndData_t& frame = Frame();
    for (int p = 0; p < numPolys; p++) {
        // The test uses >=, so the vertex total stays below the limit: with a limit of 1000 and
        // 990 used, a polygon of 10 is refused. Polygons already added by this call stay in the
        // scene.
        if (sceneCounters.numPolyVerts + numVerts >= r_maxpolyverts->intValue ||
            sceneCounters.numPolys >= r_maxpolys->intValue) {
            Log::Debug("RE_AddPolyToScene: r_max_polys or r_max_polyverts reached");
            return;
        }
        // The polygons lie back to back with the same vertex count, so polygon 2 of a set with 4
        // vertexes each starts at vertex 8.
        const polyVert_t* source = verts + size_t(p) * size_t(numVerts);
        srfPoly_t& poly = frame.polys[sceneCounters.numPolys];
        poly.surfaceType = SF_POLY;
        poly.hShader = shaderHandle;
        poly.numVerts = int16_t(numVerts);
        // Each polygon points into the vertex pool of its frame. The vertexes are copied there, so
        // the caller may reuse its own array after the call.
        poly.verts = frame.polyVerts + sceneCounters.numPolyVerts;
        std::memcpy(poly.verts, source, sizeof(polyVert_t) * size_t(numVerts));
        poly.fogIndex = int16_t(PolygonFog(poly.verts, numVerts));
        sceneCounters.numPolys++;
        sceneCounters.numPolyVerts += numVerts;
    }
}

void RE_AddPolyToScene(qhandle_t shaderHandle, int numVerts, const polyVert_t* verts) {
    RE_AddPolysToScene(shaderHandle, numVerts, verts, 1);
}

void RE_AddLightToScene(const float origin[3], float radius, float intensity, float r, float g, float b, qhandle_t,
                        int flags) {
    if (!glConfig2.realtimeLighting || !r_drawDynamicLights.Get() || !tr.registered) return;
    backEndData_t& frame = Frame();
    sceneCounters_t& c = sceneCounters;
    // A restricted light applies to the entities added after it, and the next light closes that
    // range. A light added at entity 3 and followed by two entities gets 3 to 4; with none in
    // between, last falls below first and the range is empty. This comes before the checks below,
    // so even a refused light closes the range.
    if (c.numLights > c.firstSceneLight) {
        refLight_t& last = frame.lights[c.numLights - 1];
        if (last.restrictInteractionFirst >= 0) last.restrictInteractionLast = c.numEntities - c.firstSceneEntity - 1;
    }
    // Written as negated comparisons, these tests also refuse NaN, for which every comparison is
    // false.
    if (c.numLights >= MAX_REF_LIGHTS || !(intensity > 0.0f) || !(radius > 0.0f) || !origin) return;
    refLight_t& light = frame.lights[c.numLights++];
    light = {};
    light.rlType = RL_OMNI;
    light.origin = {origin[0], origin[1], origin[2]};
    light.rotation = {0, 0, 0, 1};
    light.color = {r, g, b};
    if (r_realtimeLightingRenderer.Get() == 1) light.color = light.color * tr.mapInverseLightFactor;
    light.radius = radius;
    bool inverse = flags & 1;
    light.inverseShadows = inverse;
    // The cast-shadows setting affects ordinary lights only; an inverse light never gets
    // noShadows.
    light.noShadows = !inverse && !r_realtimeLightingCastShadows->intValue;
    if (flags & 2) {
        // Entity numbers count from the start of the scene, not of the frame. The 0 is a
        // placeholder until the next light sets the real end, and -1 in the other branch marks a
        // light without a restriction.
        light.restrictInteractionFirst = c.numEntities - c.firstSceneEntity;
        light.restrictInteractionLast = 0;
    } else {
        light.restrictInteractionFirst = light.restrictInteractionLast = -1;
    }
    light.additive = true;
    // An inverse light is stored with a negative scale, so an intensity of 2 becomes -2.
    light.scale = inverse ? -intensity : intensity;
}

void RE_AddAdditiveLightToScene(const float origin[3], float radius, float r, float g, float b) {
    RE_AddLightToScene(origin, radius, r_lightScale->floatValue, r, g, b, 0, 0);
}

void RE_RenderScene(const refdef_t* view) {
    if (!tr.registered || !view) return;
    GLimp_LogComment("====== RE_RenderScene =====\n");
    if (r_norefresh->intValue) return;
    // The rectangle comes from the cgame; beyond any window size its sums would overflow.
    constexpr int limit = 1 << 16;
    auto outside = [](int value, int low, int high) { return value < low || value > high; };
    // The position may be negative but the size may not. Both ends of each range are allowed, so
    // the largest sum of position and size is 65536 + 65536 = 131072, well within an int.
    if (outside(view->x, -limit, limit) || outside(view->y, -limit, limit) || outside(view->width, 0, limit) ||
        outside(view->height, 0, limit)) {
        Log::Warn("RE_RenderScene: view rectangle %d %d %d %d refused", view->x, view->y, view->width, view->height);
        return;
    }
    R_RenderScene(view);
}

// ---- Visibility tests ----

void R_InitVisTests() {
    for (visTest_t& test : tr.visTests) test = {};
    tr.numVisTests = 0;
    tr.mapInverseLightFactor = 1.0f;
    // Each test slot owns two query objects, created here and deleted in R_ShutdownVisTests.
    for (auto& pair : backEnd.visTestQueries) glGenQueries(2, pair);
    for (bool& running : backEnd.visTestQueriesRunning) running = false;
}

void R_ShutdownVisTests() {
    for (auto& pair : backEnd.visTestQueries) {
        // A zero name means that nothing was created. Setting the pair to zero afterwards lets a
        // second shutdown pass over it.
        if (pair[0]) glDeleteQueries(2, pair);
        pair[0] = pair[1] = 0;
    }
}

qhandle_t RE_RegisterVisTest() {
    if (tr.numVisTests >= MAX_VISTESTS) {
        Log::Warn("RE_RegisterVisTest - MAX_VISTESTS hit");
        return 0;
    }
    for (int i = 0; i < MAX_VISTESTS; i++) {
        visTest_t& test = tr.visTests[i];
        if (test.registered) continue;
        // A reused slot may still hold the position and result of its last owner, so it is wiped
        // before it is handed out.
        test = {};
        test.registered = true;
        tr.numVisTests++;
        // Handles are the slot index plus one, which leaves 0 free to mean failure. The other
        // functions subtract the one again.
        return i + 1;
    }
    return 0;
}

void RE_AddVisTestToScene(qhandle_t handle, const float position[3], float depthAdjust, float area) {
    backEndData_t& frame = Frame();
    // This count covers the whole frame, not one scene, and goes back to zero only in
    // R_CopyVisTestResults.
    if (frame.numVisTestResults >= MAX_VISTESTS) {
        Log::Warn("RE_AddVisTestToScene - MAX_VISTESTS hit");
        return;
    }
    if (handle <= 0 || handle > MAX_VISTESTS || !position) return;
    visTest_t& test = tr.visTests[handle - 1];
    Vec3f p{position[0], position[1], position[2]};
    visTestQueued_t& queued = frame.visTests[frame.numVisTestResults++];
    queued.handle = handle;
    queued.position = p;
    queued.depthAdjust = depthAdjust;
    queued.area = area;
    // Compared with the values from the last time this test was added, so it has to come before
    // they are overwritten below.
    queued.changed = !(p == test.position && depthAdjust == test.depthAdjust && area == test.area);
    // Starting from the last known result means that a test which gets no new answer hands its old
    // value back.
    queued.result = test.lastResult;
    test.position = p;
    test.depthAdjust = depthAdjust;
    test.area = area;
    sceneCounters.numVisTests++;
}

float RE_CheckVisibility(qhandle_t handle) {
    if (handle <= 0 || handle > MAX_VISTESTS) return 0.0f;
    // This is the result of an earlier frame, as last stored by R_CopyVisTestResults; nothing is
    // measured or waited for here.
    return tr.visTests[handle - 1].lastResult;
}

void RE_UnregisterVisTest(qhandle_t handle) {
    if (handle <= 0 || handle > MAX_VISTESTS) return;
    visTest_t& test = tr.visTests[handle - 1];
    // A second call for the same handle must not lower the count again, or RE_RegisterVisTest
    // would misjudge how many slots are in use.
    if (!test.registered) return;
    test.registered = false;
    tr.numVisTests--;
}

void R_CopyVisTestResults(backEndData_t* data) {
    if (!data) return;
    int count = std::min(data->numVisTestResults, MAX_VISTESTS);
    for (int i = 0; i < count; i++) {
        const visTestQueued_t& queued = data->visTests[i];
        if (queued.handle <= 0 || queued.handle > MAX_VISTESTS) continue;
        visTest_t& test = tr.visTests[queued.handle - 1];
        // The handle may have been given back while its frame was still under way, and such a late
        // result is dropped.
        if (!test.registered) continue;
        // A result counts only for the values it was measured with. If the test has moved from x =
        // 10 to x = 20 in the meantime, the answer for 10 is ignored and the last result stays.
        // Exact comparison works because both sides are copies of the same floats.
        if (!(test.position == queued.position && test.depthAdjust == queued.depthAdjust && test.area == queued.area)) continue;
        test.lastResult = queued.result;
    }
    // Emptying the queue lets this frame buffer take new tests.
    data->numVisTestResults = 0;
}

// ---- Light grid and bot debug drawing ----

void RE_SendBotDebugDrawCommands(std::vector<char> commands) {
    botDebugCommands = std::move(commands);
}

namespace {

// The bot debug stream, read from the start: a command byte and its operands each.
class DebugStream {
public:
    // Only a reference is kept, so the byte vector must outlive the stream and stay unchanged
    // while it is read.
    explicit DebugStream(const std::vector<char>& bytes_) : bytes(bytes_) {}
    bool Empty() const { return at >= bytes.size(); }
    template <typename T> T Read() {
        // at never passes the end, so the subtraction can't wrap around. An operand of 4 bytes
        // with 3 left ends in a drop instead of a read past the end.
        if (bytes.size() - at < sizeof(T)) Sys::Drop("IPC: Unexpected end of message");
        T value;
        // Operands follow each other without padding and may be unaligned, so they are copied
        // instead of read through a cast pointer.
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return value;
    }

private:
    const std::vector<char>& bytes;
    size_t at = 0;
};

void DebugVertex(DebugStream& in, bool withTexCoords, bool inBatch, bool quads) {
    float xyz[3];
    // All operands are read before the vertex can be discarded; otherwise the next command byte
    // would be taken from the middle of this one.
    for (float& c : xyz) c = in.Read<float>();
    uint32_t color = in.Read<uint32_t>();
    float st[2] = {0, 0};
    if (withTexCoords) {
        st[0] = in.Read<float>();
        st[1] = in.Read<float>();
    }
    // Vertexes outside a batch, or beyond what one batch holds, are dropped.
    if (!inBatch || tess.numVertexes + 1 >= SHADER_MAX_VERTEXES || tess.numIndexes + 6 >= SHADER_MAX_INDEXES) return;
    shaderVertex_t& v = tess.verts[tess.numVertexes];
    v = {};
    std::memcpy(v.xyz, xyz, sizeof(xyz));
    std::memcpy(v.color, &color, 4);
    v.texCoords[0] = st[0];
    v.texCoords[1] = st[1];
    int n = tess.numVertexes++;
    if (!quads) {
        tess.indexes[tess.numIndexes++] = uint32_t(n);
    } else if (n % 4 == 3) {
        // The fourth corner completes a quad, which becomes two triangles: at n = 7 the indexes
        // are 4 5 6 and 4 6 7. The first three corners add no indexes.
        const uint32_t corner[6] = {0, 1, 2, 0, 2, 3};
        for (uint32_t c : corner) tess.indexes[tess.numIndexes++] = uint32_t(n - 3) + c;
    }
}

} // namespace

void R_DebugDrawBotCommands() {
    if (!r_debugSurface->intValue || botDebugCommands.empty()) return;
    // The GL calls below are made directly from here, so the render thread has to finish its work
    // first.
    R_SyncRenderThread();
    GL_BindNullProgram();
    GL_BindToTMU(0, builtinImages.whiteImage);
    GL_Cull(CT_TWO_SIDED);
    GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA);
    DebugStream in(botDebugCommands);
    // A drop in the middle of a batch must not leave its vertexes to the next batch.
    struct ResetOnExit {
        // The destructor also runs on the early returns below, so a batch left open is thrown away
        // and not drawn.
        ~ResetOnExit() { Tess_Reset(); }
    } resetOnExit;
    bool inBatch = false, quads = false;
    while (!in.Empty()) {
        switch (in.Read<uint8_t>()) {
        case 0: {
            uint8_t mode = in.Read<uint8_t>();
            float size = in.Read<float>();
            // Starting a batch discards one that was never ended.
            Tess_Reset();
            Tess_MapVBOs(false);
            static const GLenum primitives[4] = {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_TRIANGLES};
            // Only the low two bits choose the primitive. Mode 3 also uses triangles, as
            // DebugVertex turns its quads into them, and a mode of 7 counts as 3.
            tess.primitiveType = primitives[mode & 3];
            quads = (mode & 3) == 3;
            if ((mode & 3) == 0) glPointSize(size > 0.0f ? size : 1.0f);
            else if ((mode & 3) == 1) glLineWidth(size > 0.0f ? size : 1.0f);
            inBatch = true;
            break;
        }
        case 1:
            // An end command without an open batch is ignored.
            if (inBatch) DebugDrawEnd();
            inBatch = false;
            break;
        case 2: GL_DepthMask(in.Read<uint8_t>() & 1); break;
        case 3: DebugVertex(in, false, inBatch, quads); break;
        case 4: DebugVertex(in, true, inBatch, quads); break;
        case 5: return;
        default:
            Log::Warn("malformed bot debug draw commands");
            // The operand length of an unknown command can't be known, so there is no way to find
            // the next command and the rest of the stream is given up.
            return;
        }
    }
}
