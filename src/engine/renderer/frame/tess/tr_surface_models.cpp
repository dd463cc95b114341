// Surface tessellation of models: MD3 frames blended on the CPU or in their own buffers, MD5 and IQM
// meshes skinned on the CPU or on the GPU.
#include <algorithm>
#include <cstring>

#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// These arrays are shared scratch space: a surface overwrites what the one before it left, so
// nothing may be kept in them between calls. They are indexed by the surface's own vertex number,
// not by the position in the batch. Tess_CheckOverflow must run before they are filled, because it
// refuses a surface too large for them.
Vec3f scratchTangents[SHADER_MAX_VERTEXES];
Vec3f scratchBinormals[SHADER_MAX_VERTEXES];
skinnedVertex_t scratchSkinned[SHADER_MAX_VERTEXES];

// Draws the bound buffers of a model as a batch of their own, then reopens the batch for what follows.
void DrawOwnBuffers(int numVertexes, int numIndexes, int firstIndex = 0) {
    tess.numVertexes = numVertexes;
    // Outside the streaming buffers the plain draw starts at index 0, so a later start has to go
    // through a multi-draw entry. The offset is in bytes: firstIndex 300 gives 1200.
    if (firstIndex == 0) {
        tess.numIndexes = numIndexes;
    } else {
        tess.multiDrawPrimitives = 1;
        tess.multiDrawOffsets[0] = int64_t(firstIndex) * 4;
        tess.multiDrawIndexCounts[0] = numIndexes;
        tess.multiDrawFirstIndex[0] = firstIndex;
    }
    Tess_Restart();
}

// Appends at tess.numIndexes but leaves the counter alone; the caller raises it after the vertexes
// are written. With base 100 and firstVertex 40, the model index 42 becomes 102.
void WriteIndexes(const uint32_t* triangles, int numTriangles, int base, int firstVertex = 0) {
    uint32_t* out = tess.indexes + tess.numIndexes;
    for (int i = 0; i < numTriangles * 3; i++) out[i] = uint32_t(base) + triangles[i] - uint32_t(firstVertex);
}

// Fills only position and texture coordinates. The tangent frame is packed separately, because
// tess.skipTangents can leave it out.
void WriteVertex(shaderVertex_t& v, Vec3f position, const float st[2]) {
    v.xyz[0] = position.x;
    v.xyz[1] = position.y;
    v.xyz[2] = position.z;
    v.texCoords[0] = st[0];
    v.texCoords[1] = st[1];
}

// Sums each triangle's tangent and binormal into its vertexes (from base on).
void SumTriangleTangents(const uint32_t* triangles, int numTriangles, const shaderVertex_t* verts, int numVerts,
                         int firstVertex) {
    // The loop below adds to these entries, so sums left by the previous surface must be cleared
    // first.
    for (int i = 0; i < numVerts; i++) scratchTangents[i] = scratchBinormals[i] = Vec3f{};
    for (int t = 0; t < numTriangles; t++) {
        int k[3];
        for (int c = 0; c < 3; c++) k[c] = int(triangles[3 * t + c]) - firstVertex;
        Vec3f p[3];
        for (int c = 0; c < 3; c++) p[c] = {verts[k[c]].xyz[0], verts[k[c]].xyz[1], verts[k[c]].xyz[2]};
        Vec3f tangent, binormal;
        R_CalcTriangleTangents(tangent, binormal, p[0], p[1], p[2], verts[k[0]].texCoords, verts[k[1]].texCoords,
                               verts[k[2]].texCoords);
        for (int c = 0; c < 3; c++) {
            scratchTangents[k[c]] = scratchTangents[k[c]] + tangent;
            scratchBinormals[k[c]] = scratchBinormals[k[c]] + binormal;
        }
    }
}

int ClampFrame(int frame, int numFrames) {
    // With 10 frames, frame 12 becomes 9 and -1 becomes 0. The inner max keeps the upper bound
    // from falling below the lower one when a model has no frames, since std::clamp needs them in
    // order.
    return std::clamp(frame, 0, std::max(numFrames - 1, 0));
}

// The entity's skeleton: a surface drawn without an entity is skinned without one.
const trSkeleton_t* CurrentSkeleton() {
    return backEnd.currentEntity ? &backEnd.currentEntity->e.skeleton : nullptr;
}

