// Loading a BSP map into the renderer's world: the header, the worldspawn keys, planes, the node and
// leaf tree, submodels, fogs and visibility, and the queries on the loaded world. Surfaces and lighting
// have their own files; this one calls them in the load order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>

#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Parse.h"
#include "renderer/gl/GL.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/world/tr_hunk.h"
#include "renderer/assets/world/tr_world.h"

// LoadVisibility depends on this too: it numbers clusters by bit position in 64-bit words, which
// matches the byte-wise test in PointsVisible only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "BSP records are read in place as little-endian");

// The loaders fill this in place, while renderState.world points at it only once RE_LoadWorldMap
// has finished reading.
world_t s_worldData;
renderState_t renderState;
Upload* worldUpload = &glUpload;

namespace {

constexpr float DEFAULT_GRID_SIZE[3] = {64, 64, 128};
// Used as it is for a fog that covers the whole map, and with mins and maxs swapped for a fog that
// must contain nothing.
constexpr float FOG_GLOBAL_BOUNDS = 131072;
constexpr int ENTITY_KEY_CHARS = 1024;

// The records are copied to the hunk because RE_LoadWorldMap releases the file's bytes before the
// load ends.
void LoadShaders(const bspFile_t& file) {
    Log::defaultLogger.Debug("...loading shaders");
    int count = file.Count<dshader_t>(LUMP_SHADERS);
    dshader_t* shaders = R_HunkArray<dshader_t>(count);
    for (int i = 0; i < count; i++) {
        shaders[i] = file.Get<dshader_t>(LUMP_SHADERS, i);
        // The names go to string functions; a file need not terminate them.
        shaders[i].shader[sizeof(shaders[i].shader) - 1] = '\0';
        Log::defaultLogger.Debug("loading shader: '%s'", shaders[i].shader);
    }
    s_worldData.numShaders = count;
    s_worldData.shaders = shaders;
}

void LoadPlanes(const bspFile_t& file) {
    Log::defaultLogger.Debug("...loading planes");
    int count = file.Count<dplane_t>(LUMP_PLANES);
    Plane* planes = R_HunkArray<Plane>(count);
    for (int i = 0; i < count; i++) {
        dplane_t in = file.Get<dplane_t>(LUMP_PLANES, i);
        planes[i].normal = {in.normal[0], in.normal[1], in.normal[2]};
        planes[i].distance = in.dist;
        R_SetPlaneType(planes[i]);
    }
    s_worldData.numPlanes = count;
    s_worldData.planes = planes;
}

// Needs the surfaces loaded, since the stored indexes become pointers into that array. Both arrays
// start with the same pointers and share one indexing, the one a leaf's firstMarkSurface and
// numMarkSurfaces refer to.
void LoadMarkSurfaces(const bspFile_t& file) {
    Log::defaultLogger.Debug("...loading mark surfaces");
    int count = file.Count<int32_t>(LUMP_LEAFSURFACES);
    worldSurface_t** marks = R_HunkArray<worldSurface_t*>(count);
    worldSurface_t** views = R_HunkArray<worldSurface_t*>(count);
    for (int i = 0; i < count; i++) {
        int32_t index = file.Get<int32_t>(LUMP_LEAFSURFACES, i);
        if (index < 0 || index >= s_worldData.numSurfaces) Sys::Drop("LoadMap: invalid surface number %d", index);
        marks[i] = views[i] = &s_worldData.surfaces[index];
    }
    s_worldData.numMarkSurfaces = count;
    s_worldData.markSurfaces = marks;
    s_worldData.viewSurfaces = views;
}

Vec3f IntVector(const int32_t v[3]) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// Every node but the root must be the child of exactly one node; a child that is the root or was met
// before would make the tree a graph whose walks never end.
void SetParents(worldNode_t* nodes, int numNodes) {
    std::vector<bool> reached(numNodes, false);
    // The root counts as reached from the start, so a node that names it as a child is refused.
    // Index 0 exists because LoadNodesAndLeaves insists on at least one leaf.
    reached[0] = true;
    nodes[0].parent = nullptr;
    for (int i = 0; i < numNodes; i++) {
        worldNode_t& node = nodes[i];
        if (node.contents != -1) continue;
        for (worldNode_t* child : node.children) {
            size_t c = static_cast<size_t>(child - nodes);
            if (reached[c]) Sys::Drop("LoadMap: node %d has a child that is already in the tree", i);
            reached[c] = true;
            child->parent = &node;
        }
    }
}

void LoadNodesAndLeaves(const bspFile_t& file) {
    Log::defaultLogger.Debug("...loading nodes and leaves");
    int numNodes = file.Count<dnode_t>(LUMP_NODES);
    int numLeaves = file.Count<dleaf_t>(LUMP_LEAFS);
    if (numLeaves == 0) Sys::Drop("LoadMap: %s has no leaves", file.name);
    // Nodes and leaves share one array, with leaf j at numNodes + j; contents is -1 for a node and
    // 0 for a leaf. In a map without nodes, entry 0 is leaf 0 and R_PointInLeaf returns it at
    // once.
    int total = numNodes + numLeaves;
    worldNode_t* nodes = R_HunkArray<worldNode_t>(total);

    for (int i = 0; i < numNodes; i++) {
        dnode_t in = file.Get<dnode_t>(LUMP_NODES, i);
        worldNode_t& out = nodes[i];
        out.contents = -1;
        out.mins = IntVector(in.mins);
        out.maxs = IntVector(in.maxs);
        if (in.planeNum < 0 || in.planeNum >= s_worldData.numPlanes) {
            Sys::Drop("LoadMap: node %d has plane number %d out of range", i, in.planeNum);
        }
        out.plane = &s_worldData.planes[in.planeNum];
        for (int j = 0; j < 2; j++) {
            int c = in.children[j];
            // A node child must come later than its parent: that alone rules out a cycle.
            if (c >= 0) {
                if (c <= i || c >= numNodes) Sys::Drop("LoadMap: node %d has child node %d out of range", i, c);
                out.children[j] = &nodes[c];
            } else {
                // Negative children name leaves, with -1 as leaf 0. With 10 nodes, child -3 is
                // leaf 2, stored at nodes[12].
                int64_t leaf = -1 - static_cast<int64_t>(c);
                if (leaf >= numLeaves) Sys::Drop("LoadMap: node %d has child leaf %d out of range", i, static_cast<int>(leaf));
                out.children[j] = &nodes[numNodes + leaf];
            }
        }
    }

    for (int j = 0; j < numLeaves; j++) {
        dleaf_t in = file.Get<dleaf_t>(LUMP_LEAFS, j);
        worldNode_t& out = nodes[numNodes + j];
        out.contents = 0;
        out.mins = IntVector(in.mins);
        out.maxs = IntVector(in.maxs);
        out.cluster = in.cluster;
        out.area = in.area;
        if (in.area >= MAX_MAP_AREAS) Sys::Drop("LoadMap: leaf %d has area %d, the limit is %d", j, in.area, MAX_MAP_AREAS - 1);
        // The sum is taken in 64 bits: two large 32-bit values could otherwise overflow and slip
        // past the range check.
        int64_t first = in.firstLeafSurface, count = in.numLeafSurfaces;
        if (first < 0 || count < 0 || first + count > s_worldData.numMarkSurfaces) {
            Sys::Drop("LoadMap: leaf %d has leaf surfaces %d + %d out of range", j, in.firstLeafSurface, in.numLeafSurfaces);
        }
        out.firstMarkSurface = in.firstLeafSurface;
        out.numMarkSurfaces = in.numLeafSurfaces;
        // Until the visibility header is read, the cluster count is one more than the highest
        // cluster a leaf names: cluster 41 makes it 42. LoadVisibility sizes novis from it.
        if (out.cluster >= s_worldData.numClusters) s_worldData.numClusters = out.cluster + 1;
    }

    s_worldData.nodes = nodes;
    s_worldData.numNodes = total;
    s_worldData.numDecisionNodes = numNodes;
    SetParents(nodes, total);
}

// Each submodel becomes a model named by its index, "*0", "*1" and so on, so that it can be found
// by name. Its surfaces are a run inside the world's own array and are not copied, so that array
// must be loaded first and stay in place.
void LoadSubmodels(const bspFile_t& file) {
    Log::defaultLogger.Debug("...loading submodels");
    int count = file.Count<dmodel_t>(LUMP_MODELS);
    worldSubmodel_t* submodels = R_HunkArray<worldSubmodel_t>(count);
    s_worldData.numSubmodels = count;
    s_worldData.submodels = submodels;
    for (int i = 0; i < count; i++) {
        dmodel_t in = file.Get<dmodel_t>(LUMP_MODELS, i);
        int64_t first = in.firstSurface, num = in.numSurfaces;
        if (first < 0 || num < 0 || first + num > s_worldData.numSurfaces) {
            Sys::Drop("LoadMap: submodel %d has surfaces %d + %d out of range", i, in.firstSurface, in.numSurfaces);
        }
        model_t* model = R_AllocModel();
        if (!model) Sys::Drop("R_LoadSubmodels: R_AllocModel() failed");
        model->type = MOD_BSP;
        Com_sprintf(model->name, sizeof(model->name), "*%d", i);
        model->bsp = &submodels[i];
        worldSubmodel_t& out = submodels[i];
        out.mins = {in.mins[0], in.mins[1], in.mins[2]};
        out.maxs = {in.maxs[0], in.maxs[1], in.maxs[2]};
        out.numSurfaces = in.numSurfaces;
        out.firstSurface = s_worldData.surfaces + in.firstSurface;
    }
}

void LoadFogs(const bspFile_t& file) {
    Log::defaultLogger.Debug("...loading fogs");
    int numRecords = file.Count<dfog_t>(LUMP_FOGS);
    // Slot 0 is reserved for "no fog", so file record i is stored at i + 1, the same number
    // surfaces carry in fogIndex. A globalFog of -1 means the map has none.
    s_worldData.numFogs = numRecords + 1;
    s_worldData.fogs = R_HunkArray<worldFog_t>(s_worldData.numFogs);
    s_worldData.globalFog = -1;
    if (numRecords == 0) {
        Log::defaultLogger.Debug("no fog volumes loaded");
        return;
    }
    int numBrushes = file.Count<dbrush_t>(LUMP_BRUSHES);
    int numSides = file.Count<dbrushside_t>(LUMP_BRUSHSIDES);

    // The distance of a brush side's plane; the side and its plane index are both checked.
    auto sideDistance = [&](int side) {
        int planeNum = file.Get<dbrushside_t>(LUMP_BRUSHSIDES, side).planeNum;
        if (planeNum < 0 || planeNum >= s_worldData.numPlanes) Sys::Drop("fog brush side plane out of range");
        // Returns the whole plane, since the bounds need its distance and the visible side needs
        // its normal as well.
        return &s_worldData.planes[planeNum];
    };

    for (int i = 0; i < numRecords; i++) {
        dfog_t in = file.Get<dfog_t>(LUMP_FOGS, i);
        in.shader[sizeof(in.shader) - 1] = '\0';
        worldFog_t& out = s_worldData.fogs[i + 1];
        out.originalBrushNumber = in.brushNum;
        int firstSide = 0;
        if (in.brushNum == -1) {
            out.mins = {-FOG_GLOBAL_BOUNDS, -FOG_GLOBAL_BOUNDS, -FOG_GLOBAL_BOUNDS};
            out.maxs = {FOG_GLOBAL_BOUNDS, FOG_GLOBAL_BOUNDS, FOG_GLOBAL_BOUNDS};
        } else {
            if (in.brushNum < 0 || in.brushNum >= numBrushes) Sys::Drop("fog brushNumber out of range");
            firstSide = file.Get<dbrush_t>(LUMP_BRUSHES, in.brushNum).firstSide;
            // The bounds take six consecutive sides. With fewer than six in the lump the limit is
            // negative, so every firstSide is refused.
            if (firstSide < 0 || firstSide > numSides - 6) Sys::Drop("fog brush sideNumber out of range");
            for (int axis = 0; axis < 3; axis++) {
                // The first six sides are taken to be the axial ones in the order -x, +x, -y, +y,
                // -z, +z; their normals are not checked. A side facing -x at distance 64 lies at x
                // = -64, hence the negation for mins, while a side facing +x at 128 gives maxs
                // directly.
                out.mins[axis] = -sideDistance(firstSide + 2 * axis)->distance;
                out.maxs[axis] = sideDistance(firstSide + 2 * axis + 1)->distance;
            }
        }

        shader_t* shader = R_FindOrParseShader(in.shader, SHADER_3D_DYNAMIC, 1);
        // A fog named after a shader without fogParms (a missing one, or a compiler that took a worldspawn
        // fog key for a shader name) would be a black fog opaque within a few units: it is left out.
        if (shader->fogParms.depthForOpaque <= 0.0f) {
            Log::defaultLogger.Warn("fog %i: shader '%s' has no fogParms, the fog is not drawn", i + 1, in.shader);
            // Inverted bounds hold no point. The slot itself is kept, so the numbers of later fogs
            // do not shift, and surfaces that named this fog fall back to 0.
            out.mins = {FOG_GLOBAL_BOUNDS, FOG_GLOBAL_BOUNDS, FOG_GLOBAL_BOUNDS};
            out.maxs = {-FOG_GLOBAL_BOUNDS, -FOG_GLOBAL_BOUNDS, -FOG_GLOBAL_BOUNDS};
            for (int k = 0; k < s_worldData.numSurfaces; k++) {
                if (s_worldData.surfaces[k].fogIndex == i + 1) s_worldData.surfaces[k].fogIndex = 0;
            }
            continue;
        }
        out.fogParms.color[0] = shader->fogParms.color[0];
        out.fogParms.color[1] = shader->fogParms.color[1];
        out.fogParms.color[2] = shader->fogParms.color[2];
        out.fogParms.depthForOpaque = shader->fogParms.depthForOpaque;
        for (int c = 0; c < 3; c++) out.color[c] = shader->fogParms.color[c];
        out.color[3] = 1.0f;
        // A distance equal to depthForOpaque scales to 0.125: for 512 the factor is about
        // 0.000244. Depths below 1 count as 1, which caps the factor at 0.125.
        out.tcScale = 0.125f / std::max(shader->fogParms.depthForOpaque, 1.0f);
        // If several records cover the whole map, the last one with fogParms wins.
        if (in.brushNum == -1) {
            s_worldData.globalFog = i + 1;
            for (int c = 0; c < 3; c++) s_worldData.globalFogParms[c] = shader->fogParms.color[c];
            s_worldData.globalFogParms[3] = shader->fogParms.depthForOpaque;
        }

        int visible = in.visibleSide;
        // Checked before sideDistance is called, so a negative or too large visible side only
        // means a fog without a surface and does not stop the load.
        if (in.brushNum != -1 && visible >= 0 && static_cast<int64_t>(firstSide) + visible < numSides) {
            const Plane* plane = sideDistance(firstSide + visible);
            out.hasSurface = true;
            // Negating normal and distance keeps the same plane but turns it to face into the fog.
            // A top side with normal +z at 96 becomes (0, 0, -1, -96), and a point at z = 50 is
            // then 46 in front of it.
            out.surface[0] = -plane->normal.x;
            out.surface[1] = -plane->normal.y;
            out.surface[2] = -plane->normal.z;
            out.surface[3] = -plane->distance;
        } else {
            out.hasSurface = false;
        }
    }
    Log::defaultLogger.Debug("%i fog volumes loaded", s_worldData.numFogs);
}

// The fog records the passes read.
void PublishFogs() {
    renderState.fogs.assign(static_cast<size_t>(std::max(s_worldData.numFogs, 1)), fog_t{});
    for (int i = 1; i < s_worldData.numFogs; i++) {
        const worldFog_t& in = s_worldData.fogs[i];
        fog_t& out = renderState.fogs[i];
        out.originalBrushNumber = in.originalBrushNumber;
        out.bounds = {in.mins, in.maxs};
        std::memcpy(out.color, in.color, sizeof(out.color));
        out.tcScale = in.tcScale;
        out.hasSurface = in.hasSurface;
        out.surface.normal = {in.surface[0], in.surface[1], in.surface[2]};
        out.surface.distance = in.surface[3];
        R_SetPlaneType(out.surface);
    }
}

void LoadVisibility(const bspFile_t& file) {
    Log::defaultLogger.Debug("...loading visibility");
    // A row of all ones stands in where a leaf has no row of its own. It has at least one byte per
    // cluster, rounded up to 64, where one bit would do: 100 clusters give 128 bytes. It is built
    // before the lump is examined, so it exists on the early returns as well.
    int novisBytes = (s_worldData.numClusters + 63) & ~63;
    s_worldData.novis = R_HunkArray<uint8_t>(std::max(novisBytes, 64));
    std::memset(s_worldData.novis, 0xff, std::max(novisBytes, 64));

    const mapLump_t& lump = file.lumps[LUMP_VISIBILITY];
    // The early returns leave vis and vis2 null, and PointsVisible then treats every pair of
    // points as visible.
    if (lump.length == 0) return;
    std::optional<BSP::VisHeader> vis = BSP::ReadVisHeader(lump);
    if (!vis) {
        Log::defaultLogger.Warn("LoadMap: %s has a visibility lump of %d bytes, drawing without vis", file.name, static_cast<int>(lump.length));
        return;
    }
    int64_t clusters = vis->numClusters, rowBytes = vis->clusterBytes;
    // A row needs one bit per cluster, rounded up to whole bytes: 100 clusters need at least 13.
    // Longer rows are accepted, and clusterBytes is the stride used from here on.
    if (clusters <= 0 || rowBytes < (clusters + 7) / 8 || !vis->RowsFit()) {
        Log::defaultLogger.Warn("LoadMap: %s has a visibility header of %d clusters x %d bytes that its lump does not hold, drawing without vis",
                      file.name, vis->numClusters, vis->clusterBytes);
        return;
    }
    // Leaves may name clusters beyond the header's count; those are "no cluster" from here on.
    s_worldData.numClusters = static_cast<int>(clusters);
    s_worldData.clusterBytes = static_cast<int>(rowBytes);
    size_t rows = static_cast<size_t>(clusters * rowBytes);
    const uint8_t* source = vis->rows;
    // External rows replace the lump's but must have the layout its header gives, since the header
    // still sets the cluster count and the stride. They are used through the caller's pointer
    // without a copy, so they must stay valid as long as the world does.
    if (renderState.externalVisData) {
        s_worldData.vis = renderState.externalVisData;
    } else {
        uint8_t* copy = R_HunkArray<uint8_t>(rows);
        std::memcpy(copy, source, rows);
        s_worldData.vis = copy;
    }
    // The visible-from-visible rows: a boolean matrix product, done on padded 64-bit words because
    // large maps hold thousands of clusters.
    size_t words = static_cast<size_t>((rowBytes + 7) / 8);
    std::vector<uint64_t> padded(static_cast<size_t>(clusters) * words, 0);
    for (int64_t c = 0; c < clusters; c++) {
        std::memcpy(&padded[static_cast<size_t>(c) * words], s_worldData.vis + c * rowBytes, static_cast<size_t>(rowBytes));
    }
    // Starting from a copy keeps each cluster's direct visibility. The loop reads only padded and
    // writes only merged: reading rows that were already merged would let visibility spread
    // further than one extra step, depending on cluster order.
    std::vector<uint64_t> merged(padded);
    for (int64_t a = 0; a < clusters; a++) {
        const uint64_t* rowA = &padded[static_cast<size_t>(a) * words];
        uint64_t* destA = &merged[static_cast<size_t>(a) * words];
        for (size_t w = 0; w < words; w++) {
            // Visits the set bits from lowest to highest; bits & (bits - 1) clears the one just
            // handled. In word 1, the value 10 (binary 1010) stands for clusters 65 and 67.
            for (uint64_t bits = rowA[w]; bits; bits &= bits - 1) {
                size_t b = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                // Spare bits at the end of a row may be set and name no cluster. Bits come in
                // ascending order, so the rest of the word is out of range too.
                if (b >= static_cast<size_t>(clusters)) break;
                const uint64_t* rowB = &padded[b * words];
                for (size_t k = 0; k < words; k++) destA[k] |= rowB[k];
            }
        }
    }
    // Stored with the same stride as vis, so ClusterRow can index either table.
    uint8_t* vis2 = R_HunkArray<uint8_t>(rows);
    for (int64_t c = 0; c < clusters; c++) {
        std::memcpy(vis2 + c * rowBytes, &merged[static_cast<size_t>(c) * words], static_cast<size_t>(rowBytes));
    }
    s_worldData.vis2 = vis2;
}

// On failure some of out may already be written, so callers parse into a local array and copy it
// only on success.
bool ParseFloats(const char* text, float out[3]) {
    return std::sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]) == 3;
}

