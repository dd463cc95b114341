// Loading a BSP file into the collision map; every count, offset and index is checked before use.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collision/cm_local.h"
#include "common/BspReader.h"
#include "framework/Cvar.h"
#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/Parse.h"

// Turns the bytes of a BSP file into the global collision map cm, lump by lump. LoadMap clears the
// old map, has the header and lump ranges checked, then runs the loaders in an order that lets
// each test its numbers against counts, and point into arrays, filled in earlier. Malformed input
// raises cmRefusal_t through CM_Refuse; on the way out a guard wipes the half-built map, and the
// entry points turn the exception into a message or a drop. Arrays come from CM_Alloc, which
// records each block so that clearing the map frees them together.
static_assert(std::endian::native == std::endian::little, "BSP records are read in place as little-endian");

clipMap_t cm;
int c_pointcontents;
Log::Logger cmLog("common.cm", "", Log::Level::WARNING);

namespace {
// LoadSurfaces reads this when it decides whether triangle soups get collision geometry; there it
// has the same effect as the map's perPolyCollision key.
Cvar::Cvar<bool> cm_forceTriangles("cm_forceTriangles", "Convert all patches into triangles?", Cvar::CHEAT | Cvar::ROM, false);

// One bit per area: a mask of MAX_MAP_AREA_BYTES bytes covers areas 0 to MAX_MAP_AREAS - 1.
constexpr int MAX_MAP_AREAS = MAX_MAP_AREA_BYTES * 8;
// Spare elements allocated behind the map's own. The counts in cm leave them out, so loops over
// those counts do not reach them; InitBoxHull fills the brush, side and plane slots.
constexpr int BOX_BRUSHES = 1;
constexpr int BOX_SIDES = 6;
// Two opposite planes for each of the six sides, of which the side points at one.
constexpr int BOX_PLANES = 12;
constexpr int BOX_LEAFS = 2;

// Owns every block handed out by CM_Alloc. The pointers in cm only refer to these blocks, so
// nothing else may free them.
std::vector<void*> allocations;

using Lump = BSP::LumpView;

// The lumps checked against the file; those the collision map does not read stay empty.
struct MapFile {
    std::string name;
    Lump lumps[HEADER_LUMPS];
    const Lump& operator[](int lump) const { return lumps[lump]; }
};

// True when [first, first + count) lies inside [0, size).
bool RangeInside(int64_t first, int64_t count, int64_t size) {
    // The sum is taken in 64 bits, so two large 32-bit values from the file cannot wrap round:
    // 2147483647 + 1 gives 2147483648 and fails against any int size. An empty range at the very
    // end passes, for example first 10, count 0, size 10.
    return first >= 0 && count >= 0 && first + count <= size;
}

Vec3f ToVec3(const float v[3]) { return {v[0], v[1], v[2]}; }

// Both fields are derived from the normal, so the normal has to be set before this runs.
void SetPlaneTypeAndSignbits(cplane_t& plane) {
    plane.type = PlaneTypeForNormal(plane.normal);
    plane.signbits = SignbitsForNormal(plane.normal);
}

MapFile ReadHeader(std::string_view name, std::string_view bsp) {
    MapFile file;
    file.name = std::string(name);
    BSP::File image;
    std::optional<BSP::Error> error = image.Open(bsp);
    const dheader_t& header = image.Header();
    // Tested before the version, because the next message prints header.version and a file shorter
    // than the header has none to offer.
    if (error == BSP::Error::SHORT_FILE) CM_Refuse("CM_LoadMap: %s is too short for a BSP header (%i bytes)", file.name, static_cast<int>(bsp.size()));
    if (error) {
        CM_Refuse("CM_LoadMap: %s has wrong version number (%i should be %i for Tarnwick or %i for Brume3)", file.name, header.version,
                  BSP_VERSION_TARNWICK, BSP_VERSION_BRUME3);
    }
    for (int i = 0; i < HEADER_LUMPS; i++) {
        // Lumps the collision map does not read may hold anything.
        if (i == LUMP_FOGS || i == LUMP_LIGHTMAPS || i == LUMP_LIGHTGRID) continue;
        std::optional<Lump> lump = image.Lump(i);
        if (!lump) {
            const lump_t& l = header.lumps[i];
            CM_Refuse("CM_LoadMap: lump %i of %s lies outside the file (offset %i, length %i, file size %i)", i, file.name, l.fileofs, l.filelen,
                      static_cast<int>(bsp.size()));
        }
        file.lumps[i] = *lump;
    }
    return file;
}

void LoadShaders(const Lump& l) {
    std::optional<size_t> count = l.Count<dshader_t>();
    if (!count) CM_Refuse("CMod_LoadShaders: funny lump size");
    cm.numShaders = static_cast<int>(*count);
    if (cm.numShaders < 1) CM_Refuse("Map with no shaders");
    cm.shaders = CM_AllocArray<dshader_t>(cm.numShaders);
    // Copies l.length bytes, which fits the block as long as the length is exactly count records.
    std::memcpy(cm.shaders, l.data, l.length);
}

// The brush numbers are copied as they stand, since the number of brushes is not known yet;
// LoadBrushes checks them at its end.
void LoadLeafBrushes(const Lump& l) {
    std::optional<size_t> count = l.Count<int32_t>();
    if (!count) CM_Refuse("MOD_LoadBmodel: funny lump size");
    cm.numLeafBrushes = static_cast<int>(*count);
    // The extra element is the slot in which InitBoxHull stores the number of the box brush.
    cm.leafbrushes = CM_AllocArray<int>(cm.numLeafBrushes + BOX_BRUSHES);
    std::memcpy(cm.leafbrushes, l.data, l.length);
}

// The surface numbers are copied as they stand and checked by CheckLeafSurfaces once the surfaces
// are loaded.
void LoadLeafSurfaces(const Lump& l) {
    std::optional<size_t> count = l.Count<int32_t>();
    if (!count) CM_Refuse("MOD_LoadBmodel: funny lump size");
    cm.numLeafSurfaces = static_cast<int>(*count);
    cm.leafsurfaces = CM_AllocArray<int>(cm.numLeafSurfaces);
    std::memcpy(cm.leafsurfaces, l.data, l.length);
}

// Runs after both leaf lists, because each leaf stores pointers into them. It also derives the
// cluster and area counts that CreateAreas and LoadVisibility work from.
void LoadLeafs(const Lump& l) {
    std::optional<size_t> count = l.Count<dleaf_t>();
    if (!count) CM_Refuse("MOD_LoadBmodel: funny lump size");
    cm.numLeafs = static_cast<int>(*count);
    if (cm.numLeafs < 1) CM_Refuse("Map with no leafs");
    cm.leafs = CM_AllocArray<cLeaf_t>(cm.numLeafs + BOX_LEAFS);

    // Starting at -1 makes both counts come out as 0 when no leaf names a cluster or an area. A
    // leaf may carry -1 for either, which leaves the maximum unchanged.
    int highestCluster = -1, highestArea = -1;
    for (int i = 0; i < cm.numLeafs; i++) {
        dleaf_t in = l.Get<dleaf_t>(i);
        // A cluster needs at least one leaf, so no valid map numbers them past its leafs.
        if (in.cluster < -1 || in.cluster >= cm.numLeafs) CM_Refuse("CMod_LoadLeafs: bad cluster number %i in leaf %i", in.cluster, i);
        if (in.area < -1) CM_Refuse("CMod_LoadLeafs: bad area number %i in leaf %i", in.area, i);
        // Caps the area count as well, and with it the square table that CreateAreas allocates.
        if (in.area >= MAX_MAP_AREAS) CM_Refuse("CMod_LoadLeafs: area %i in leaf %i, the area mask holds %i areas", in.area, i, MAX_MAP_AREAS);
        if (!RangeInside(in.firstLeafBrush, in.numLeafBrushes, cm.numLeafBrushes)) CM_Refuse("CMod_LoadLeafs: bad leaf brush range in leaf %i", i);
        if (!RangeInside(in.firstLeafSurface, in.numLeafSurfaces, cm.numLeafSurfaces)) CM_Refuse("CMod_LoadLeafs: bad leaf surface range in leaf %i", i);

        cLeaf_t& out = cm.leafs[i];
        out.cluster = in.cluster;
        out.area = in.area;
        // Points into the shared list instead of copying, so cm.leafbrushes must not be
        // reallocated after this.
        out.leafBrushes = cm.leafbrushes + in.firstLeafBrush;
        out.numLeafBrushes = in.numLeafBrushes;
        out.leafSurfaces = cm.leafsurfaces + in.firstLeafSurface;
        out.numLeafSurfaces = in.numLeafSurfaces;
        highestCluster = std::max(highestCluster, in.cluster);
        highestArea = std::max(highestArea, in.area);
    }
    // Numbers start at 0, so the count is the highest one plus 1: leafs in clusters -1, 0 and 4
    // give 5 clusters, even though 1 to 3 are unused. LoadVisibility may replace this with a
    // larger count from its header.
    cm.numClusters = highestCluster + 1;
    cm.numAreas = highestArea + 1;
}

// Needs cm.numAreas from LoadLeafs or LoadEmptyMap. The memory is zeroed, so every pair of areas
// starts with an open-portal count of 0.
void CreateAreas() {
    cm.areas = CM_AllocArray<cArea_t>(cm.numAreas);
    cm.areaPortals = CM_AllocArray<int>(static_cast<size_t>(cm.numAreas) * cm.numAreas);
}

void LoadPlanes(const Lump& l) {
    std::optional<size_t> count = l.Count<dplane_t>();
    if (!count) CM_Refuse("MOD_LoadBmodel: funny lump size");
    cm.numPlanes = static_cast<int>(*count);
    if (cm.numPlanes < 1) CM_Refuse("Map with no planes");
    // Brush sides and nodes keep pointers into this array, so the room for the box planes is
    // reserved now and the array is not grown later.
    cm.planes = CM_AllocArray<cplane_t>(cm.numPlanes + BOX_PLANES);
    for (int i = 0; i < cm.numPlanes; i++) {
        dplane_t in = l.Get<dplane_t>(i);
        cplane_t& out = cm.planes[i];
        out.normal = ToVec3(in.normal);
        out.dist = in.dist;
        SetPlaneTypeAndSignbits(out);
    }
}

// Needs the planes and shaders in place. The shader's surface flags are copied into the side, so a
// side can be used without going back to the shader.
void LoadBrushSides(const Lump& l) {
    std::optional<size_t> count = l.Count<dbrushside_t>();
    if (!count) CM_Refuse("MOD_LoadBmodel: funny lump size");
    cm.numBrushSides = static_cast<int>(*count);
    cm.brushsides = CM_AllocArray<cbrushside_t>(cm.numBrushSides + BOX_SIDES);
    for (int i = 0; i < cm.numBrushSides; i++) {
        dbrushside_t in = l.Get<dbrushside_t>(i);
        if (in.planeNum < 0 || in.planeNum >= cm.numPlanes) CM_Refuse("CMod_LoadBrushSides: bad planeNum: %i", in.planeNum);
        if (in.shaderNum < 0 || in.shaderNum >= cm.numShaders) CM_Refuse("CMod_LoadBrushSides: bad shaderNum: %i", in.shaderNum);
        cm.brushsides[i].plane = &cm.planes[in.planeNum];
        cm.brushsides[i].surfaceFlags = cm.shaders[in.shaderNum].surfaceFlags;
    }
}

// Needs the brush sides and shaders. Contents come from the brush's own shader, whereas surface
// flags belong to each side.
void LoadBrushes(const Lump& l) {
    std::optional<size_t> count = l.Count<dbrush_t>();
    if (!count) CM_Refuse("MOD_LoadBmodel: funny lump size");
    cm.numBrushes = static_cast<int>(*count);
    cm.brushes = CM_AllocArray<cbrush_t>(cm.numBrushes + BOX_BRUSHES);
    for (int i = 0; i < cm.numBrushes; i++) {
        dbrush_t in = l.Get<dbrush_t>(i);
        if (!RangeInside(in.firstSide, in.numSides, cm.numBrushSides)) CM_Refuse("CMod_LoadBrushes: bad side range in brush %i", i);
        if (in.shaderNum < 0 || in.shaderNum >= cm.numShaders) CM_Refuse("CMod_LoadBrushes: bad shaderNum: %i", in.shaderNum);
        cbrush_t& out = cm.brushes[i];
        out.sides = cm.brushsides + in.firstSide;
        out.numsides = in.numSides;
        out.contents = cm.shaders[in.shaderNum].contentFlags;
        // Without its six axial sides a brush has no bounds to take; it keeps an empty box.
        if (out.numsides < 6) continue;
        for (int axis = 0; axis < 3; axis++) {
            // Relies on the first six sides being ordered -x, +x, -y, +y, -z, +z. The plane of a
            // negative side has its normal along the negative axis, so its distance is negated: a
            // brush from x = 16 to x = 64 has distances -16 and 64, which give bounds 16 and 64.
            out.bounds[0][axis] = -out.sides[axis * 2].plane->dist;
            out.bounds[1][axis] = out.sides[axis * 2 + 1].plane->dist;
        }
    }
    // The leaf brush list was loaded before the brush count was known, so its numbers are checked
    // here. The loop stops short of the spare slot, which InitBoxHull fills later.
    for (int i = 0; i < cm.numLeafBrushes; i++) {
        if (cm.leafbrushes[i] < 0 || cm.leafbrushes[i] >= cm.numBrushes) CM_Refuse("CMod_LoadLeafBrushes: bad brush number %i", cm.leafbrushes[i]);
    }
}

// The surface count is passed in because cm.numSurfaces is still 0 at this point; LoadSurfaces
// sets it later.
void LoadSubmodels(const Lump& l, int numSurfaces) {
    std::optional<size_t> count = l.Count<dmodel_t>();
    if (!count) CM_Refuse("CMod_LoadSubmodels: funny lump size");
    cm.numSubModels = static_cast<int>(*count);
    if (cm.numSubModels < 1) CM_Refuse("Map with no models");
    cm.cmodels = CM_AllocArray<cmodel_t>(cm.numSubModels);
    for (int i = 0; i < cm.numSubModels; i++) {
        dmodel_t in = l.Get<dmodel_t>(i);
        if (!RangeInside(in.firstBrush, in.numBrushes, cm.numBrushes)) CM_Refuse("CMod_LoadSubmodels: bad brush range in model %i", i);
        if (!RangeInside(in.firstSurface, in.numSurfaces, numSurfaces)) CM_Refuse("CMod_LoadSubmodels: bad surface range in model %i", i);
        cmodel_t& out = cm.cmodels[i];
        // Widens the box by one unit on each side: mins of -8 become -9 and maxs of 8 become 9.
        out.mins = ToVec3(in.mins) - Vec3f{1, 1, 1};
        out.maxs = ToVec3(in.maxs) + Vec3f{1, 1, 1};
        if (i == 0) continue; // the world is reached through the node tree

        // Other submodels get explicit lists, so that their leaf has the same form as a leaf of
        // the tree: firstBrush 5 with numBrushes 3 becomes 5, 6, 7. The range checks above have
        // already ruled out negative counts.
        int* brushes = CM_AllocArray<int>(in.numBrushes);
        for (int j = 0; j < in.numBrushes; j++) brushes[j] = in.firstBrush + j;
        int* surfaces = CM_AllocArray<int>(in.numSurfaces);
        for (int j = 0; j < in.numSurfaces; j++) surfaces[j] = in.firstSurface + j;
        out.leaf.leafBrushes = brushes;
        out.leaf.numLeafBrushes = in.numBrushes;
        out.leaf.leafSurfaces = surfaces;
        out.leaf.numLeafSurfaces = in.numSurfaces;
    }
}

void LoadNodes(const Lump& l) {
    std::optional<size_t> count = l.Count<dnode_t>();
    if (!count) CM_Refuse("MOD_LoadBmodel: funny lump size");
    cm.numNodes = static_cast<int>(*count);
    // At least one node is required, so that node 0 exists as the root.
    if (cm.numNodes < 1) CM_Refuse("Map has no nodes");
    cm.nodes = CM_AllocArray<cNode_t>(cm.numNodes);
    for (int i = 0; i < cm.numNodes; i++) {
        dnode_t in = l.Get<dnode_t>(i);
        if (in.planeNum < 0 || in.planeNum >= cm.numPlanes) CM_Refuse("CMod_LoadNodes: bad planeNum %i in node %i", in.planeNum, i);
        cm.nodes[i].plane = &cm.planes[in.planeNum];
        for (int j = 0; j < 2; j++) {
            // A negative child encodes a leaf as -1 - child, so -1 is leaf 0 and -5 is leaf 4.
            // Zero or more is a node number.
            int child = in.children[j];
            // Children follow their parent, so every walk down the tree ends.
            bool valid = child < 0 ? -1 - static_cast<int64_t>(child) < cm.numLeafs : child > i && child < cm.numNodes;
            if (!valid) CM_Refuse("CMod_LoadNodes: bad child %i in node %i", child, i);
            cm.nodes[i].children[j] = child;
        }
    }
}

// A replacement wins over the lump whenever it is present, even if its text is empty. Runs before
// LoadSurfaces, which depends on the perPolyCollision flag found here.
void LoadEntityString(const Lump& l, const std::optional<std::string>& replacement) {
    std::string_view text = replacement ? std::string_view(*replacement) : std::string_view(reinterpret_cast<const char*>(l.data), l.length);
    cm.numEntityChars = static_cast<int>(text.size());
    // The extra byte stays zero and ends the string for the parser; numEntityChars does not count
    // it.
    cm.entityString = CM_AllocArray<char>(text.size() + 1);
    std::memcpy(cm.entityString, text.data(), text.size());

    // Only the worldspawn entity is looked at here.
    const char* p = cm.entityString;
    while (true) {
        std::string token = COM_ParseExt(&p, true);
        if (token.empty()) {
            cmLog.Warn("unexpected end of entities string while parsing worldspawn");
            return;
        }
        if (token == "{") continue;
        if (token == "}") return;
        std::string key = token;
        // The value has to stand on the same line as its key, so a key without one does not
        // swallow the next key.
        std::string value = COM_ParseExt(&p, false);
        if (value.empty()) continue;
        if (!Br_stricmp(key.c_str(), "perPolyCollision") && value == "1") {
            cmLog.Notice("map features per poly collision detection");
            cm.perPolyCollision = true;
        }
        // Any other class ends the scan with a warning, yet the load goes on. A perPolyCollision
        // key read before this point keeps its effect.
        if (!Br_stricmp(key.c_str(), "classname") && Br_stricmp(value.c_str(), "worldspawn")) {
            cmLog.Warn("expected worldspawn, found '%s'", value);
            return;
        }
    }
}

// Uses the cluster count from the leafs. A map without visibility data gets a single row with
// every bit set, and cm.vised stays false.
void LoadVisibility(const Lump& l) {
    if (l.length == 0) {
        // Rounds up to a multiple of 32: 1 cluster gives 32 and 33 give 64. That is more than the
        // one bit per cluster a row needs.
        cm.clusterBytes = (cm.numClusters + 31) & ~31;
        // At least an area mask's worth, so the row is never an empty block.
        size_t bytes = std::max(cm.clusterBytes, MAX_MAP_AREA_BYTES);
        cm.visibility = CM_AllocArray<uint8_t>(bytes);
        std::memset(cm.visibility, 0xFF, bytes);
        return;
    }
    std::optional<BSP::VisHeader> vis = BSP::ReadVisHeader(l);
    if (!vis) CM_Refuse("CMod_LoadVisibility: funny lump size");
    // Kept apart because cm.numClusters is overwritten with the header's count below.
    const int leafClusters = cm.numClusters;
    // Negative values are refused first, so the size tests that follow work on counts of zero or
    // more.
    if (vis->numClusters < 0 || vis->clusterBytes < 0) {
        CM_Refuse("CMod_LoadVisibility: bad header (%i clusters, %i bytes per cluster)", vis->numClusters, vis->clusterBytes);
    }
    if (!vis->RowsFit()) {
        CM_Refuse("CMod_LoadVisibility: %i clusters of %i bytes do not fit in %i bytes", vis->numClusters, vis->clusterBytes,
                  static_cast<int>(vis->rowsLength));
    }
    // Rows are read for the clusters the leafs name, so each must have a row wide enough for all of them.
    if (vis->numClusters < leafClusters) CM_Refuse("CMod_LoadVisibility: %i clusters, but the leafs use %i", vis->numClusters, leafClusters);
    // A row holds one bit per cluster: 3 bytes cover 24 clusters, so a map whose leafs use 25 is
    // refused. The product is taken in 64 bits because a large clusterBytes times 8 would overflow
    // an int.
    if (static_cast<int64_t>(vis->clusterBytes) * 8 < leafClusters) {
        CM_Refuse("CMod_LoadVisibility: rows of %i bytes cannot hold %i clusters", vis->clusterBytes, leafClusters);
    }
    cm.vised = true;
    cm.numClusters = vis->numClusters;
    cm.clusterBytes = vis->clusterBytes;
    cm.visibility = CM_AllocArray<uint8_t>(vis->rowsLength);
    std::memcpy(cm.visibility, vis->rows, vis->rowsLength);
}

void LoadPatch(const MapFile& file, const dsurface_t& in, int index, cSurface_t& out) {
    const Lump& verts = file[LUMP_DRAWVERTS];
    // A width or height of zero or less gives a count of 0 instead of a misleading product, such
    // as 9 for -3 by -3. CM_GeneratePatchFacets then refuses the size itself.
    int64_t count = in.patchWidth > 0 && in.patchHeight > 0 ? static_cast<int64_t>(in.patchWidth) * in.patchHeight : 0;
    // Tested before the points are allocated, so a huge size in the file does not become a huge
    // allocation.
    if (count > MAX_PATCH_VERTS) CM_Refuse("CMod_LoadSurfaces: MAX_PATCH_VERTS");
    if (!RangeInside(in.firstVert, count, static_cast<int64_t>(verts.Count<drawVert_t>().value_or(0)))) CM_Refuse("CMod_LoadSurfaces: bad vertex range in surface %i", index);
    std::vector<Vec3f> points(count);
    for (int64_t i = 0; i < count; i++) points[i] = ToVec3(verts.Get<drawVert_t>(in.firstVert + i).xyz);
    out.sc = CM_GeneratePatchFacets(in.patchWidth, in.patchHeight, points);
}

void LoadTriangleSoup(const MapFile& file, const dsurface_t& in, int index, cSurface_t& out) {
    const Lump& verts = file[LUMP_DRAWVERTS];
    const Lump& indexes = file[LUMP_DRAWINDEXES];
    if (in.numVerts > SHADER_MAX_VERTEXES) CM_Refuse("CMod_LoadSurfaces: SHADER_MAX_VERTEXES");
    if (in.numIndexes > SHADER_MAX_INDEXES) CM_Refuse("CMod_LoadSurfaces: SHADER_MAX_INDEXES");
    // Also catches a negative numVerts, which passes the upper limit above and must not reach the
    // vector's size. The index range below does the same for numIndexes.
    if (!RangeInside(in.firstVert, in.numVerts, static_cast<int64_t>(verts.Count<drawVert_t>().value_or(0)))) CM_Refuse("CMod_LoadSurfaces: bad vertex range in surface %i", index);
    if (!RangeInside(in.firstIndex, in.numIndexes, static_cast<int64_t>(indexes.Count<int32_t>().value_or(0)))) CM_Refuse("CMod_LoadSurfaces: bad index range in surface %i", index);
    std::vector<Vec3f> points(in.numVerts);
    for (int i = 0; i < in.numVerts; i++) points[i] = ToVec3(verts.Get<drawVert_t>(in.firstVert + i).xyz);
    std::vector<int> triangles(in.numIndexes);
    for (int i = 0; i < in.numIndexes; i++) {
        triangles[i] = indexes.Get<int32_t>(in.firstIndex + i);
        // Indexes count from the surface's own first vertex, not from the start of the lump, so
        // the limit is numVerts.
        if (triangles[i] < 0 || triangles[i] >= in.numVerts) CM_Refuse("CMod_LoadSurfaces: Bad index in trisoup surface");
    }
    out.sc = CM_GenerateTriangleSoupCollide(points, triangles);
}

// Checked before the models, which count on the surface count.
void CheckSurfaceLumps(const MapFile& file) {
    // Once this has passed, the value_or(0) fallbacks in the later loaders do not hide a lump of
    // odd size.
    if (!file[LUMP_SURFACES].Count<dsurface_t>() || !file[LUMP_DRAWVERTS].Count<drawVert_t>() || !file[LUMP_DRAWINDEXES].Count<int32_t>()) {
        CM_Refuse("CMod_LoadSurfaces: funny lump size");
    }
}

// Builds collision geometry for patches, and for triangle soups if enabled. Other surfaces leave a
// null entry, so surface numbers still match the file and users of the array must test for null.
void LoadSurfaces(const MapFile& file) {
    const Lump& surfaces = file[LUMP_SURFACES];
    cm.numSurfaces = static_cast<int>(surfaces.Count<dsurface_t>().value_or(0));
    cm.surfaces = CM_AllocArray<cSurface_t*>(cm.numSurfaces);
    const bool soupsCollide = cm.perPolyCollision || cm_forceTriangles.Get();
    for (int i = 0; i < cm.numSurfaces; i++) {
        dsurface_t in = surfaces.Get<dsurface_t>(i);
        bool collides = in.surfaceType == MST_PATCH || (in.surfaceType == MST_TRIANGLE_SOUP && soupsCollide);
        if (!collides) continue;
        // Checked for colliding surfaces only; the shader number of a skipped surface is not
        // looked at.
        if (in.shaderNum < 0 || in.shaderNum >= cm.numShaders) CM_Refuse("CMod_LoadSurfaces: bad shaderNum: %i", in.shaderNum);

        auto* out = CM_AllocArray<cSurface_t>(1);
        out->type = in.surfaceType;
        out->surfaceFlags = cm.shaders[in.shaderNum].surfaceFlags;
        out->contents = cm.shaders[in.shaderNum].contentFlags;
        if (in.surfaceType == MST_PATCH) LoadPatch(file, in, i, *out);
        else LoadTriangleSoup(file, in, i, *out);
        cm.surfaces[i] = out;
    }
}

// A number that passes may still name a null entry in cm.surfaces, because the range is tested and
// not the kind of surface.
void CheckLeafSurfaces(int numSurfaces) {
    for (int i = 0; i < cm.numLeafSurfaces; i++) {
        if (cm.leafsurfaces[i] < 0 || cm.leafsurfaces[i] >= numSurfaces) CM_Refuse("CMod_LoadLeafSurfaces: bad surface number %i", cm.leafsurfaces[i]);
    }
}

// The brush, sides and planes reserved after the map's own, for box tests against entities.
void InitBoxHull() {
    // Index cm.numBrushes is the first element past the map's own brushes. All four arrays and
    // their counts must be final by now, or the box would overlap map data.
    cbrush_t& box = cm.brushes[cm.numBrushes];
    box.numsides = BOX_SIDES;
    box.sides = cm.brushsides + cm.numBrushSides;
    box.contents = CONTENTS_BODY;
    // Lets a leaf brush list of length one name the box by its number, as for any other brush.
    cm.leafbrushes[cm.numLeafBrushes] = cm.numBrushes;
    for (int k = 0; k < BOX_SIDES; k++) {
        // Each side has a positive plane at k * 2 and a negative one right after it; even sides
        // take the positive, odd sides the negative. Sides 0 to 5 thus use planes 0, 3, 4, 7, 8
        // and 11, and k >> 1 is the axis.
        box.sides[k].plane = &cm.planes[cm.numPlanes + k * 2 + (k & 1)];
        cplane_t& positive = cm.planes[cm.numPlanes + k * 2];
        positive.normal = {};
        positive.normal[k >> 1] = 1;
        positive.type = static_cast<uint8_t>(k >> 1);
        positive.signbits = 0;
        cplane_t& negative = cm.planes[cm.numPlanes + k * 2 + 1];
        negative.normal = {};
        negative.normal[k >> 1] = -1;
        negative.type = static_cast<uint8_t>(3 + (k >> 1));
        // Sets the bit of the one negative component: 1 for x, 2 for y, 4 for z.
        negative.signbits = static_cast<uint8_t>(1 << (k >> 1));
    }
}

// The zeroed leaf lies in cluster 0 and area 0, which is why both counts are 1. They are set
// before CreateAreas and LoadVisibility, which size their tables from them.
void LoadEmptyMap() {
    cm.numLeafs = 1;
    cm.leafs = CM_AllocArray<cLeaf_t>(1);
    cm.numClusters = 1;
    cm.numAreas = 1;
    cm.numSubModels = 1;
    cm.cmodels = CM_AllocArray<cmodel_t>(1);
    CreateAreas();
    // The all-visible row, so that the one cluster's row can be read like any other.
    LoadVisibility(Lump{});
    CM_FloodAreaConnections();
}

// Clears the collision map when a load ends with a drop: no partial map survives.
struct ClearOnFailure {
    bool done = false;
    ~ClearOnFailure() {
        // Runs while the exception unwinds, so the map is already empty when the entry point
        // catches the refusal.
        if (!done) CM_ClearMap();
    }
};
} // namespace

