// World surfaces from the surface lump: planar faces, triangle soups (and foliage) and flares, the
// common set-up every kind shares, and the dispatch that also hands patches to the curve code.
#include <cmath>
#include <vector>

#include "framework/LegacyString.h"
#include "renderer/assets/world/tr_hunk.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// Within these builders the flag matters just for triangle soups and foliage; a planar face
// carrying it is still built.
constexpr int SURF_NODRAW = 0x80;
constexpr float BOUNDS_START = 99999;

// Every undrawn surface points at this one word. Its data may be read as a surface type but must
// not be cast to a larger surface record.
surfaceType_t skipData = SF_SKIP;

// What the surface builders share: the checked file and the lump sizes.
struct SurfaceInput {
    // Held by reference, so the input must not outlive the file.
    const bspFile_t& file;
    int numFileVerts;
    int numFileIndexes;
    int numFogRecords;
};

// The bounds start inside out, so the first point added replaces both corners. A surface that adds
// no points keeps them inverted.
void ClearBounds(srfGeneric_t& s) {
    s.mins = {BOUNDS_START, BOUNDS_START, BOUNDS_START};
    s.maxs = {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
}

// The builders index the lumps without further range checks, so this must run before them. Sums
// are made in 64 bits because a first vertex of 2147483647 plus a count of 1 would overflow an int
// and could pass the test.
void CheckRanges(const SurfaceInput& input, int index, const dsurface_t& in) {
    int64_t firstVert = in.firstVert, numVerts = in.numVerts;
    if (firstVert < 0 || numVerts < 0 || firstVert + numVerts > input.numFileVerts) {
        Sys::Drop("LoadMap: surface %d has vertexes %d + %d out of range", index, in.firstVert, in.numVerts);
    }
    // Flares read no indexes, and patches are built from a grid of control points, so their index
    // fields are not examined.
    if (in.surfaceType == MST_PATCH || in.surfaceType == MST_FLARE) return;
    int64_t firstIndex = in.firstIndex, numIndexes = in.numIndexes;
    if (firstIndex < 0 || numIndexes < 0 || firstIndex + numIndexes > input.numFileIndexes) {
        Sys::Drop("LoadMap: surface %d has indexes %d + %d out of range", index, in.firstIndex, in.numIndexes);
    }
}

// Sets what does not depend on the surface's geometry. Its shader lookup also rejects a bad
// shaderNum, which NoDraw relies on later.
void SetupSurface(const SurfaceInput& input, int index, const dsurface_t& in, worldSurface_t& out) {
    bool lit = in.surfaceType == MST_PLANAR || in.surfaceType == MST_PATCH;
    int lightmap = -1;
    if (lit && (renderState.worldLightMapping || renderState.worldDeluxeMapping)) {
        // A negative number stays negative and means no lightmap. With deluxe mapping, file number
        // 6 becomes 3, the fourth colour map after 0, 2 and 4.
        lightmap = static_cast<int16_t>(in.lightmapNum);
        // Lightmaps and deluxe maps alternate in the external files.
        if (renderState.worldDeluxeMapping && lightmap > 1) lightmap >>= 1;
        // A number past the loaded lightmaps would index beyond them (and past the sort key's 9 bits).
        if (lightmap >= static_cast<int>(renderState.lightmaps.size())) lightmap = -1;
    }
    out.lightmapNum = static_cast<int16_t>(lightmap);

    if (in.fogNum < -1 || in.fogNum >= input.numFogRecords) {
        Sys::Drop("LoadMap: surface %d has fog number %d out of range", index, in.fogNum);
    }
    // Fog numbers move up by one so that 0 can mean no fog: -1 becomes 0, and the file's fog 0
    // becomes entry 1.
    out.fogIndex = static_cast<int16_t>(in.fogNum + 1);

    shader_t* shader = ShaderForShaderNum(in.shaderNum);
    // The single-shader override spares sky shaders, so the sky keeps its own.
    if (r_singleShader->floatValue != 0 && !shader->isSky) shader = shaderRegistry.defaultShader;
    out.shader = shader;
}

// Indexes the shader table unchecked; SetupSurface must have validated the number first.
bool NoDraw(int shaderNum) {
    return (s_worldData.shaders[shaderNum].surfaceFlags & SURF_NODRAW) != 0;
}

// Expects a range that CheckRanges has passed. The qtangent field is not filled here but by
// MakeTangents, once the triangles are known.
worldVertex_t* CopyVerts(const SurfaceInput& input, const dsurface_t& in) {
    worldVertex_t* verts = R_HunkArray<worldVertex_t>(in.numVerts);
    for (int i = 0; i < in.numVerts; i++) {
        drawVert_t dv = input.file.Get<drawVert_t>(LUMP_DRAWVERTS, static_cast<size_t>(in.firstVert) + i);
        worldVertex_t& v = verts[i];
        v.xyz = {dv.xyz[0], dv.xyz[1], dv.xyz[2]};
        v.st[0] = dv.st[0];
        v.st[1] = dv.st[1];
        v.lightmap[0] = dv.lightmap[0];
        v.lightmap[1] = dv.lightmap[1];
        v.normal = {dv.normal[0], dv.normal[1], dv.normal[2]};
        std::memcpy(v.color, dv.color, 4);
        if (assetGlobals.legacyOverBrightClamping) R_ShiftLightmapColor(v.color);
    }
    return verts;
}

// Indexes are relative to the surface's own first vertex, so with 4 vertices only 0 to 3 are
// valid. Checking each one here lets ShiftTexCoords and MakeTangents use them directly.
srfTriangle_t* CopyTriangles(const SurfaceInput& input, const dsurface_t& in, int numTriangles) {
    srfTriangle_t* triangles = R_HunkArray<srfTriangle_t>(numTriangles);
    for (int t = 0; t < numTriangles; t++) {
        for (int k = 0; k < 3; k++) {
            int index = input.file.Get<int32_t>(LUMP_DRAWINDEXES, static_cast<size_t>(in.firstIndex) + 3 * t + k);
            if (index < 0 || index >= in.numVerts) Sys::Drop("Bad index in face surface");
            triangles[t].indexes[k] = index;
        }
    }
    return triangles;
}

// Moves each connected group of triangles' texture coordinates next to zero by a whole number, so a
// repeating texture maps the same while the coordinates stay small.
void ShiftTexCoords(worldVertex_t* verts, int numVerts, const srfTriangle_t* triangles, int numTriangles) {
    struct Group {
        float mins[2], maxs[2];
        int group;
    };
    // Each vertex starts as its own group, labelled with its own number and bounded by its own
    // coordinates.
    std::vector<Group> groups(numVerts);
    for (int i = 0; i < numVerts; i++) {
        groups[i] = {{verts[i].st[0], verts[i].st[1]}, {verts[i].st[0], verts[i].st[1]}, i};
    }
    bool changed = true;
    // Labels spread through shared vertices until a pass changes nothing. They can only get
    // smaller, so the loop ends, with each connected group labelled by its lowest vertex number.
    while (changed) {
        changed = false;
        for (int t = 0; t < numTriangles; t++) {
            const int* idx = triangles[t].indexes;
            int g = std::min({groups[idx[0]].group, groups[idx[1]].group, groups[idx[2]].group});
            for (int k = 0; k < 3; k++) {
                Group& v = groups[idx[k]];
                if (v.group == g) continue;
                v.group = g;
                for (int a = 0; a < 2; a++) {
                    // A relabelled vertex brings along the bounds it has gathered so far, so
                    // joining two groups loses no extent.
                    groups[g].mins[a] = std::min(groups[g].mins[a], v.mins[a]);
                    groups[g].maxs[a] = std::max(groups[g].maxs[a], v.maxs[a]);
                }
                changed = true;
            }
        }
    }
    // One pass is enough: a group's label is its lowest vertex, so that vertex turns its mins into
    // the shift before any other member reads it.
    for (int i = 0; i < numVerts; i++) {
        if (groups[i].group == i) {
            // Picks the whole number that brings the middle of the range closest to 0.5.
            // Coordinates from 7.25 to 8.5 give (15.75 - 1) * 0.5 = 7.375, rounded to 7, and end
            // up from 0.25 to 1.5.
            for (int a = 0; a < 2; a++) groups[i].mins[a] = std::rint((groups[i].mins[a] + groups[i].maxs[a] - 1) * 0.5f);
        }
        const Group& g = groups[groups[i].group];
        verts[i].st[0] -= g.mins[0];
        verts[i].st[1] -= g.mins[1];
    }
}

// Needs the normals from CopyVerts and checked indexes. The preceding texture shift is equal for
// all three corners of a triangle, so it does not alter the differences between them.
void MakeTangents(worldVertex_t* verts, const srfTriangle_t* triangles, int numTriangles) {
    for (int t = 0; t < numTriangles; t++) {
        const int* idx = triangles[t].indexes;
        Vec3f tangent, binormal;
        R_CalcTriangleTangents(tangent, binormal, verts[idx[0]].xyz, verts[idx[1]].xyz, verts[idx[2]].xyz, verts[idx[0]].st,
                               verts[idx[1]].st, verts[idx[2]].st);
        for (int k = 0; k < 3; k++) R_PackTangentFrame(tangent, binormal, verts[idx[k]].normal, verts[idx[k]].qtangent);
    }
}

void ParseFace(const SurfaceInput& input, const dsurface_t& in, worldSurface_t& out) {
    auto* face = R_HunkArray<faceSurface_t>(1);
    face->surfaceType = SF_FACE;
    ClearBounds(*face);
    face->numVerts = in.numVerts;
    face->verts = CopyVerts(input, in);
    // All vertices count towards a face's bounds, even those no triangle uses; ParseTriSurf adds
    // only the indexed ones.
    for (int i = 0; i < face->numVerts; i++) BoundsAddPoint(face->verts[i].xyz, face->mins, face->maxs);
    // Leftover indexes are ignored: 7 make 2 triangles.
    face->numTriangles = in.numIndexes >= 3 ? in.numIndexes / 3 : 0;
    face->triangles = CopyTriangles(input, in, face->numTriangles);
    ShiftTexCoords(face->verts, face->numVerts, face->triangles, face->numTriangles);
    MakeTangents(face->verts, face->triangles, face->numTriangles);

    // The plane's normal is the third lightmap vector of the record, and its distance comes from
    // the first vertex: normal (0, 0, 1) and vertex (8, 4, 64) give 64. A face without vertices
    // has no point to measure and gets 0.
    Vec3f normal{in.lightmapVecs[2][0], in.lightmapVecs[2][1], in.lightmapVecs[2][2]};
    float distance = face->numVerts > 0 ? DotProduct(face->verts[0].xyz, normal) : 0;
    face->plane.normal = normal;
    face->plane.distance = distance;
    R_SetPlaneType(face->plane);
    R_SurfaceSetupBounds(face);
    // Code that follows data reads the type word first and uses it to tell which surface record it
    // belongs to.
    out.data = &face->surfaceType;
}

void ParseTriSurf(const SurfaceInput& input, const dsurface_t& in, worldSurface_t& out) {
    // An undrawn surface takes no hunk memory for geometry, yet keeps its record, so surface
    // numbers stay the same as in the file.
    if (NoDraw(in.shaderNum)) {
        out.data = &skipData;
        return;
    }
    auto* tri = R_HunkArray<triSurface_t>(1);
    tri->surfaceType = SF_TRIANGLES;
    tri->numVerts = in.numVerts;
    tri->verts = CopyVerts(input, in);
    tri->numTriangles = in.numIndexes >= 3 ? in.numIndexes / 3 : 0;
    tri->triangles = CopyTriangles(input, in, tri->numTriangles);
    ShiftTexCoords(tri->verts, tri->numVerts, tri->triangles, tri->numTriangles);
    MakeTangents(tri->verts, tri->triangles, tri->numTriangles);
    ClearBounds(*tri);
    for (int t = 0; t < tri->numTriangles; t++) {
        for (int index : tri->triangles[t].indexes) BoundsAddPoint(tri->verts[index].xyz, tri->mins, tri->maxs);
    }
    R_SurfaceSetupBounds(tri);
    out.data = &tri->surfaceType;
}

// Flares have no geometry; the record's lightmap fields carry the origin, the colour (first
// vector) and the normal (third vector).
void ParseFlare(const dsurface_t& in, worldSurface_t& out) {
    auto* flare = R_HunkArray<flareSurface_t>(1);
    flare->surfaceType = SF_FLARE;
    flare->origin = {in.lightmapOrigin[0], in.lightmapOrigin[1], in.lightmapOrigin[2]};
    flare->color = {in.lightmapVecs[0][0], in.lightmapVecs[0][1], in.lightmapVecs[0][2]};
    flare->normal = {in.lightmapVecs[2][0], in.lightmapVecs[2][1], in.lightmapVecs[2][2]};
    out.data = reinterpret_cast<surfaceType_t*>(&flare->surfaceType);
}

} // namespace