// The skinned vertexes with their s, t and, unless tangents are skipped, their tangent frames.
template <typename TexCoords> void WriteSkinned(shaderVertex_t* out, int n, TexCoords st) {
    // The texture coordinates come through a callable because MD5 keeps them inside each vertex
    // and IQM in one flat array.
    for (int i = 0; i < n; i++) {
        const skinnedVertex_t& v = scratchSkinned[i];
        WriteVertex(out[i], v.position, st(i));
        if (!tess.skipTangents) R_PackTangentFrame(v.tangent, v.binormal, v.normal, out[i].qtangents);
    }
}

} // namespace

void Tess_SurfaceMDV(void* data) {
    GLimp_LogComment("--- Tess_SurfaceMDV ---\n");
    const auto* surface = static_cast<const mdvSurface_t*>(data);
    const trRefEntity_t* entity = backEnd.currentEntity;
    const mdvModel_t* model = surface->model;
    int n = surface->numVerts;
    if (!entity || n <= 0 || surface->numTriangles <= 0) return;
    int frame = ClampFrame(entity->e.frame, model->numFrames), oldFrame = ClampFrame(entity->e.oldframe, model->numFrames);
    // Share of the old frame: a backlerp of 0.25 mixes 75% new with 25% old. Equal frames give
    // exactly 0, which skips the blending below.
    float back = frame == oldFrame ? 0.0f : entity->e.backlerp;
    // This may draw and reopen the batch, which sets the counts back to 0, so base and the write
    // pointers are taken only afterwards.
    Tess_CheckOverflow(n, surface->numTriangles * 3);
    int base = tess.numVertexes;
    WriteIndexes(surface->triangles, surface->numTriangles, base);
    // Frames lie one after another with n vertexes each: frame 3 of a 100-vertex surface starts at
    // element 300.
    const Vec3f* newPos = surface->positions + size_t(frame) * size_t(n);
    const Vec3f* oldPos = surface->positions + size_t(oldFrame) * size_t(n);
    const Vec3f* newNormal = surface->normals + size_t(frame) * size_t(n);
    const Vec3f* oldNormal = surface->normals + size_t(oldFrame) * size_t(n);
    shaderVertex_t* out = tess.verts + base;
    for (int i = 0; i < n; i++) {
        Vec3f p = back == 0.0f ? newPos[i] : newPos[i] * (1.0f - back) + oldPos[i] * back;
        WriteVertex(out[i], p, surface->st[i]);
    }
    if (!tess.skipTangents) {
        // Works from the blended positions and texture coordinates just written to out, so it has
        // to follow the vertex loop.
        SumTriangleTangents(surface->triangles, surface->numTriangles, out, n, 0);
        for (int i = 0; i < n; i++) {
            Vec3f normal = newNormal[i];
            if (back != 0.0f) {
                normal = newNormal[i] * (1.0f - back) + oldNormal[i] * back;
                // Mixing two unit normals that point different ways gives a shorter vector, so its
                // length is restored.
                Vec3Normalize(normal);
            }
            R_PackTangentFrame(scratchTangents[i], scratchBinormals[i], normal, out[i].qtangents);
        }
    }
    tess.numVertexes += n;
    tess.numIndexes += surface->numTriangles * 3;
}

void Tess_SurfaceVBOMDVMesh(void* data) {
    GLimp_LogComment("--- Tess_SurfaceVBOMDVMesh ---\n");
    const auto* mesh = static_cast<const vboMDVMesh_t*>(data);
    const trRefEntity_t* entity = backEnd.currentEntity;
    if (!mesh->vbo || !mesh->ibo || !entity) return;
    // Whatever is pending must be drawn before the animation flag and the buffers change. The flag
    // is set after this call because Tess_Reset clears it.
    Tess_Restart();
    int numFrames = mesh->mdvModel->numFrames;
    int frame = ClampFrame(entity->e.frame, numFrames), oldFrame = ClampFrame(entity->e.oldframe, numFrames);
    tess.vertexAnimation = true;
    // Binding resets the frame blend, so the buffers are bound first.
    R_BindVBO(mesh->vbo);
    R_BindIBO(mesh->ibo);
    // This is the share of the new frame, the reverse of the CPU path: a backlerp of 0.25 gives
    // 0.75. For equal frames both ends are the same, so 0 serves.
    glState.vertexAttribsInterpolation = frame == oldFrame ? 0.0f : 1.0f - entity->e.backlerp;
    glState.vertexAttribsOldFrame = oldFrame;
    glState.vertexAttribsNewFrame = frame;
    DrawOwnBuffers(mesh->numVerts, mesh->numIndexes);
    // Cleared only now, because the draw inside DrawOwnBuffers still needs the blend.
    glState.vertexAttribsInterpolation = -1;
}