// Keeps the entity text for RE_GetEntityToken and applies the worldspawn keys, which are read from
// the first entity only. It runs before the other loaders so that the grid size and the lighting
// flags are set by the time lightmaps and light grid are loaded. An empty override falls back to
// the lump.
void LoadEntities(const mapLump_t& lump, const std::string& overrideText) {
    Log::defaultLogger.Debug("...loading entities");
    for (int i = 0; i < 3; i++) s_worldData.lightGridSize[i] = DEFAULT_GRID_SIZE[i];

    std::string text = overrideText.empty() ? std::string(reinterpret_cast<const char*>(lump.data), lump.length) : overrideText;
    // Cuts the text at its first zero byte, so the copied length and the string functions agree on
    // where it ends.
    text.resize(std::strlen(text.c_str()));
    s_worldData.entityString = R_HunkArray<char>(text.size() + 1);
    std::memcpy(s_worldData.entityString, text.c_str(), text.size() + 1);
    s_worldData.entityParsePoint = s_worldData.entityString;

    float forceAmbient = r_forceAmbient->floatValue;
    // A local cursor is used here, so entityParsePoint stays at the start and RE_GetEntityToken
    // still delivers worldspawn.
    const char* cursor = s_worldData.entityString;
    char key[ENTITY_KEY_CHARS], value[ENTITY_KEY_CHARS];
    while (true) {
        Br_strncpyz(key, COM_ParseExt(&cursor, true), sizeof(key));
        if (!key[0]) {
            Log::defaultLogger.Warn("unexpected end of entities string while parsing worldspawn");
            break;
        }
        if (!std::strcmp(key, "{")) continue;
        if (!std::strcmp(key, "}")) break;
        Br_strncpyz(value, COM_ParseExt(&cursor, false), sizeof(value));
        if (!value[0]) continue;

        if (!std::strncmp(key, "vertexremapshader", 17)) {
            if (!std::strchr(value, ';')) {
                Log::defaultLogger.Warn("no semi colon in vertexshaderremap '%s'", value);
                break;
            }
            continue;
        }
        // Only the first 11 characters are compared, so numbered keys such as "remapshader2" match
        // as well. The value is split in place at its semicolon into the old and the new shader
        // name.
        if (!std::strncmp(key, "remapshader", 11)) {
            char* semicolon = std::strchr(value, ';');
            if (!semicolon) {
                Log::defaultLogger.Warn("no semi colon in shaderremap '%s'", value);
                break;
            }
            *semicolon = '\0';
            R_RemapShader(value, semicolon + 1, "0");
            continue;
        }
        if (!Br_stricmp(key, "gridsize")) {
            // The test is written as !(size > 0) so that NaN fails it too. An infinite size passes
            // that comparison and is caught by the sum. A rejected value leaves the defaults set
            // above.
            float size[3];
            // A size of 0 or below would give infinite cell counts.
            if (!ParseFloats(value, size) || !(size[0] > 0 && size[1] > 0 && size[2] > 0) ||
                !std::isfinite(size[0] + size[1] + size[2])) {
                Log::defaultLogger.Warn("LoadMap: gridsize '%s' is not three positive numbers, using 64 64 128", value);
                continue;
            }
            for (int i = 0; i < 3; i++) s_worldData.lightGridSize[i] = size[i];
            continue;
        }
        if (!Br_stricmp(key, "_color") || !Br_stricmp(key, "ambientColor")) {
            // A positive r_forceAmbient overrides the map: RE_LoadWorldMap has already stored it
            // in ambientLight, and the key is then ignored.
            if (forceAmbient <= 0) {
                float color[3];
                if (ParseFloats(value, color)) {
                    float scale = r_ambientScale->floatValue;
                    renderState.ambientLight = Vec3f{color[0], color[1], color[2]} * scale;
                }
            }
            continue;
        }
        if ((!Br_stricmp(key, "deluxeMapping") && !std::strcmp(value, "1")) ||
            (!Br_stricmp(key, "_brume3map2_cmdline") && std::strstr(value, "-deluxe"))) {
            Log::defaultLogger.Debug("map features directional light mapping");
            renderState.worldDeluxeMapping = r_deluxeMapping->floatValue != 0;
            continue;
        }
        if (!Br_stricmp(key, "mapOverBrightBits")) {
            // "7" becomes 3, "-1" becomes 0 and "1.9" is cut to 1. NaN passes through the clamp,
            // so it is caught before the conversion to int, which is undefined for it.
            float bits = std::clamp(static_cast<float>(std::atof(value)), 0.0f, 3.0f);
            assetGlobals.mapOverBrightBits = std::isnan(bits) ? 0 : static_cast<int>(bits);
            continue;
        }
        if (!Br_stricmp(key, "forceLegacyOverBrightClamping") && !std::strcmp(value, "1")) {
            assetGlobals.legacyOverBrightClamping = true;
            continue;
        }
        if (!Br_stricmp(key, "hdrRGBE") && !std::strcmp(value, "1")) {
            Log::defaultLogger.Debug("map features HDR light mapping");
            renderState.worldHDR_RGBE = true;
            continue;
        }
        // A wrong class name is only reported; the keys of this first entity are still applied.
        if (!Br_stricmp(key, "classname") && std::strcmp(value, "worldspawn")) {
            Log::defaultLogger.Warn("expected worldspawn found '%s'", value);
        }
    }
}

