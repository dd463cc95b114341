// Surface tessellation of models: MD3 frames blended on the CPU or in their own buffers, MD5 and IQM
// meshes skinned on the CPU or on the GPU.
#include <algorithm>
#include <cstring>

#include "renderer/model/tr_model.h"
#include "renderer/scene/tr_tangent.h"
#include "renderer/tess/tr_tess.h"

namespace {

// SumTriangleTangents fills scratchTangents and scratchBinormals for one surface, counted from its
// first vertex and not from the batch's. Both arrays are shared, so a caller must pack its tangent
// frames before the next surface is summed.
Vec3f scratchTangents[SHADER_MAX_VERTEXES];
Vec3f scratchBinormals[SHADER_MAX_VERTEXES];
// Filled by SetupBones for the surface being drawn and overwritten by the next skinned one. The
// CPU paths read it per vertex, and the IQM buffer path copies it into tess.bones.
Transform scratchBones[MAX_BONES];

// Draws the bound buffers of a model as a batch of their own, then reopens the batch for what follows.
void DrawOwnBuffers(int numVertexes, int numIndexes, int firstIndex = 0) {
    tess.numVertexes = numVertexes;
    if (firstIndex == 0) {
        tess.numIndexes = numIndexes;
    } else {
        // A surface that starts inside a shared index buffer is drawn as a multi-draw of one
        // range. The offset is in bytes at four per index: firstIndex 300 gives 1200. The cast
        // comes first so that the product is worked out in 64 bits.
        tess.multiDrawPrimitives = 1;
        tess.multiDrawOffsets[0] = int64_t(firstIndex) * 4;
        tess.multiDrawIndexCounts[0] = numIndexes;
        tess.multiDrawFirstIndex[0] = firstIndex;
    }
    // The counts, and any skinning or frame blend state, must be in place by now, because the
    // restart is what draws them.
    Tess_Restart();
}

// Writes behind the batch's current indexes but leaves tess.numIndexes as it is, so the caller
// advances it afterwards. Subtracting firstVertex turns a model-wide index into one within the
// surface: with base 100 and firstVertex 40, index 42 becomes 102.
void WriteIndexes(const uint32_t* triangles, int numTriangles, int base, int firstVertex = 0) {
    uint32_t* out = tess.indexes + tess.numIndexes;
    for (int i = 0; i < numTriangles * 3; i++) out[i] = uint32_t(base) + triangles[i] - uint32_t(firstVertex);
}

// Sets position and texture coordinates only. The tangent frame is packed separately, and only
// when tangents are wanted.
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
    // Vertexes are shared between triangles, so the sums must start from zero for each surface.
    for (int i = 0; i < numVerts; i++) scratchTangents[i] = scratchBinormals[i] = Vec3f{};
    for (int t = 0; t < numTriangles; t++) {
        int k[3];
        for (int c = 0; c < 3; c++) k[c] = int(triangles[3 * t + c]) - firstVertex;
        Vec3f p[3];
        // Positions are read back from the batch, so the vertexes have to be written before this
        // runs. For blended models the tangents then follow the blended shape.
        for (int c = 0; c < 3; c++) p[c] = {verts[k[c]].xyz[0], verts[k[c]].xyz[1], verts[k[c]].xyz[2]};
        Vec3f tangent, binormal;
        R_CalcTriangleTangents(tangent, binormal, p[0], p[1], p[2], verts[k[0]].texCoords, verts[k[1]].texCoords,
                               verts[k[2]].texCoords);
        for (int c = 0; c < 3; c++) {
            // Each triangle adds vectors of about unit length, so a large triangle weighs no more
            // than a small one. The sums are not normalized here, as R_PackTangentFrame does that.
            scratchTangents[k[c]] = scratchTangents[k[c]] + tangent;
            scratchBinormals[k[c]] = scratchBinormals[k[c]] + binormal;
        }
    }
}

// The inner max keeps the upper bound at 0 for a model without frames, since std::clamp needs its
// bounds in order. Frame 12 of 10 becomes 9, and a negative frame becomes 0.
int ClampFrame(int frame, int numFrames) {
    return std::clamp(frame, 0, std::max(numFrames - 1, 0));
}