void Tess_SurfaceMD5(void* data) {
    GLimp_LogComment("--- Tess_SurfaceMD5 ---\n");
    const auto* surface = static_cast<const md5Surface_t*>(data);
    int n = surface->numVerts;
    if (n <= 0 || surface->numTriangles <= 0) return;
    Tess_CheckOverflow(n, surface->numTriangles * 3);
    R_SkinMD5Surface(*surface, CurrentSkeleton(), tess.skipTangents, scratchSkinned);
    int base = tess.numVertexes;
    WriteIndexes(surface->triangles, surface->numTriangles, base);
    WriteSkinned(tess.verts + base, n, [surface](int i) { return surface->verts[i].texCoords; });
    tess.numVertexes += n;
    tess.numIndexes += surface->numTriangles * 3;
}

void Tess_SurfaceVBOMD5Mesh(void* data) {
    GLimp_LogComment("--- Tess_SurfaceVBOMD5Mesh ---\n");
    const auto* mesh = static_cast<const vboMD5Mesh_t*>(data);
    const md5Model_t* model = mesh->md5Model;
    if (!mesh->vbo || !mesh->ibo) return;
    Tess_Restart();
    // Static storage keeps this large array off the stack. Only the first numBones entries are
    // refreshed; later ones may still hold another model's joints.
    static Transform bindJoints[MAX_BONES];
    for (int i = 0; i < model->numBones; i++) bindJoints[i] = model->bones[i].joint;
    tess.vertexSkinning = true;
    // Counts the bones this mesh refers to through its remap table, not those of the whole model.
    tess.numBones = mesh->numBoneRemap;
    R_SetupSkinningBones(tess.bones, mesh->numBoneRemap, bindJoints, model->internalScale, CurrentSkeleton(),
                         tess.skipTangents, mesh->boneRemapInverse);
    R_BindVBO(mesh->vbo);
    R_BindIBO(mesh->ibo);
    DrawOwnBuffers(mesh->numVerts, mesh->numIndexes);
}

void Tess_SurfaceIQM(void* data) {
    GLimp_LogComment("--- Tess_SurfaceIQM ---\n");
    const auto* surface = static_cast<const IQSurface_t*>(data);
    const IQModel_t* model = surface->data;
    const trSkeleton_t* skeleton = CurrentSkeleton();
    float s = skeleton ? skeleton->scale : 1.0f;
    float k = model->internalScale;
    // Caps what is written to tess.bones on the buffer path.
    int joints = std::min(model->num_joints, MAX_BONES);

    if (surface->vbo && surface->ibo) {
        Tess_Restart();
        tess.vertexSkinning = true;
        // A model without joints still takes the skinning path, with a single bone that carries
        // only the scales: an entity scale of 2 and an internal scale of 0.5 give 1.
        if (joints == 0) {
            tess.numBones = 1;
            tess.bones[0] = Transform{};
            tess.bones[0].scale = s * k;
        } else {
            R_SetupSkinningBones(tess.bones, joints, model->joints, k, skeleton, tess.skipTangents);
            tess.numBones = joints;
        }
        R_BindVBO(surface->vbo);
        R_BindIBO(surface->ibo);
        // The vertex count is the whole model's, while the index range picks out this surface:
        // first_triangle 100 starts at index 300.
        DrawOwnBuffers(model->num_vertexes, surface->num_triangles * 3,
                       surface->first_triangle * 3);
        return;
    }

    int f = surface->first_vertex, n = surface->num_vertexes, t = surface->num_triangles;
    if (n <= 0 || t <= 0) return;
    Tess_CheckOverflow(n, 3 * t);
    R_SkinIQMSurface(*surface, skeleton, tess.skipTangents, scratchSkinned);
    int base = tess.numVertexes;
    // The model's triangles number vertexes across the whole model, so f is subtracted to match
    // the scratch array, which starts at this surface's first vertex.
    WriteIndexes(model->triangles + 3 * surface->first_triangle, t, base, f);
    WriteSkinned(tess.verts + base, n, [model, f](int i) { return model->texcoords + 2 * (f + i); });
    tess.numVertexes += n;
    tess.numIndexes += 3 * t;
}
