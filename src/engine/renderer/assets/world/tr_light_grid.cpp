// The light grid: the lump's points turned into two 3D textures (mean colour with the ambient share,
// and the light direction), its holes filled from lit neighbours, and the lookup at a point.
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/assets/world/tr_hunk.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// One point's light in floating point, with colours on a scale where 1 is byte 255; the textures
// hold it packed by Encode.
struct GridLight {
    Vec3f ambient, directed, direction;
};

// Packs a light into eight bytes: the mean of both colours, the ambient share of their summed
// lengths, and the direction. Ambient 0.2 and directed 0.6 grey give colour 102 and share 64. Only
// the mean colour is kept, so both parts share one hue when read back.
void Encode(const GridLight& light, uint8_t* texel1, uint8_t* texel2) {
    for (int c = 0; c < 3; c++) {
        float mean = std::rint((light.ambient[c] + light.directed[c]) * 127.5f);
        texel1[c] = static_cast<uint8_t>(std::clamp(mean, 0.0f, 255.0f));
    }
    float a = std::sqrt(DotProduct(light.ambient, light.ambient));
    float d = std::sqrt(DotProduct(light.directed, light.directed));
    // A black point has no share to compute; the test avoids dividing zero by zero.
    texel1[3] = a + d > 0 ? static_cast<uint8_t>(std::clamp(std::rint(a / (a + d) * 255.0f), 0.0f, 255.0f)) : 0;
    for (int c = 0; c < 3; c++) {
        // Maps -1, 0 and 1 to bytes 1, 128 and 255.
        int v = 128 + static_cast<int>(std::rint(127.0f * std::clamp(light.direction[c], -1.0f, 1.0f)));
        texel2[c] = static_cast<uint8_t>(v & 0xff);
    }
    texel2[3] = 0;
}

// A hole is a point whose packed colour is black, which includes light too faint to round up to 1.
bool Empty(const uint8_t* texel1) { return texel1[0] == 0 && texel1[1] == 0 && texel1[2] == 0; }

// The weighted sum of one encoded point into the light and the total weight.
void Accumulate(const uint8_t* texel1, const uint8_t* texel2, float w, GridLight& sum, float& total) {
    // The colour is a mean of two parts, so the share is doubled: share 64 gives 0.502, and colour
    // 102 then reads back as about 0.2 ambient and 0.6 directed.
    float a = texel1[3] * 2.0f / 255.0f;
    for (int c = 0; c < 3; c++) {
        sum.ambient[c] += w * a * texel1[c] / 255.0f;
        sum.directed[c] += w * (2.0f - a) * texel1[c] / 255.0f;
        // Byte 0 would give slightly less than -1, hence the limit.
        sum.direction[c] += w * std::max((texel2[c] - 128) / 127.0f, -1.0f);
    }
    total += w;
}

void CreateGridImages(const uint8_t* data1, const uint8_t* data2, const int bounds[3], int filter) {
    // The render thread must be idle before the images in renderState are replaced.
    R_SyncRenderThread();
    ImageParams params;
    params.bits = 0x40001;
    params.filterType = filter;
    params.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
    renderState.lightGrid1Image = R_Create3DImage("<lightGrid1>", data1, bounds[0], bounds[1], bounds[2], params);
    renderState.lightGrid2Image = R_Create3DImage("<lightGrid2>", data2, bounds[0], bounds[1], bounds[2], params);
}

// What Accumulate adds for one encoded point at weight 1: the ambient and directed parts by (ambient
// share byte, colour byte), the direction part by its byte. The hole filler's weights are powers of
// two, so weight times an entry is exactly Accumulate's term, and the divisions go out of its loop.
struct DecodedTexels {
    std::vector<float> ambient, directed;
    float direction[256];
    DecodedTexels() : ambient(256 * 256), directed(256 * 256) {
        for (int share = 0; share < 256; share++) {
            float a = static_cast<float>(share) * 2.0f / 255.0f;
            for (int colour = 0; colour < 256; colour++) {
                // Evaluated in the same order as in the free Accumulate, so the rounding agrees
                // too. Share 64 with colour 102 sits at entry 16486.
                ambient[share * 256 + colour] = a * static_cast<float>(colour) / 255.0f;
                directed[share * 256 + colour] = (2.0f - a) * static_cast<float>(colour) / 255.0f;
            }
        }
        for (int v = 0; v < 256; v++) direction[v] = std::max(static_cast<float>(v - 128) / 127.0f, -1.0f);
    }
    // Does the work of the free Accumulate by lookup; the share byte picks one row of 256 entries
    // for all three channels.
    void Accumulate(const uint8_t* texel1, const uint8_t* texel2, float w, GridLight& sum, float& total) const {
        const float* ambientRow = &ambient[texel1[3] * 256];
        const float* directedRow = &directed[texel1[3] * 256];
        for (int c = 0; c < 3; c++) {
            sum.ambient[c] += w * ambientRow[texel1[c]];
            sum.directed[c] += w * directedRow[texel1[c]];
            sum.direction[c] += w * direction[texel2[c]];
        }
        total += w;
    }
};