// Bones of a skinned surface; count bones of the model, read through the remap when one is given.
void SetupBones(Transform* out, int count, const Transform* bindJoints, float internalScale, const int* remap = nullptr) {
    const trRefEntity_t* entity = backEnd.currentEntity;
    const trSkeleton_t* skel = entity ? &entity->e.skeleton : nullptr;
    float s = skel ? skel->scale : 1.0f;
    // Only the bones the cgame sent are read.
    int sent = skel ? std::min<int>(skel->numBones, MAX_BONES) : 0;
    for (int i = 0; i < count && i < MAX_BONES; i++) {
        // With a remap, output slot i holds the model bone remap[i]. Without one, slots and model
        // bones have the same numbers.
        int bone = remap ? remap[i] : i;
        if (skel && skel->type == SK_ABSOLUTE && bone >= 0 && bone < sent) {
            // The inverse bind joint takes a vertex out of the bind pose before the entity's bone
            // places it, so both must describe the same model bone.
            out[i] = TransformCombine(TransformInverse(bindJoints[bone]), skel->bones[bone].t);
            out[i].scale *= s * internalScale;
        } else if (tess.skipTangents && bone >= 0) {
            out[i] = bindJoints[bone];
            out[i].scale *= internalScale;
        } else {
            // Without a usable bone the vertex keeps its bind pose and is only scaled. This also
            // covers drawing without an entity, where s is 1.
            out[i] = Transform{};
            out[i].scale = s * internalScale;
        }
    }
}

} // namespace

// Blends the two frames on the CPU straight into the shared batch, so that several surfaces can go
// out in one draw.
void Tess_SurfaceMDV(void* data) {
    GLimp_LogComment("--- Tess_SurfaceMDV ---\n");
    const auto* surface = static_cast<const mdvSurface_t*>(data);
    const trRefEntity_t* entity = backEnd.currentEntity;
    const mdvModel_t* model = surface->model;
    int n = surface->numVerts;
    if (!entity || n <= 0 || surface->numTriangles <= 0) return;
    int frame = ClampFrame(entity->e.frame, model->numFrames), oldFrame = ClampFrame(entity->e.oldframe, model->numFrames);
    // This is the weight of the old frame: a backlerp of 0.25 takes 0.75 of the new position and
    // 0.25 of the old. Equal frames give 0, which lets the loops below copy without blending.
    float back = frame == oldFrame ? 0.0f : entity->e.backlerp;
    Tess_CheckOverflow(n, surface->numTriangles * 3);
    // Read after the overflow check, because that may flush the batch and so change where this
    // surface starts.
    int base = tess.numVertexes;
    WriteIndexes(surface->triangles, surface->numTriangles, base);
    // Frames lie one after another with n entries each, so frame 2 of a 100-vertex surface starts
    // at entry 200. Normals are laid out the same way.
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
        SumTriangleTangents(surface->triangles, surface->numTriangles, out, n, 0);
        for (int i = 0; i < n; i++) {
            Vec3f normal = newNormal[i];
            if (back != 0.0f) {
                normal = newNormal[i] * (1.0f - back) + oldNormal[i] * back;
                // A blend of two unit normals that differ is shorter than 1, and
                // R_PackTangentFrame expects a unit normal.
                Vec3Normalize(normal);
            }
            R_PackTangentFrame(scratchTangents[i], scratchBinormals[i], normal, out[i].qtangents);
        }
    }
    // The counts move only at the end, since WriteIndexes and the vertex pointer both work from
    // the old values.
    tess.numVertexes += n;
    tess.numIndexes += surface->numTriangles * 3;
}