void* CM_Alloc(size_t size) {
    // Asks for at least one byte, because calloc may return null for size 0 and that would look
    // like running out of memory. Empty lumps thus get a valid pointer too.
    void* block = std::calloc(1, size ? size : 1);
    if (!block) Sys::Error("CM_Alloc: Out of memory");
    allocations.push_back(block);
    return block;
}

void CM_FreeAllocations() {
    // Leaves the pointers in cm dangling, so a caller other than CM_ClearMap has to reset them
    // itself.
    for (void* block : allocations) std::free(block);
    allocations.clear();
}

void CM_ClearMap() {
    CM_FreeAllocations();
    // Puts all counts at 0, pointers at null and flags at false. The loaders rely on this, as they
    // set vised and perPolyCollision only when they apply.
    cm = clipMap_t{};
}

namespace {
void LoadMap(std::string_view name, std::string_view bsp, const std::optional<std::string>& entities) {
    // The old map goes before the new one is looked at, so a refused load leaves an empty record
    // and not the previous map.
    CM_ClearMap();
    ClearOnFailure guard;
    if (name.empty()) {
        LoadEmptyMap();
        guard.done = true;
        return;
    }

    MapFile file = ReadHeader(name, bsp);
    CheckSurfaceLumps(file);
    const Lump& surfaceLump = file[LUMP_SURFACES];
    const int numSurfaces = static_cast<int>(surfaceLump.Count<dsurface_t>().value_or(0));

    // The order matters: shaders and planes before brush sides, sides before brushes, brushes
    // before submodels, leafs before nodes and visibility, and entities before surfaces.
    LoadShaders(file[LUMP_SHADERS]);
    LoadLeafBrushes(file[LUMP_LEAFBRUSHES]);
    LoadLeafSurfaces(file[LUMP_LEAFSURFACES]);
    LoadLeafs(file[LUMP_LEAFS]);
    CreateAreas();
    LoadPlanes(file[LUMP_PLANES]);
    LoadBrushSides(file[LUMP_BRUSHSIDES]);
    LoadBrushes(file[LUMP_BRUSHES]);
    LoadSubmodels(file[LUMP_MODELS], numSurfaces);
    LoadNodes(file[LUMP_NODES]);
    LoadEntityString(file[LUMP_ENTITIES], entities);
    LoadVisibility(file[LUMP_VISIBILITY]);
    LoadSurfaces(file);
    CheckLeafSurfaces(cm.numSurfaces);
    InitBoxHull();
    CM_FloodAreaConnections();
    cm.name = std::string(name);
    // Set last, so that an exception from any step above clears the map.
    guard.done = true;
}
} // namespace

// Returns no value on success and the refusal text on failure. Only cmRefusal_t is caught; other
// exceptions pass through, after the guard has cleared the map.
std::optional<std::string> CM_TryLoadMapFromMemory(std::string_view name, std::string_view bsp, const std::optional<std::string>& entities) {
    try {
        LoadMap(name, bsp, entities);
    } catch (const cmRefusal_t& refusal) {
        return refusal.message;
    }
    return std::nullopt;
}

void CM_LoadMapFromMemory(std::string_view name, std::string_view bsp, const std::optional<std::string>& entities) {
    if (std::optional<std::string> error = CM_TryLoadMapFromMemory(name, bsp, entities)) Sys::Drop(*error);
}