// Looks for a text file beside the map: "maps/foo.bsp" gives "maps/foo.ent". A dot counts as an
// extension only after the last slash, so a dot in a directory name is left alone.
std::string ReadEntityOverride(const char* mapName) {
    std::string path = mapName;
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    path += ".ent";
    std::error_code err;
    std::string text = FS::PakPath::ReadFile(path, err);
    if (!err) return text;
    // This one error means there is no override, and the empty result makes LoadEntities use the
    // map's own text. Any other read error stops the load, so an override that exists but can't be
    // read is not silently ignored.
    if (err.category() == FS::filesystem_category() && err.value() == 2) return "";
    Sys::Drop("Could not read file '%s': %s", path, err.message());
}

// "maps/foo.bsp" becomes "foo".
void SetBaseName(const char* name) {
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    Br_strncpyz(s_worldData.baseName, base, sizeof(s_worldData.baseName));
    if (char* dot = std::strrchr(s_worldData.baseName, '.')) *dot = '\0';
}

void MarkCounters() {
    for (int i = 0; i < s_worldData.numSurfaces; i++) s_worldData.surfaces[i].viewCount = -1;
    for (int i = 0; i < s_worldData.numNodes; i++) {
        worldNode_t& node = s_worldData.nodes[i];
        node.visCounts[0] = -1;
        for (int j = 1; j < MAX_VIS_SLOTS; j++) node.visCounts[j] = 0;
    }
}

