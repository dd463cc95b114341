// MD5 meshes: the text with every index range-checked, the bind pose with tangent frames and bounds,
// and vertex-buffer surfaces split so that none references more bones than GPU skinning takes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/Hunk.h"
#include "renderer/assets/model/tr_md5_text.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

constexpr int MD5_VERSION = 10;
// Matches the four bone factors a vertex has in the vertex buffer, and sizes the per-triangle bone
// list in BuildVBOSurfaces.
constexpr int MD5_MAX_WEIGHTS = 4;

// Negative means no override. Zero or more replaces the hardware's limit and also makes R_LoadMD5
// build vertex buffers whatever the settings say.
int boneLimitOverride = -1;

// Needs md5->numBones set and md5->bones allocated. The bones must be complete before the meshes
// are read, as weights refer to them by index.
bool ReadJoints(Md5Text& in, md5Model_t* md5, const char* name) {
    if (!in.Expect("joints") || !in.Expect("{")) return false;
    for (int i = 0; i < md5->numBones; i++) {
        md5Bone_t& bone = md5->bones[i];
        Br_strncpyz(bone.name, in.Next(), sizeof(bone.name));
        // The first bone can only have -1, meaning no parent, while bone 3 may name -1 to 2.
        bone.parentIndex = in.Int();
        // Parents come first, so a pose can be built in one pass.
        if (bone.parentIndex < -1 || bone.parentIndex >= i) {
            Log::Warn("R_LoadMD5: '%s' has bone '%s' with bad parent index %i while numBones is %i", name, bone.name,
                      bone.parentIndex, md5->numBones);
            return false;
        }
        float origin[3], q[3];
        if (!in.Vector(origin, 3) || !in.Vector(q, 3)) return false;
        bone.origin = {origin[0], origin[1], origin[2]};
        // The text gives only three parts of the rotation; the fourth is worked out from them.
        bone.rotation = {q[0], q[1], q[2], Md5QuaternionW(q[0], q[1], q[2])};
        bone.joint.rotation = bone.rotation;
        bone.joint.translation = bone.origin;
        bone.joint.scale = 1;
    }
    return in.Expect("}");
}