// Gives each black point the weighted mean of its lit neighbours, in place. A filled point counts
// as lit for the points after it, so light spreads along the scan and the result depends on the
// loop order.
void FillHoles(uint8_t* data1, uint8_t* data2, const int bounds[3]) {
    // Per axis, multiplied over three axes: a neighbour across a face weighs 1/16, across an edge
    // 1/32 and across a corner 1/64.
    static const float weights[3] = {0.25f, 0.5f, 0.25f};
    const DecodedTexels decoded;
    // x runs fastest, then y, then z, the order of the lump's points. The cast comes first so the
    // products are not computed as int.
    auto index = [&](int x, int y, int z) { return (static_cast<size_t>(z) * bounds[1] + y) * bounds[0] + x; };
    for (int z = 0; z < bounds[2]; z++) {
        for (int y = 0; y < bounds[1]; y++) {
            for (int x = 0; x < bounds[0]; x++) {
                size_t p = index(x, y, z);
                if (!Empty(data1 + 4 * p)) continue;
                GridLight sum;
                float total = 0;
                // Only the neighbours inside the grid.
                for (int dz = z > 0 ? -1 : 0; dz <= (z + 1 < bounds[2] ? 1 : 0); dz++) {
                    for (int dy = y > 0 ? -1 : 0; dy <= (y + 1 < bounds[1] ? 1 : 0); dy++) {
                        for (int dx = x > 0 ? -1 : 0; dx <= (x + 1 < bounds[0] ? 1 : 0); dx++) {
                            size_t n = index(x + dx, y + dy, z + dz);
                            // This also passes over the point itself, which is black by the test
                            // above.
                            if (Empty(data1 + 4 * n)) continue;
                            decoded.Accumulate(data1 + 4 * n, data2 + 4 * n, weights[dx + 1] * weights[dy + 1] * weights[dz + 1], sum,
                                               total);
                        }
                    }
                }
                // With no lit neighbour the point stays black, and the division below is avoided.
                if (total <= 0) continue;
                // Dividing by the weights found keeps full brightness: a single neighbour across a
                // face has total 1/16 and is scaled back by 16.
                GridLight mean{sum.ambient * (1 / total), sum.directed * (1 / total), sum.direction * (1 / total)};
                Encode(mean, data1 + 4 * p, data2 + 4 * p);
            }
        }
    }
}

void UseDefaultGrid() {
    R_CreateDefaultLightGrid();
}

} // namespace

// Sets up a grid of one point for maps without usable light data. It writes all the origin, size
// and scale fields, so R_LoadLightGrid may call it after filling some of them.
void R_CreateDefaultLightGrid() {
    world_t& w = s_worldData;
    for (int i = 0; i < 3; i++) {
        w.lightGridBounds[i] = 1;
        w.lightGridOrigin[i] = 0;
        w.lightGridSize[i] = 100000;
        w.lightGridInverseSize[i] = 0.00001f;
        w.lightGridGLOrigin[i] = -50000;
        w.lightGridGLScale[i] = 0.00001f;
    }
    w.numLightGridPoints = 1;
    // One block of 8 bytes; the second texture's texel is its second half, as in the loaded grid.
    w.lightGridData1 = R_HunkArray<uint8_t>(8);
    w.lightGridData2 = w.lightGridData1 + 4;
    const uint8_t texel1[4] = {64, 64, 64, 128}, texel2[4] = {0, 0, 127, 0};
    std::memcpy(w.lightGridData1, texel1, 4);
    std::memcpy(w.lightGridData2, texel2, 4);
    // The images are made at once here, which is why R_CreateLightGridImages leaves an existing
    // image alone.
    CreateGridImages(w.lightGridData1, w.lightGridData2, w.lightGridBounds, FT_DEFAULT);
}