bool AnySkyShader() {
    for (int i = 0; i < s_worldData.numSurfaces; i++) {
        const shader_t* shader = s_worldData.surfaces[i].shader;
        if (shader && shader->isSky) return true;
    }
    return false;
}

// Gives null when there is no table, when the leaf has no cluster, and when its cluster lies
// beyond the header's count. The caller must handle null.
const uint8_t* ClusterRow(const worldNode_t* leaf, const uint8_t* rows) {
    if (!rows || leaf->cluster < 0 || leaf->cluster >= s_worldData.numClusters) return nullptr;
    return rows + static_cast<size_t>(leaf->cluster) * s_worldData.clusterBytes;
}

// A point outside every cluster sees nothing and is seen by nothing.
bool PointsVisible(const float p1[3], const float p2[3], const uint8_t* rows) {
    const worldNode_t* leaf1 = R_PointInLeaf({p1[0], p1[1], p1[2]});
    const worldNode_t* leaf2 = R_PointInLeaf({p2[0], p2[1], p2[2]});
    world_t* world = renderState.world;
    // Without visibility data the answer is true, whatever clusters the points are in.
    if (!world->vis) return true;
    int cluster2 = leaf2->cluster;
    if (cluster2 < 0 || cluster2 >= world->numClusters) return false;
    const uint8_t* row = ClusterRow(leaf1, rows);
    // When p1 has no row, the all-ones novis row is used, so p2 having a valid cluster decides the
    // result.
    if (!row) row = world->novis;
    // Eight clusters share a byte, lowest bit first: cluster 13 is bit 5 of byte 1.
    return (row[cluster2 >> 3] & (1 << (cluster2 & 7))) != 0;
}

} // namespace

