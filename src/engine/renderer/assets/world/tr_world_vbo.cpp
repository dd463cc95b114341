// The static world buffers: every face, grid and triangle soup in one vertex and one index buffer,
// surfaces of a leaf that share shader, lightmap and fog merged into single ranges, and the sky box.
#include <algorithm>
#include <vector>

#include "framework/Errors.h"
#include "renderer/assets/world/tr_hunk.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// Packs eligible surfaces into CPU arrays, uploads them once, and points each surface at the
// shared buffers and its own index offset. R_CreateWorldVBO runs the passes in a fixed order:
// grouping writes scratch fields, sorting reads them, packing follows the sorted order, and
// merging relies on that order to join neighbouring ranges. The scratch fields are borrowed from
// the world surfaces and handed back at -1, -1 and 0. The sky cube is built separately and depends
// on no world data.
constexpr float BOUNDS_START = 99999;

// The triangle and vertex arrays of a buffered surface kind.
struct SurfaceArrays {
    int numTriangles = 0;
    srfTriangle_t* triangles = nullptr;
    int numVerts = 0;
    worldVertex_t* verts = nullptr;
    // These last three point back into the surface itself, so writing through them updates the
    // surface.
    int* firstIndex = nullptr;
    VBO** vbo = nullptr;
    IBO** ibo = nullptr;
};

template <typename S> SurfaceArrays ArraysOf(S* s) {
    return {s->numTriangles, s->triangles, s->numVerts, s->verts, &s->firstIndex, &s->vbo, &s->ibo};
}

// Picks the cast from the type tag that data points at. For other kinds it returns false and
// leaves out untouched.
bool ArraysFor(const worldSurface_t& surface, SurfaceArrays& out) {
    switch (*surface.data) {
    case SF_FACE: out = ArraysOf(reinterpret_cast<faceSurface_t*>(surface.data)); return true;
    case SF_GRID: out = ArraysOf(reinterpret_cast<gridSurface_t*>(surface.data)); return true;
    case SF_TRIANGLES: out = ArraysOf(reinterpret_cast<triSurface_t*>(surface.data)); return true;
    default: return false;
    }
}

// The radius reaches from the centre to a corner, so the sphere encloses the box: mins -100 and
// maxs 100 on each axis give about 173.2.
void SetupMeshBounds(vboMeshSurface_t* mesh) {
    mesh->origin = (mesh->mins + mesh->maxs) * 0.5f;
    mesh->radius = VectorDistance(mesh->maxs, mesh->origin);
}

// The one filter for both grouping and packing. A surface failing it gets no buffer or index range
// here, so the two passes must keep agreeing on it.
bool Eligible(const worldSurface_t& surface) {
    SurfaceArrays arrays;
    if (!ArraysFor(surface, arrays)) return false;
    return !surface.shader->isPortal && !surface.shader->autoSpriteMode;
}

// Groups the mark surfaces of each leaf that can share one draw: group id (viewCount), position in
// the leaf (scratch1) and leaf number (scratch2).
void GroupLeafSurfaces() {
    world_t& w = s_worldData;
    for (int i = 0; i < w.numSurfaces; i++) {
        w.surfaces[i].viewCount = -1;
        w.surfaces[i].scratch1 = -1;
        w.surfaces[i].scratch2 = 0;
    }
    // Leaves follow the decision nodes in the node array, so the walk starts at numDecisionNodes.
    for (int l = w.numDecisionNodes; l < w.numNodes; l++) {
        const worldNode_t& leaf = w.nodes[l];
        worldSurface_t** marks = w.markSurfaces + leaf.firstMarkSurface;
        for (int j = 0; j < leaf.numMarkSurfaces; j++) {
            worldSurface_t* s1 = marks[j];
            // A surface can be marked by several leaves; the first leaf that finds it a partner
            // owns it, and later leaves skip it.
            if (s1->viewCount != -1 || !Eligible(*s1)) continue;
            // The surface's array index serves as group id: unique, and usable directly as an
            // index into mergedOf.
            int group = static_cast<int>(s1 - w.surfaces);
            s1->viewCount = group;
            s1->scratch1 = j;
            s1->scratch2 = l;
            bool partnered = false;
            // Starting after j is enough: earlier marks are already claimed, ineligible or known
            // to have no match.
            for (int k = j + 1; k < leaf.numMarkSurfaces; k++) {
                worldSurface_t* s2 = marks[k];
                if (s2->viewCount != -1 || !Eligible(*s2)) continue;
                if (s2->shader != s1->shader || s2->fogIndex != s1->fogIndex || s2->lightmapNum != s1->lightmapNum) continue;
                s2->viewCount = group;
                s2->scratch1 = k;
                s2->scratch2 = l;
                partnered = true;
            }
            // A lone surface is released so a later leaf may still pair it. Its leaf number stays
            // set, which affects only its place in the sort.
            if (!partnered) s1->viewCount = s1->scratch1 = -1;
        }
    }
}