// Leaves the frame blend to the GPU: the buffers hold the frames, and only the two frame numbers
// and the blend factor are set per draw.
void Tess_SurfaceVBOMDVMesh(void* data) {
    GLimp_LogComment("--- Tess_SurfaceVBOMDVMesh ---\n");
    const auto* mesh = static_cast<const vboMDVMesh_t*>(data);
    const trRefEntity_t* entity = backEnd.currentEntity;
    if (!mesh->vbo || !mesh->ibo || !entity) return;
    // Flushes what earlier surfaces left in the batch, before the buffers and the animation state
    // change under it.
    Tess_Restart();
    int numFrames = mesh->mdvModel->numFrames;
    int frame = ClampFrame(entity->e.frame, numFrames), oldFrame = ClampFrame(entity->e.oldframe, numFrames);
    tess.vertexAnimation = true;
    // Binding resets the frame blend, so the buffers are bound first.
    R_BindVBO(mesh->vbo);
    R_BindIBO(mesh->ibo);
    // The factor is the weight of the new frame, the reverse of backlerp: 0.25 gives 0.75. For
    // equal frames either end of the blend is the same, so 0 will do.
    glState.vertexAttribsInterpolation = frame == oldFrame ? 0.0f : 1.0f - entity->e.backlerp;
    glState.vertexAttribsOldFrame = oldFrame;
    glState.vertexAttribsNewFrame = frame;
    DrawOwnBuffers(mesh->numVerts, mesh->numIndexes);
    // Puts back a value outside the 0 to 1 range of a real blend once the mesh has been drawn.
    glState.vertexAttribsInterpolation = -1;
}

// Skins on the CPU: each vertex is the weighted sum of its position moved by up to four bones,
// written to the shared batch.
void Tess_SurfaceMD5(void* data) {
    GLimp_LogComment("--- Tess_SurfaceMD5 ---\n");
    const auto* surface = static_cast<const md5Surface_t*>(data);
    const md5Model_t* model = surface->model;
    int n = surface->numVerts;
    if (n <= 0 || surface->numTriangles <= 0) return;
    Tess_CheckOverflow(n, surface->numTriangles * 3);
    // Static to keep a large array off the stack. It is refilled on each call, because the model
    // may differ.
    static Transform bindJoints[MAX_BONES];
    for (int i = 0; i < model->numBones; i++) bindJoints[i] = model->bones[i].joint;
    SetupBones(scratchBones, model->numBones, bindJoints, model->internalScale);
    int base = tess.numVertexes;
    WriteIndexes(surface->triangles, surface->numTriangles, base);
    shaderVertex_t* out = tess.verts + base;
    for (int i = 0; i < n; i++) {
        const md5Vertex_t& v = surface->verts[i];
        Vec3f position, tangent, binormal, normal;
        for (uint32_t k = 0; k < v.numWeights && k < 4; k++) {
            const Transform& bone = scratchBones[v.boneIndexes[k]];
            float w = v.boneWeights[k];
            position = position + w * TransformApplyToPoint(bone, v.position);
            if (!tess.skipTangents) {
                // Directions take only the bone's rotation. Its translation must not reach them,
                // and their length is restored after the sum.
                tangent = tangent + w * QuaternionRotateVector(bone.rotation, v.tangent);
                binormal = binormal + w * QuaternionRotateVector(bone.rotation, v.binormal);
                normal = normal + w * QuaternionRotateVector(bone.rotation, v.normal);
            }
        }
        WriteVertex(out[i], position, v.texCoords);
        if (!tess.skipTangents) {
            Vec3Normalize(tangent);
            Vec3Normalize(binormal);
            Vec3Normalize(normal);
            R_PackTangentFrame(tangent, binormal, normal, out[i].qtangents);
        }
    }
    tess.numVertexes += n;
    tess.numIndexes += surface->numTriangles * 3;
}

// Hands the bones to the GPU and draws the mesh from its own buffers, so no vertex is touched
// here.
void Tess_SurfaceVBOMD5Mesh(void* data) {
    GLimp_LogComment("--- Tess_SurfaceVBOMD5Mesh ---\n");
    const auto* mesh = static_cast<const vboMD5Mesh_t*>(data);
    const md5Model_t* model = mesh->md5Model;
    if (!mesh->vbo || !mesh->ibo) return;
    Tess_Restart();
    static Transform bindJoints[MAX_BONES];
    for (int i = 0; i < model->numBones; i++) bindJoints[i] = model->bones[i].joint;
    tess.vertexSkinning = true;
    tess.numBones = mesh->numBoneRemap;
    // The mesh uses only some of the model's bones, packed into slots. If boneRemapInverse starts
    // with 4 and 7, slots 0 and 1 receive model bones 4 and 7.
    SetupBones(tess.bones, mesh->numBoneRemap, bindJoints, model->internalScale, mesh->boneRemapInverse);
    R_BindVBO(mesh->vbo);
    R_BindIBO(mesh->ibo);
    DrawOwnBuffers(mesh->numVerts, mesh->numIndexes);
}