// Both derived fields depend on the normal alone, so this has to be called again whenever a
// plane's normal is set or changed.
void R_SetPlaneType(Plane& plane) {
    plane.type = PlaneTypeForNormal(plane.normal);
    PlaneSetSignbits(plane);
}

namespace {
int s_hunkBytes;
}

int R_HunkCount() { return s_hunkBytes; }
void R_HunkResetCount() { s_hunkBytes = 0; }
void* R_HunkBytes(size_t bytes) {
    // The count stops at INT32_MAX instead of overflowing. It is only a tally, which
    // RE_LoadWorldMap resets at the start and stores as the world's dataSize.
    s_hunkBytes += static_cast<int>(std::min<size_t>(bytes, INT32_MAX - s_hunkBytes));
    return Hunk_Alloc(static_cast<int>(bytes), 0);
}

// Turns the raw bytes into a table of lumps, each checked to lie inside the file, or drops the
// load. An error other than a short file is reported as a wrong version.
bspFile_t R_CheckMapHeader(const char* name, const std::string& bytes) {
    bspFile_t file;
    file.name = name;
    BSP::File image;
    std::optional<BSP::Error> error = image.Open(bytes);
    const dheader_t& header = image.Header();
    if (error == BSP::Error::SHORT_FILE) {
        Sys::Drop("RE_LoadWorldMap: %s is too short for a BSP header (%d bytes)", name, static_cast<int>(bytes.size()));
    }
    if (error) {
        Sys::Drop("RE_LoadWorldMap: %s has wrong version number (%i should be %i for Tarnwick or %i for Brume3)", name,
                  header.version, BSP_VERSION_TARNWICK, BSP_VERSION_BRUME3);
    }
    for (int i = 0; i < HEADER_LUMPS; i++) {
        std::optional<mapLump_t> lump = image.Lump(i);
        if (!lump) {
            Sys::Drop("RE_LoadWorldMap: %s has lump %d at %d + %d outside the file of %d bytes", name, i,
                      header.lumps[i].fileofs, header.lumps[i].filelen, static_cast<int>(bytes.size()));
        }
        file.lumps[i] = *lump;
    }
    return file;
}