// Reads the parts in the fixed order shader, vertexes, triangles, weights. Each count is checked
// before it sizes an allocation, and the first bad token or index ends the load with false.
bool ReadMesh(Md5Text& in, md5Model_t* md5, int index, const char* name, const ModelLoadServices& services) {
    md5Surface_t& surface = md5->surfaces[index];
    surface.surfaceType = SF_MD5;
    surface.model = md5;
    if (!in.Expect("mesh") || !in.Expect("{") || !in.Expect("shader")) return false;
    Br_strncpyz(surface.shaderName, in.Next(), sizeof(surface.shaderName));
    shader_t* shader = services.findShader(surface.shaderName, SHADER_3D_DYNAMIC, MODEL_SHADER_FLAGS);
    // Index 0 stands in when the lookup finds nothing or yields a default shader. MakeVBOSurface
    // later turns the index back into a shader.
    surface.shaderIndex = shader && !shader->defaultShader ? shader->index : 0;

    if (!in.Expect("numVerts")) return false;
    surface.numVerts = in.Int();
    if (surface.numVerts > MODEL_MAX_VERTEXES || !in.Plausible(surface.numVerts, 16)) {
        Log::Warn("R_LoadMD5: '%s' has more than %i verts on a surface (%i)", name, MODEL_MAX_VERTEXES, surface.numVerts);
        return false;
    }
    surface.verts = R_ModelHunkArray<md5Vertex_t>(surface.numVerts);
    for (int j = 0; j < surface.numVerts; j++) {
        md5Vertex_t& v = surface.verts[j];
        if (!in.Expect("vert")) return false;
        // The vertex's written number is skipped: its place in the list is what triangles refer
        // to. The same holds for triangles and weights below.
        in.Next();
        if (!in.Vector(v.texCoords, 2)) return false;
        int first = in.Int(), count = in.Int();
        if (count > MD5_MAX_WEIGHTS) {
            Log::Warn("R_LoadMD5: vertex %i requires more than %i weights on surface (%i) in model '%s'", j,
                      MD5_MAX_WEIGHTS, index, name);
            return false;
        }
        // Has to come before the conversion to unsigned, where -1 would turn into 4294967295.
        if (first < 0 || count < 0) {
            Log::Warn("R_LoadMD5: vertex %i has bad weights (%i, %i) on surface (%i) in model '%s'", j, first, count, index, name);
            return false;
        }
        v.firstWeight = uint32_t(first);
        v.numWeights = uint32_t(count);
    }

    if (!in.Expect("numTris")) return false;
    surface.numTriangles = in.Int();
    if (surface.numTriangles > MODEL_MAX_TRIANGLES || !in.Plausible(surface.numTriangles, 12)) {
        Log::Warn("R_LoadMD5: '%s' has more than %i triangles on a surface (%i)", name, MODEL_MAX_TRIANGLES,
                  surface.numTriangles);
        return false;
    }
    surface.triangles = R_ModelHunkArray<uint32_t>(3LL * surface.numTriangles);
    for (int j = 0; j < surface.numTriangles; j++) {
        if (!in.Expect("tri")) return false;
        in.Next();
        for (int k = 0; k < 3; k++) {
            int vertex = in.Int();
            // The vertex count is already known here, so each index can be checked at once.
            // BindPose and BuildVBOSurfaces then use the indexes without a test.
            if (vertex < 0 || vertex >= surface.numVerts) {
                Log::Warn("R_LoadMD5: '%s' has a triangle with vertex %i of %i on surface (%i)", name, vertex,
                          surface.numVerts, index);
                return false;
            }
            surface.triangles[3 * j + k] = uint32_t(vertex);
        }
    }

    if (!in.Expect("numWeights")) return false;
    surface.numWeights = in.Int();
    if (!in.Plausible(surface.numWeights, 16)) {
        Log::Warn("R_LoadMD5: '%s' has a bad weight count (%i) on surface (%i)", name, surface.numWeights, index);
        return false;
    }
    surface.weights = R_ModelHunkArray<md5Weight_t>(surface.numWeights);
    for (int j = 0; j < surface.numWeights; j++) {
        md5Weight_t& w = surface.weights[j];
        if (!in.Expect("weight")) return false;
        in.Next();
        w.boneIndex = in.Int();
        w.boneWeight = in.Float();
        float offset[3];
        if (!in.Vector(offset, 3)) return false;
        w.offset = {offset[0], offset[1], offset[2]};
        // BindPose indexes the bone array with this value directly, so a weight on an unknown bone
        // must stop the load.
        if (w.boneIndex < 0 || w.boneIndex >= md5->numBones) {
            Log::Warn("R_LoadMD5: '%s' has a weight on bone %i of %i on surface (%i)", name, w.boneIndex, md5->numBones, index);
            return false;
        }
    }
    // The vertexes come before the weight count in the text, so their ranges can only be checked
    // now. A vertex with first weight 10 and 4 weights needs at least 14 weights in the surface.
    for (int j = 0; j < surface.numVerts; j++) {
        const md5Vertex_t& v = surface.verts[j];
        if (uint64_t(v.firstWeight) + v.numWeights > uint64_t(surface.numWeights)) {
            Log::Warn("R_LoadMD5: vertex %i uses weights beyond the %i of surface (%i) in model '%s'", j,
                      surface.numWeights, index, name);
            return false;
        }
    }
    return in.Expect("}");
}