shader_t* ShaderForShaderNum(int shaderNum) {
    if (shaderNum < 0 || shaderNum >= s_worldData.numShaders) Sys::Drop("ShaderForShaderNum: bad num %i", shaderNum);
    shader_t* surfaceShader = R_FindOrParseShader(s_worldData.shaders[shaderNum].shader, SHADER_3D_STATIC, 1);
    // All shaders marked as default collapse into the one shared object, so surfaces using them
    // carry the same shader pointer.
    if (surfaceShader->defaultShader) return shaderRegistry.defaultShader;
    return surfaceShader;
}

// Call it once the bounds are complete. The radius is half the box's diagonal: corners (0, 0, 0)
// and (6, 8, 0) give origin (3, 4, 0) and radius 5.
void R_SurfaceSetupBounds(srfGeneric_t* surface) {
    surface->origin = (surface->mins + surface->maxs) * 0.5f;
    surface->radius = VectorDistance(surface->maxs, surface->origin);
}

void R_LoadSurfaces(const bspFile_t& file) {
    SurfaceInput input{file, file.Count<drawVert_t>(LUMP_DRAWVERTS), file.Count<int32_t>(LUMP_DRAWINDEXES),
                       file.Count<dfog_t>(LUMP_FOGS)};
    // Must come before the loop, since clearing later would release grids that ParseMesh has just
    // made.
    R_ClearPatchHeap();
    int count = file.Count<dsurface_t>(LUMP_SURFACES);
    s_worldData.surfaces = R_HunkArray<worldSurface_t>(count);
    s_worldData.numSurfaces = count;

    int numFaces = 0, numMeshes = 0, numTriSurfs = 0, numFlares = 0, numFoliages = 0;
    for (int i = 0; i < count; i++) {
        dsurface_t in = file.Get<dsurface_t>(LUMP_SURFACES, i);
        worldSurface_t& out = s_worldData.surfaces[i];
        // Types outside the known range stop the load here, which is why the switch below needs no
        // default case.
        if (in.surfaceType < MST_PLANAR || in.surfaceType > MST_FOLIAGE) Sys::Drop("Bad surfaceType");
        CheckRanges(input, i, in);
        SetupSurface(input, i, in, out);
        switch (in.surfaceType) {
        case MST_PLANAR: ParseFace(input, in, out); numFaces++; break;
        case MST_PATCH: ParseMesh(file, i, in, out); numMeshes++; break;
        case MST_TRIANGLE_SOUP: ParseTriSurf(input, in, out); numTriSurfs++; break;
        case MST_FLARE: ParseFlare(in, out); numFlares++; break;
        case MST_FOLIAGE: ParseTriSurf(input, in, out); numFoliages++; break;
        }
    }
    Log::defaultLogger.Debug("...loaded %d faces, %i meshes, %i trisurfs, %i flares %i foliages", numFaces, numMeshes, numTriSurfs,
                   numFlares, numFoliages);

    // Stitching works between neighbouring grids, so it waits until every patch exists. The move
    // to the hunk follows it, so that the stitched grids are the ones moved.
    if (r_stitchCurves->floatValue != 0) {
        R_StitchAllPatches();
        R_MovePatchSurfacesToHunk();
    }
}