// Returns the state to "no world", which RE_LoadWorldMap requires before it accepts another map.
// It also forgets the external visibility pointer, so RE_SetWorldVisData has to be called after
// this and before the load. Hunk memory is not freed here, only the pointers to it are dropped.
void R_ClearWorld() {
    renderState.worldMapLoaded = false;
    renderState.worldLoaded = false;
    renderState.worldLightMapping = false;
    renderState.worldDeluxeMapping = false;
    renderState.worldHDR_RGBE = false;
    renderState.world = nullptr;
    renderState.externalVisData = nullptr;
    renderState.lightmaps.clear();
    renderState.deluxemaps.clear();
    renderState.lightGrid1Image = nullptr;
    renderState.lightGrid2Image = nullptr;
    renderState.skyboxSurface = nullptr;
    renderState.fogs.clear();
    renderState.worldLight = renderState.modelLight = 0;
    renderState.worldDeluxe = renderState.modelDeluxe = 0;
    renderState.mapLightFactor = renderState.mapInverseLightFactor = 1.0f;
    s_worldData = {};
}

// The order of the loaders matters. Nodes and fogs check against the planes; mark surfaces,
// submodels and fogs use the surfaces; leaves check against the mark surfaces; and visibility
// starts from the cluster count the leaves give.
void RE_LoadWorldMap(const char* name) {
    if (renderState.worldMapLoaded) Sys::Drop("ERROR: attempted to redundantly load world map");
    Log::defaultLogger.Debug("----- RE_LoadWorldMap( %s ) -----", name);

    Vec3f sun{0.45f, 0.3f, 0.9f};
    Vec3Normalize(sun);
    renderState.sunDirection = sun;
    float ambient = r_forceAmbient->floatValue;
    renderState.ambientLight = {ambient, ambient, ambient};
    // Set before the file is read, so after a load that drops, R_ClearWorld has to run before the
    // next attempt.
    renderState.worldMapLoaded = true;

    std::error_code err;
    std::string bytes = FS::PakPath::ReadFile(name, err);
    if (err) Sys::Drop("RE_LoadWorldMap: %s not found", name);

    renderState.worldDeluxeMapping = false;
    renderState.worldHDR_RGBE = false;
    renderState.world = nullptr;
    s_worldData = {};
    Br_strncpyz(s_worldData.name, name, sizeof(s_worldData.name));
    SetBaseName(name);
    R_HunkResetCount();

    bspFile_t file = R_CheckMapHeader(s_worldData.name, bytes);
    LoadEntities(file.lumps[LUMP_ENTITIES], ReadEntityOverride(name));
    LoadShaders(file);
    R_LoadLightmaps(file);
    LoadPlanes(file);
    R_LoadSurfaces(file);
    LoadMarkSurfaces(file);
    LoadNodesAndLeaves(file);
    LoadSubmodels(file);
    LoadFogs(file);
    LoadVisibility(file);
    R_LoadLightGrid(file);
    // The lumps are all read: the file goes before the light grid's textures and the world's vertex
    // buffer are made, where the load's memory peaks.
    file = {};
    // Swapping with an empty string gives the memory back, whereas clear() may keep the capacity.
    std::string().swap(bytes);
    R_CreateLightGridImages();
    R_CreateWorldVBO();
    MarkCounters();
    if (AnySkyShader()) R_CreateSkyboxSurface();

    R_ResetVisCache();
    s_worldData.dataSize = R_HunkCount();
    // Published only after the data is complete: until here R_WorldLoaded reports false and
    // R_PointInLeaf refuses to run.
    renderState.world = &s_worldData;
    PublishFogs();
    R_SetLightModes();
    renderState.worldLoaded = true;
    worldUpload->WorldPrograms(shaderRegistry.maxSurfaceCommands);
}