// Places each vertex at the weighted sum of its offsets carried through their bones. Two weights
// of 0.5 whose bones put it at x = 0 and x = 2 give x = 1. Weights are used as given, not rescaled
// to add up to one, and a vertex without weights stays at the origin.
void BindPose(md5Model_t* md5, md5Surface_t& surface) {
    for (int j = 0; j < surface.numVerts; j++) {
        md5Vertex_t& v = surface.verts[j];
        v.position = {};
        for (uint32_t k = 0; k < v.numWeights; k++) {
            const md5Weight_t& w = surface.weights[v.firstWeight + k];
            const md5Bone_t& bone = md5->bones[w.boneIndex];
            // The bone data is copied into the vertex because BuildVBOSurfaces and MakeVBOSurface
            // read it from there rather than from the weight list.
            v.boneIndexes[k] = uint32_t(w.boneIndex);
            v.boneWeights[k] = w.boneWeight;
            v.position = v.position + w.boneWeight * (QuaternionRotateVector(bone.rotation, w.offset) + bone.origin);
        }
        v.tangent = v.binormal = v.normal = {};
    }
    // Needs all positions finished, since a triangle may use any vertex of the surface. Its
    // directions are added to each corner, so shared vertexes are smoothed.
    for (int t = 0; t < surface.numTriangles; t++) {
        md5Vertex_t* corner[3];
        for (int k = 0; k < 3; k++) corner[k] = &surface.verts[surface.triangles[3 * t + k]];
        Vec3f normal = R_CalcTriangleNormal(corner[0]->position, corner[1]->position, corner[2]->position);
        Vec3f tangent, binormal;
        R_CalcTriangleTangents(tangent, binormal, corner[0]->position, corner[1]->position, corner[2]->position,
                               corner[0]->texCoords, corner[1]->texCoords, corner[2]->texCoords);
        for (md5Vertex_t* v : corner) {
            v->tangent = v->tangent + tangent;
            v->binormal = v->binormal + binormal;
            v->normal = v->normal + normal;
        }
    }
    for (int j = 0; j < surface.numVerts; j++) {
        Vec3Normalize(surface.verts[j].tangent);
        Vec3Normalize(surface.verts[j].binormal);
        Vec3Normalize(surface.verts[j].normal);
    }
}

// One VBO surface of the triangles in list, with its bones numbered in model-bone order.
vboMD5Mesh_t* MakeVBOSurface(md5Model_t* md5, int surfaceIndex, const std::vector<int>& triangles, const bool* used,
                             const char* name, int number, Upload& upload) {
    const md5Surface_t& surface = md5->surfaces[surfaceIndex];
    auto* mesh = R_ModelHunkArray<vboMD5Mesh_t>(1);
    mesh->surfaceType = SF_VBO_MD5MESH;
    mesh->md5Model = md5;
    mesh->shader = R_GetShaderByHandle(surface.shaderIndex);
    mesh->skinIndex = surfaceIndex;
    // In both tables -1 means no mapping, and MakeVBOSurface tests for it when it packs the bone
    // factors.
    for (int b = 0; b < MAX_BONES; b++) mesh->boneRemap[b] = mesh->boneRemapInverse[b] = -1;
    // If the triangles use bones 2, 5 and 9, boneRemap sends them to 0, 1 and 2, and
    // boneRemapInverse leads back from those slots to the model's bones.
    for (int b = 0; b < md5->numBones; b++) {
        if (!used[b]) continue;
        mesh->boneRemap[b] = mesh->numBoneRemap;
        mesh->boneRemapInverse[mesh->numBoneRemap++] = b;
    }
    // Every part gets all vertexes of the surface, not just those its triangles use. That costs
    // memory but lets the triangle indexes be copied unchanged.
    size_t n = size_t(surface.numVerts);
    std::vector<uint16_t> factors(n * 4, 0);
    std::vector<float> positions(n * 3), texCoords(n * 2);
    std::vector<int16_t> qtangents(n * 4);
    std::vector<uint8_t> colors(n * 4, 0);
    for (size_t j = 0; j < n; j++) {
        const md5Vertex_t& v = surface.verts[j];
        for (uint32_t k = 0; k < v.numWeights; k++) {
            int remapped = mesh->boneRemap[v.boneIndexes[k]];
            // The weight becomes a byte in the high half of the factor, with the remapped bone in
            // the low half. Slot 3 with weight 0.5 rounds to 128 and packs to 32771. Unused
            // factors stay zero and so have no weight.
            int weight = int(std::rint(std::clamp(v.boneWeights[k], 0.0f, 1.0f) * 255.0f));
            // Vertexes of triangles outside this surface may use bones it does not reference.
            if (remapped >= 0) factors[j * 4 + k] = uint16_t(remapped | (weight << 8));
        }
        for (int c = 0; c < 3; c++) positions[j * 3 + size_t(c)] = v.position[c];
        texCoords[j * 2] = v.texCoords[0];
        texCoords[j * 2 + 1] = v.texCoords[1];
        R_PackTangentFrame(v.tangent, v.binormal, v.normal, &qtangents[j * 4]);
    }
    std::vector<uint32_t> indexes;
    indexes.reserve(triangles.size() * 3);
    for (int t : triangles) {
        for (int k = 0; k < 3; k++) indexes.push_back(surface.triangles[3 * t + k]);
    }
    // There is a single pose, so no attribute has the frames flag. Positions were already divided
    // by internalScale in R_LoadMD5, for the normalised 16-bit format they are stored in.
    const VertexAttributeSpec attributes[] = {
        {ATTR_INDEX_BONE_FACTORS, GL_UNSIGNED_SHORT, GL_UNSIGNED_SHORT, factors.data(), 4, 8, 0},
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_SHORT, positions.data(), 3, 12, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, qtangents.data(), 4, 8, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, texCoords.data(), 2, 8, 0},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, colors.data(), 4, 4, ATTR_OPTION_NORMALIZE},
    };
    std::string label = Str::Sprintf("%s %d", name, number);
    mesh->vbo = upload.StaticVBO(("MD5 surface VBO " + label).c_str(), std::begin(attributes), std::end(attributes),
                                 surface.numVerts);
    mesh->ibo = upload.StaticIBO(("MD5 surface IBO " + label).c_str(), int(triangles.size()), indexes.data());
    mesh->numIndexes = int(indexes.size());
    mesh->numVerts = surface.numVerts;
    return mesh;
}