// Derives the grid's layout from the world model's bounds, packs the lump's points and fills the
// holes. The submodels and lightGridSize must be set before the call. The images of a loaded grid
// are left to R_CreateLightGridImages.
void R_LoadLightGrid(const bspFile_t& file) {
    world_t& w = s_worldData;
    if (r_precomputedLighting->floatValue == 0 || w.numSubmodels == 0) {
        UseDefaultGrid();
        return;
    }
    Log::defaultLogger.Debug("...loading light grid");
    const worldSubmodel_t& world = w.submodels[0];
    int64_t numPoints = 1;
    for (int i = 0; i < 3; i++) {
        double size = w.lightGridSize[i];
        w.lightGridInverseSize[i] = static_cast<float>(1.0 / size);
        // Points lie on multiples of the cell size inside the world. With size 64 and bounds -100
        // to 200, origin is -64 and the last point 192.
        double origin = size * std::ceil(world.mins[i] / size);
        double maxs = size * std::floor(world.maxs[i] / size);
        // The example gives (192 + 64) / 64 + 1 = 5 points. A size of zero ends as NaN here and
        // fails the range test below.
        double bounds = (maxs - origin) / size + 1;
        // Beyond what a 3D texture can hold (or for broken bounds) the default grid serves.
        if (!(bounds >= 1 && bounds <= MAX_3D_TEXTURE_SIZE)) {
            Log::defaultLogger.Warn("LoadMap: %s has a light grid of %g points along axis %d, default light grid used", file.name, bounds, i);
            UseDefaultGrid();
            return;
        }
        w.lightGridOrigin[i] = static_cast<float>(origin);
        w.lightGridBounds[i] = static_cast<int>(bounds);
        // Half a cell back, so that points fall on texel centres: the example gives -96 and a
        // scale of 1/320, which puts the point at -64 at 0.1, the middle of the first of five
        // texels.
        w.lightGridGLOrigin[i] = static_cast<float>(origin - 0.5 * size);
        w.lightGridGLScale[i] = static_cast<float>(1.0 / (size * w.lightGridBounds[i]));
        numPoints *= w.lightGridBounds[i];
    }
    Log::defaultLogger.Debug("grid size (%i %i %i)", static_cast<int>(w.lightGridSize[0]), static_cast<int>(w.lightGridSize[1]),
                   static_cast<int>(w.lightGridSize[2]));
    Log::defaultLogger.Debug("grid bounds (%i %i %i)", w.lightGridBounds[0], w.lightGridBounds[1], w.lightGridBounds[2]);
    const mapLump_t& lump = file.lumps[LUMP_LIGHTGRID];
    // The length must match exactly, since the lump carries no dimensions to check the computed
    // ones against. A missing lump ends here too.
    if (numPoints * LIGHTGRID_POINT_BYTES != static_cast<int64_t>(lump.length)) {
        Log::defaultLogger.Warn("light grid mismatch, default light grid used");
        UseDefaultGrid();
        return;
    }
    w.numLightGridPoints = static_cast<int>(numPoints);
    // Four bytes per point for each texture, the second texture's data following the first's in
    // one block.
    w.lightGridData1 = R_HunkArray<uint8_t>(static_cast<size_t>(numPoints) * 8);
    w.lightGridData2 = w.lightGridData1 + 4 * numPoints;
    // The angles are bytes: their sines and cosines come from tables.
    constexpr float ANGLE = 360.0f / 255.0f;
    float sines[256], cosines[256];
    for (int i = 0; i < 256; i++) {
        float angle = DegreesToRadians(static_cast<float>(i) * ANGLE);
        sines[i] = std::sin(angle);
        cosines[i] = std::cos(angle);
    }
    for (int64_t p = 0; p < numPoints; p++) {
        const uint8_t* in = lump.data + LIGHTGRID_POINT_BYTES * p;
        // Runs of equal points (the empty space around a map above all) encode alike.
        if (p > 0 && std::memcmp(in, in - LIGHTGRID_POINT_BYTES, LIGHTGRID_POINT_BYTES) == 0) {
            // The previous point's packed bytes still stand as encoded, because FillHoles runs
            // only after this loop.
            std::memcpy(w.lightGridData1 + 4 * p, w.lightGridData1 + 4 * (p - 1), 4);
            std::memcpy(w.lightGridData2 + 4 * p, w.lightGridData2 + 4 * (p - 1), 4);
            continue;
        }
        // Copies, because the colour shift works in place and the lump's bytes are compared again
        // for the next point.
        uint8_t ambient[3] = {in[0], in[1], in[2]}, directed[3] = {in[3], in[4], in[5]};
        if (assetGlobals.legacyOverBrightClamping) {
            R_ShiftLightmapColor(ambient);
            R_ShiftLightmapColor(directed);
        }
        const uint8_t lng = in[6], lat = in[7];
        GridLight light;
        for (int c = 0; c < 3; c++) {
            light.ambient[c] = ambient[c] / 255.0f;
            light.directed[c] = directed[c] / 255.0f;
        }
        // lng is the angle away from +z and lat the heading around it, so lng = 0 gives (0, 0, 1)
        // whatever lat is.
        light.direction = {cosines[lat] * sines[lng], sines[lat] * sines[lng], cosines[lng]};
        Encode(light, w.lightGridData1 + 4 * p, w.lightGridData2 + 4 * p);
    }
    // Must wait until all points are packed, since it reads neighbours on both sides.
    FillHoles(w.lightGridData1, w.lightGridData2, w.lightGridBounds);
    Log::defaultLogger.Debug("%i light grid points created", w.numLightGridPoints);
}