// Sets up the bones once for both paths, then either draws from the model's buffers with GPU
// skinning or writes the surface's vertexes into the batch.
void Tess_SurfaceIQM(void* data) {
    GLimp_LogComment("--- Tess_SurfaceIQM ---\n");
    const auto* surface = static_cast<const IQSurface_t*>(data);
    const IQModel_t* model = surface->data;
    const trRefEntity_t* entity = backEnd.currentEntity;
    float s = entity ? entity->e.skeleton.scale : 1.0f;
    float k = model->internalScale;
    int joints = std::min(model->num_joints, MAX_BONES);
    if (joints > 0) SetupBones(scratchBones, joints, model->joints, k);

    if (surface->vbo && surface->ibo) {
        Tess_Restart();
        tess.vertexSkinning = true;
        if (joints == 0) {
            // A model without joints still goes through the skinning path, so one identity bone
            // carries its scale.
            tess.numBones = 1;
            tess.bones[0] = Transform{};
            tess.bones[0].scale = s * k;
        } else {
            std::copy(scratchBones, scratchBones + joints, tess.bones);
            tess.numBones = joints;
        }
        R_BindVBO(surface->vbo);
        R_BindIBO(surface->ibo);
        // The vertex count is the whole model's, because its surfaces share the buffers. The index
        // range alone picks out this surface.
        DrawOwnBuffers(model->num_vertexes, surface->num_triangles * 3,
                       surface->first_triangle * 3);
        return;
    }

    int f = surface->first_vertex, n = surface->num_vertexes, t = surface->num_triangles;
    if (n <= 0 || t <= 0) return;
    Tess_CheckOverflow(n, 3 * t);
    int base = tess.numVertexes;
    // Triangles hold model-wide vertex numbers, while the batch receives only this surface's
    // vertexes, hence the shift by f.
    WriteIndexes(model->triangles + 3 * surface->first_triangle, t, base, f);
    shaderVertex_t* out = tess.verts + base;
    // Joints alone are not enough: without blend indexes and weights the vertexes are only scaled.
    bool skinned = joints > 0 && model->blendIndexes && model->blendWeights;
    for (int i = 0; i < n; i++) {
        int v = f + i;
        Vec3f position{model->positions[3 * v], model->positions[3 * v + 1], model->positions[3 * v + 2]};
        Vec3f normal{model->normals[3 * v], model->normals[3 * v + 1], model->normals[3 * v + 2]};
        Vec3f tangent{model->tangents[3 * v], model->tangents[3 * v + 1], model->tangents[3 * v + 2]};
        Vec3f bitangent{model->bitangents[3 * v], model->bitangents[3 * v + 1], model->bitangents[3 * v + 2]};
        if (skinned) {
            Vec3f p, nn, tt, bb;
            for (int slot = 0; slot < 4; slot++) {
                uint8_t weightByte = model->blendWeights[4 * v + slot];
                // An empty slot adds nothing, so its bone is not looked up.
                if (!weightByte) continue;
                // Blend indexes were checked against the joint count at load.
                const Transform& bone = scratchBones[model->blendIndexes[4 * v + slot]];
                // Weights are stored as bytes, with 255 for full influence: 51 becomes 0.2.
                float w = weightByte * (1.0f / 255.0f);
                p = p + w * TransformApplyToPoint(bone, position);
                nn = nn + w * QuaternionRotateVector(bone.rotation, normal);
                tt = tt + w * QuaternionRotateVector(bone.rotation, tangent);
                bb = bb + w * QuaternionRotateVector(bone.rotation, bitangent);
            }
            position = p;
            Vec3Normalize(nn);
            Vec3Normalize(tt);
            Vec3Normalize(bb);
            normal = nn;
            tangent = tt;
            bitangent = bb;
        } else {
            // The bones already carry this scale on the skinned path, so it is applied by hand
            // only here. Directions need no change under a uniform scale.
            position = position * (k * s);
        }
        WriteVertex(out[i], position, model->texcoords + 2 * v);
        if (!tess.skipTangents) R_PackTangentFrame(tangent, bitangent, normal, out[i].qtangents);
    }
    tess.numVertexes += n;
    tess.numIndexes += 3 * t;
}