// Splits each surface greedily: a pass starts with no bones and takes every unplaced triangle
// whose new bones still fit. With a limit of 10 and 8 bones in use, a triangle bringing 3 more
// waits for a later pass, while one bringing 2 is taken.
void BuildVBOSurfaces(md5Model_t* md5, const char* name, Upload& upload) {
    int limit = R_SkinningBoneLimit();
    std::vector<vboMD5Mesh_t*> made;
    for (int s = 0; s < md5->numSurfaces; s++) {
        const md5Surface_t& surface = md5->surfaces[s];
        std::vector<bool> placed(size_t(surface.numTriangles), false);
        int remaining = surface.numTriangles;
        while (remaining > 0) {
            bool used[MAX_BONES] = {};
            int count = 0;
            std::vector<int> list;
            for (int t = 0; t < surface.numTriangles; t++) {
                if (placed[size_t(t)]) continue;
                // Three corners with four weights each bring at most 12 bones. A bone already used
                // by this part or already listed for this triangle is not counted again.
                int fresh[3 * MD5_MAX_WEIGHTS], numFresh = 0;
                for (int k = 0; k < 3; k++) {
                    const md5Vertex_t& v = surface.verts[surface.triangles[3 * t + k]];
                    for (uint32_t w = 0; w < v.numWeights; w++) {
                        int bone = int(v.boneIndexes[w]);
                        if (used[bone] || std::find(fresh, fresh + numFresh, bone) != fresh + numFresh) continue;
                        fresh[numFresh++] = bone;
                    }
                }
                // Nothing has been recorded for the triangle yet, so skipping it leaves the bone
                // set untouched and the triangle open for the next pass.
                if (count + numFresh > limit) continue;
                for (int i = 0; i < numFresh; i++) used[fresh[i]] = true;
                count += numFresh;
                placed[size_t(t)] = true;
                remaining--;
                list.push_back(t);
            }
            // A pass that starts empty and places nothing means each triangle left needs more
            // bones than the limit by itself. Further passes would change nothing, so the loop
            // ends and those triangles go into no buffer.
            if (list.empty()) {
                Log::Warn("R_LoadMD5: could not add triangles to a remaining VBO surfaces for model '%s'", name);
                break;
            }
            made.push_back(MakeVBOSurface(md5, s, list, used, name, int(made.size()), upload));
        }
    }
    // The number of parts is known only after the split, so they are gathered in a vector and then
    // copied to a hunk array of the exact size.
    md5->numVBOSurfaces = int(made.size());
    md5->vboSurfaces = R_ModelHunkArray<vboMD5Mesh_t*>(md5->numVBOSurfaces);
    std::copy(made.begin(), made.end(), md5->vboSurfaces);
}

} // namespace