// Only stores the pointer. LoadVisibility picks it up, so a call after the load does not change
// the current world.
void RE_SetWorldVisData(const unsigned char* vis) { renderState.externalVisData = vis; }

bool R_WorldLoaded() { return renderState.world != nullptr; }

// Hands out the entity text one token per call, continuing where the last call stopped. At the end
// the buffer is empty, the result is false and the position goes back to the start, so the next
// call begins again.
bool RE_GetEntityToken(char* buffer, int size) {
    world_t* world = renderState.world;
    if (!world || !world->entityString || size < 1) return false;
    const char* token = COM_ParseExt(&world->entityParsePoint, true);
    Br_strncpyz(buffer, token, size);
    if (!token[0]) {
        world->entityParsePoint = world->entityString;
        return false;
    }
    return true;
}

worldNode_t* R_PointInLeaf(Vec3f point) {
    world_t* world = renderState.world;
    if (!world) Sys::Drop("R_PointInLeaf: bad model");
    worldNode_t* node = world->nodes;
    // The loader made every child a later node, so this walk ends.
    while (node->contents == -1) {
        float d = DotProduct(point, node->plane->normal) - node->plane->distance;
        // A point exactly on the plane goes to children[1]. For the plane x = 64 facing +x, x = 65
        // takes children[0] and x = 64 takes children[1].
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return node;
}

bool R_inPVS(const float p1[3], const float p2[3]) {
    if (!renderState.world) Sys::Drop("R_PointInLeaf: bad model");
    return PointsVisible(p1, p2, renderState.world->vis);
}

// Uses the merged table, which reaches one step further than R_inPVS: if A sees B and B sees C, A
// and C pass here even when A does not see C directly.
bool R_inPVVS(const float p1[3], const float p2[3]) {
    if (!renderState.world) Sys::Drop("R_PointInLeaf: bad model");
    return PointsVisible(p1, p2, renderState.world->vis2);
}