void MergeLeafSurfaces(const std::vector<worldSurface_t*>& sorted) {
    world_t& w = s_worldData;
    // Counts a group at each change of id: ids -1, 4, 4, -1, 9, 9 give two groups and two
    // ungrouped surfaces.
    int numGroups = 0, numUngrouped = 0;
    for (size_t i = 0; i < sorted.size(); i++) {
        if (sorted[i]->viewCount == -1) numUngrouped++;
        else if (i == 0 || sorted[i - 1]->viewCount != sorted[i]->viewCount) numGroups++;
    }
    // Sized once for every group, because mergedOf and viewSurfaces keep pointers into this array.
    w.mergedSurfaces = R_HunkArray<worldSurface_t>(numGroups);
    std::vector<worldSurface_t*> mergedOf(w.numSurfaces, nullptr);  // by group id
    int numMerged = 0;
    for (size_t i = 0; i < sorted.size();) {
        int group = sorted[i]->viewCount;
        size_t end = i + 1;
        if (group != -1) {
            while (end < sorted.size() && sorted[end]->viewCount == group) end++;
        }
        if (group == -1) {
            i = end;
            continue;
        }
        auto* mesh = R_HunkArray<vboMeshSurface_t>(1);
        mesh->surfaceType = SF_VBO_MESH;
        // An inverted box, so the first union takes over the surface's own bounds.
        mesh->mins = {BOUNDS_START, BOUNDS_START, BOUNDS_START};
        mesh->maxs = {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
        SurfaceArrays first;
        ArraysFor(*sorted[i], first);
        // Members were packed one after another, so the first one's offset plus the summed count
        // covers them all: offset 30 with 2 and 4 triangles spans indexes 30 to 47.
        mesh->firstIndex = *first.firstIndex;
        for (size_t k = i; k < end; k++) {
            SurfaceArrays arrays;
            ArraysFor(*sorted[k], arrays);
            mesh->numIndexes += 3 * arrays.numTriangles;
            mesh->numVerts += arrays.numVerts;
            auto* generic = reinterpret_cast<srfGeneric_t*>(sorted[k]->data);
            BoundsUnion(mesh->mins, mesh->maxs, generic->mins, generic->maxs);
        }
        SetupMeshBounds(mesh);
        mesh->shader = sorted[i]->shader;
        mesh->lightmapNum = sorted[i]->lightmapNum;
        mesh->fogIndex = sorted[i]->fogIndex;
        mesh->vbo = w.vbo;
        mesh->ibo = w.ibo;
        // A group without geometry gets no merged surface, so numMerged can end below numGroups
        // and its marks keep their current view surface.
        if (mesh->numIndexes > 0 && mesh->numVerts > 0) {
            worldSurface_t& merged = w.mergedSurfaces[numMerged++];
            merged.viewCount = -1;
            merged.shader = mesh->shader;
            merged.lightmapNum = sorted[i]->lightmapNum;
            merged.fogIndex = sorted[i]->fogIndex;
            merged.data = reinterpret_cast<surfaceType_t*>(&mesh->surfaceType);
            mergedOf[group] = &merged;
        }
        i = end;
    }
    // Covers the marks of all leaves, not just the owning one: a leaf sharing a single member also
    // refers to the whole merged range.
    for (int m = 0; m < w.numMarkSurfaces; m++) {
        int group = w.markSurfaces[m]->viewCount;
        if (group != -1 && mergedOf[group]) w.viewSurfaces[m] = mergedOf[group];
    }
    w.numMergedSurfaces = numMerged;
    Log::defaultLogger.Debug("Processed %d surfaces into %d merged, %d unmerged", static_cast<int>(sorted.size()), numMerged, numUngrouped);
}

} // namespace

// Leaf and position come last, so a group forms one unbroken run within its shader, lightmap and
// fog. Shaders compare by address, which brings equal ones together but gives no meaningful order
// between them.
int R_CompareWorldSurfaces(const worldSurface_t* a, const worldSurface_t* b) {
    auto compare = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = compare(a->shader, b->shader)) return c;
    if (int c = compare(a->lightmapNum, b->lightmapNum)) return c;
    if (int c = compare(a->fogIndex, b->fogIndex)) return c;
    if (int c = compare(a->scratch2, b->scratch2)) return c;
    return compare(a->scratch1, b->scratch1);
}