// The override is looked at before the hardware. Both paths are capped at MAX_BONES, the size of
// the used and remap tables.
int R_SkinningBoneLimit() {
    if (boneLimitOverride >= 0) return std::min(boneLimitOverride, MAX_BONES);
    if (!glConfig2.vboVertexSkinningAvailable) return 0;
    return std::clamp(glConfig2.maxVertexSkinningBones, 0, MAX_BONES);
}

// A negative limit goes back to the hardware's value. Surfaces that are already built keep their
// split; only later loads see the change.
void R_SetSkinningBoneLimitOverride(int limit) {
    boneLimitOverride = limit;
}

// Reads joints, then meshes, then works out the bind pose, bounds and scale, and builds the
// buffers last. model->md5 is set only once all of that has succeeded.
bool R_LoadMD5(model_t* model, const char* text, const char* name, const ModelLoadServices& services) {
    COM_BeginParseSession();
    Md5Text in(text, name, "R_LoadMD5");
    // The leading keyword is passed over without being compared; the version number after it
    // decides.
    in.Next();
    int version = in.Int();
    if (version != MD5_VERSION) {
        Log::Warn("R_LoadMD5: %s has wrong version (%i should be %i)", name, version, MD5_VERSION);
        return false;
    }
    model->type = MOD_MD5;
    model->dataSize += 80;
    in.Next();
    in.Next();
    if (!in.Expect("numJoints")) return false;
    int numBones = in.Int();
    if (numBones <= 0) {
        Log::Warn("R_LoadMD5: '%s' has no bones", name);
        return false;
    }
    // Bone indexes address tables of MAX_BONES entries when the buffers are built, so a larger
    // skeleton cannot be accepted.
    if (numBones > MAX_BONES) {
        Log::Warn("R_LoadMD5: '%s' has more than %i bones (%i)", name, MAX_BONES, numBones);
        return false;
    }
    if (!in.Expect("numMeshes")) return false;
    int numSurfaces = in.Int();
    if (!in.Plausible(numSurfaces, 32)) {
        Log::Warn("R_LoadMD5: '%s' has a bad mesh count (%i)", name, numSurfaces);
        return false;
    }
    auto* md5 = R_ModelHunkArray<md5Model_t>(1);
    md5->numBones = numBones;
    md5->bones = R_ModelHunkArray<md5Bone_t>(numBones);
    if (!ReadJoints(in, md5, name)) return false;
    md5->numSurfaces = numSurfaces;
    md5->surfaces = R_ModelHunkArray<md5Surface_t>(numSurfaces);
    for (int i = 0; i < numSurfaces; i++) {
        if (!ReadMesh(in, md5, i, name, services)) return false;
    }
    if (numSurfaces == 0) {
        Log::Warn("R_LoadMD5: '%s' has no surfaces", name);
        return false;
    }

    // Starts inside out so that the first vertex added sets both corners.
    md5->bounds[0] = {99999, 99999, 99999};
    md5->bounds[1] = {-99999, -99999, -99999};
    for (int i = 0; i < numSurfaces; i++) {
        BindPose(md5, md5->surfaces[i]);
        for (int j = 0; j < md5->surfaces[i].numVerts; j++) BoundsAddPoint(md5->surfaces[i].verts[j].position, md5->bounds[0], md5->bounds[1]);
    }
    md5->internalScale = BoundsMaxExtent(md5->bounds[0], md5->bounds[1]);
    // Scales only the vertex positions: with an internalScale of 64, a coordinate of 32 becomes
    // 0.5. Bones, weight offsets and bounds keep model units, so whoever uses these positions must
    // multiply by internalScale. The test avoids dividing by zero.
    if (md5->internalScale > 0) {
        float inverse = 1.0f / md5->internalScale;
        for (int i = 0; i < numSurfaces; i++) {
            for (int j = 0; j < md5->surfaces[i].numVerts; j++) md5->surfaces[i].verts[j].position = md5->surfaces[i].verts[j].position * inverse;
        }
    }
    bool buffers = boneLimitOverride >= 0 ||
                   (glConfig2.vboVertexSkinningAvailable && r_vboModels->intValue);
    // Has to follow the scaling, because MakeVBOSurface copies the positions as they are at that
    // moment.
    if (buffers) BuildVBOSurfaces(md5, name, *services.upload);
    model->md5 = md5;
    return true;
}