// Makes the images of a loaded grid, and does nothing when there is no data or the default grid
// has made its own.
void R_CreateLightGridImages() {
    const world_t& w = s_worldData;
    if (renderState.lightGrid1Image || !w.lightGridData1) return;
    CreateGridImages(w.lightGridData1, w.lightGridData2, w.lightGridBounds, FT_LINEAR);
}

// Blends the eight grid points around a position. Returns 0 and leaves the outputs untouched when
// there is no grid, otherwise 1.
int R_LightForPoint(float point[3], float ambient[3], float directed[3], float direction[3]) {
    const world_t* w = renderState.world;
    if (!w || !w->lightGridData1) return 0;
    int index[3][2];
    float weight[3][2];
    for (int i = 0; i < 3; i++) {
        // The position in cells: with origin -64 and size 64, a coordinate of 16 gives 1.25, so
        // points 1 and 2 weigh 0.75 and 0.25.
        float v = (point[i] - w->lightGridOrigin[i]) * w->lightGridInverseSize[i];
        float pos = std::floor(v);
        float f = v - pos;
        int count = w->lightGridBounds[i];
        // NaN positions compare false everywhere and end on point 0.
        if (!(pos >= 0)) {
            // Before the first point the light is that of the border; the second index gets weight
            // 0 but stays inside the grid.
            index[i][0] = index[i][1] = 0;
            weight[i][0] = 1;
            weight[i][1] = 0;
        } else if (pos >= float(count - 1)) {
            // From the last point on there is no higher neighbour to read. A grid of one point
            // ends in this case or the one above.
            index[i][0] = index[i][1] = count - 1;
            weight[i][0] = 1;
            weight[i][1] = 0;
        } else {
            index[i][0] = static_cast<int>(pos);
            index[i][1] = index[i][0] + 1;
            weight[i][0] = 1 - f;
            weight[i][1] = f;
        }
    }
    GridLight sum;
    float total = 0;
    // The bits of k choose the lower or upper point on x, y and z: k = 5 takes upper x, lower y
    // and upper z.
    for (int k = 0; k < 8; k++) {
        int x = index[0][k & 1], y = index[1][(k >> 1) & 1], z = index[2][(k >> 2) & 1];
        float wgt = weight[0][k & 1] * weight[1][(k >> 1) & 1] * weight[2][(k >> 2) & 1];
        if (wgt == 0) continue;
        size_t p = (static_cast<size_t>(z) * w->lightGridBounds[1] + y) * w->lightGridBounds[0] + x;
        const uint8_t* texel1 = w->lightGridData1 + 4 * p;
        // Points that are still black are left out rather than darkening the blend.
        if (Empty(texel1)) continue;
        Accumulate(texel1, w->lightGridData2 + 4 * p, wgt, sum, total);
    }
    // Makes up for the weight of left-out points: with only half the weight found, the sums are
    // doubled. Totals from 0.99 up count as complete, which tolerates rounding.
    if (total > 0 && total < 0.99f) {
        float inverse = 1 / total;
        sum.ambient = sum.ambient * inverse;
        sum.directed = sum.directed * inverse;
        sum.direction = sum.direction * inverse;
    }
    // The grid stores three direction components, so they are read back as they are.
    if (Vec3Normalize(sum.direction) == 0) sum.direction = {0, 0, 1};
    float floor = r_forceAmbient->floatValue;
    // Applies only if all three channels are below the minimum, so a strongly tinted light keeps
    // its colour. A position with no lit points gets the minimum as well when it is above zero.
    if (sum.ambient.x < floor && sum.ambient.y < floor && sum.ambient.z < floor) sum.ambient = {floor, floor, floor};
    for (int c = 0; c < 3; c++) {
        ambient[c] = sum.ambient[c];
        directed[c] = sum.directed[c];
        direction[c] = sum.direction[c];
    }
    return 1;
}