void R_CreateWorldVBO() {
    world_t& w = s_worldData;
    int startTime = Sys::Milliseconds();
    std::vector<worldSurface_t*> sorted;
    // Summed in 64 bits so the size check below sees the true totals. At 12 bytes per triangle,
    // three 4-byte indexes, the limit is 178,956,970 triangles.
    int64_t numVerts = 0, numTriangles = 0;
    for (int i = 0; i < w.numSurfaces; i++) {
        if (!Eligible(w.surfaces[i])) continue;
        SurfaceArrays arrays;
        ArraysFor(w.surfaces[i], arrays);
        sorted.push_back(&w.surfaces[i]);
        numVerts += arrays.numVerts;
        numTriangles += arrays.numTriangles;
    }
    // Leaves before any scratch field or buffer pointer is touched.
    if (sorted.empty() || numVerts == 0 || numTriangles == 0) return;
    // Indexes are 32-bit and the buffer sizes int: a world beyond that is not drawable.
    if (numVerts * static_cast<int64_t>(sizeof(worldVertex_t)) > INT32_MAX || numTriangles * 12 > INT32_MAX) {
        Sys::Drop("LoadMap: %s has too many vertexes for the world buffer", w.name);
    }

    // Must precede the sort, whose comparison reads the leaf number and position set here.
    GroupLeafSurfaces();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const worldSurface_t* a, const worldSurface_t* b) { return R_CompareWorldSurfaces(a, b) < 0; });

    Log::defaultLogger.Debug("...calculating world VBO ( %i verts %i tris )", static_cast<int>(numVerts), static_cast<int>(numTriangles));
    std::vector<worldVertex_t> verts;
    std::vector<uint32_t> triangles;
    verts.reserve(static_cast<size_t>(numVerts));
    triangles.reserve(static_cast<size_t>(numTriangles) * 3);
    for (worldSurface_t* surface : sorted) {
        SurfaceArrays arrays;
        ArraysFor(*surface, arrays);
        *arrays.firstIndex = static_cast<int>(triangles.size());
        // Taken before this surface's vertices are appended. Its triangles count from zero, so
        // with base 100 the triangle 0, 1, 2 becomes 100, 101, 102.
        uint32_t base = static_cast<uint32_t>(verts.size());
        for (int t = 0; t < arrays.numTriangles; t++) {
            for (int index : arrays.triangles[t].indexes) triangles.push_back(base + static_cast<uint32_t>(index));
        }
        verts.insert(verts.end(), arrays.verts, arrays.verts + arrays.numVerts);
    }

    R_SyncRenderThread();
    const worldVertex_t* v = verts.data();
    // Each entry starts at a field of the first vertex and steps by the whole vertex size. Texture
    // coordinates are read as floats but stored as half floats.
    const VertexAttributeSpec attributes[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, &v->xyz, 3, sizeof(worldVertex_t), 0},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, v->st, 4, sizeof(worldVertex_t), 0},
        {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, v->qtangent, 4, sizeof(worldVertex_t), ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, v->color, 4, sizeof(worldVertex_t), ATTR_OPTION_NORMALIZE},
    };
    w.vbo = worldUpload->StaticVBO("staticWorld_VBO", std::begin(attributes), std::end(attributes), static_cast<int>(verts.size()));
    // Takes a triangle count, not an index count, hence the division by 3.
    w.ibo = worldUpload->StaticIBO("staticWorld_IBO", static_cast<int>(triangles.size() / 3), triangles.data());

    // Needs the buffers, index offsets and group ids all in place, so it sits between the upload
    // and the reset below.
    if (r_mergeLeafSurfaces->floatValue != 0) MergeLeafSurfaces(sorted);

    Log::defaultLogger.Debug("world VBO calculation time = %5.2f seconds", (Sys::Milliseconds() - startTime) / 1000.0);
    // Only packed surfaces need the reset; grouping already left the others at these values.
    for (worldSurface_t* surface : sorted) {
        SurfaceArrays arrays;
        ArraysFor(*surface, arrays);
        *arrays.vbo = w.vbo;
        *arrays.ibo = w.ibo;
        surface->viewCount = surface->scratch1 = -1;
        surface->scratch2 = 0;
    }
}

// Builds a cube of 8 shared corners and 12 triangles around the origin, carrying positions only.
void R_CreateSkyboxSurface() {
    static const float corners[8][3] = {{-100, -100, -100}, {-100, 100, -100}, {100, 100, -100}, {100, -100, -100},
                                        {-100, -100, 100},  {-100, 100, 100},  {100, 100, 100},  {100, -100, 100}};
    static const uint32_t indexes[36] = {0, 2, 1, 0, 3, 2, 7, 5, 6, 7, 4, 5, 0, 1, 5, 0, 5, 4,
                                         1, 6, 5, 1, 2, 6, 2, 7, 6, 2, 3, 7, 3, 4, 7, 3, 0, 4};
    R_SyncRenderThread();
    const VertexAttributeSpec position{ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, corners, 3, sizeof(corners[0]), 0};
    auto* mesh = R_HunkArray<vboMeshSurface_t>(1);
    mesh->surfaceType = SF_VBO_MESH;
    mesh->mins = {-100, -100, -100};
    mesh->maxs = {100, 100, 100};
    SetupMeshBounds(mesh);
    mesh->lightmapNum = -1;
    mesh->numVerts = 8;
    mesh->numIndexes = 36;
    // The address of the single attribute and the one past it form a range of one entry.
    mesh->vbo = worldUpload->StaticVBO("skybox_VBO", &position, &position + 1, 8);
    mesh->ibo = worldUpload->StaticIBO("skybox_IBO", 12, indexes);
    renderState.skyboxSurface = mesh;
}
