// Static reflection probes: "buildcubemaps" places one probe per lit region of the world, renders
// the six faces around it into a cube image, and a spatial hash finds the probes nearest a point.
#include "renderer/frame/world/tr_cubemaps.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "common/Sprintf.h"
#include "renderer/frame/world/tr_world_view.h"
#include "renderer/frame/tess/tr_tess.h"

// Places reflection probes at the centres of world leaves, renders six views around each into a
// cube image and finds probes again by position. R_BuildCubeMaps empties the store, fills it
// through PlaceProbes, has RenderFace draw the faces and uploads their pixels. The probes live in
// one list that owns them and in hash buckets that point at the same objects, so both are filled
// and cleared together. Lookups hash a position to a single bucket and fall back to the white cube
// when it yields no image.
cubeProbes_t cubeProbes;

// A 90 degree field of view on a square picture covers exactly one side of a cube, so the six
// views meet edge to edge without gaps.
refdef_t R_CubeProbeFaceView(Vec3f origin, int face, int size) {
    // Forward, left and up of the six faces, in the order of the cube image's layers.
    static const Vec3f axes[6][3] = {
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    };
    refdef_t fd{};
    fd.width = fd.height = size;
    fd.fov_x = fd.fov_y = 90;
    R_SetVec3(fd.vieworg, origin);
    for (int a = 0; a < 3; a++) R_SetVec3(fd.viewaxis[a], axes[face][a]);
    fd.rdflags = RDF_NOCUBEMAP | RDF_NOBLOOM;
    return fd;
}

namespace {

constexpr float PROBE_SPACING_SQUARED = 256.0f * 256.0f;

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float DistanceSquared(Vec3f a, Vec3f b) {
    const Vec3f d = a - b;
    return DotProduct(d, d);
}

// Surfaces are told apart by the type number at the start of their data; mark indexes outside the
// table and empty entries are passed over.
bool LeafHasDrawnSurface(const world_t& w, const worldNode_t& leaf) {
    for (int i = 0; i < leaf.numMarkSurfaces; i++) {
        const int m = leaf.firstMarkSurface + i;
        if (m < 0 || m >= w.numMarkSurfaces || !w.viewSurfaces[m]) continue;
        const int kind = *w.viewSurfaces[m]->data;
        if (kind == SF_FACE || kind == SF_GRID || kind == SF_TRIANGLES || kind == SF_VBO_MESH) return true;
    }
    return false;
}

// Leaves come after the decision nodes in the node array, so the scan starts at numDecisionNodes.
// Neighbours are sought in the new probe's own bucket alone, so the 256-unit spacing holds within
// a bucket and not across cell borders.
void PlaceProbes(const world_t& w) {
    for (int n = w.numDecisionNodes; n < w.numNodes; n++) {
        const worldNode_t& leaf = w.nodes[n];
        if (leaf.area == -1 || !LeafHasDrawnSurface(w, leaf)) continue;
        const Vec3f origin = (leaf.mins + leaf.maxs) * 0.5f;
        std::vector<cubemapProbe_t*>& bucket = cubeProbes.hashTable[size_t(R_CubeProbeHash(origin))];
        bool near = false;
        for (const cubemapProbe_t* probe : bucket) near = near || DistanceSquared(probe->origin, origin) <= PROBE_SPACING_SQUARED;
        if (near) continue;
        auto* probe = new cubemapProbe_t{origin, nullptr};
        cubeProbes.probes.push_back(probe);
        bucket.push_back(probe);
    }
    // A world where no leaf qualified still gets one probe, at the origin.
    if (cubeProbes.probes.empty()) {
        auto* probe = new cubemapProbe_t{{0, 0, 0}, nullptr};
        cubeProbes.probes.push_back(probe);
        cubeProbes.hashTable[size_t(R_CubeProbeHash(probe->origin))].push_back(probe);
    }
}

// Renders one face from the probe into the buffer (size x size RGBA, rows from the bottom).
void RenderFace(const cubemapProbe_t& probe, int face, int size, std::vector<uint8_t>& pixels) {
    refdef_t fd = R_CubeProbeFaceView(probe.origin, face, size);
    fd.gradingWeights[3] = 1;

    std::fill(pixels.begin(), pixels.end(), uint8_t(255));
    // The back end reads the finished scene into the buffer; the flush below waits for it. A drop
    // on the way must not leave the back end pointing at the buffer.
    struct ReadBack {
        // Waiting first keeps the render thread from working on an earlier frame while its
        // read-back target changes.
        ReadBack(std::vector<uint8_t>& pixels, int size) {
            R_SyncRenderThread();
            tr.cubeProbeReadBack = pixels.data();
            tr.cubeProbeReadBackWidth = tr.cubeProbeReadBackHeight = size;
        }
        ~ReadBack() { tr.cubeProbeReadBack = nullptr; }
    };
    {
        ReadBack readBack(pixels, size);
        RE_BeginFrame();
        RE_ClearScene();
        RE_RenderScene(&fd);
        R_FlushRenderCommands();
    }
    RE_EndFrame(nullptr, nullptr);
    // Alpha carries the brightest channel for the reflection passes.
    for (size_t p = 0; p + 3 < pixels.size(); p += 4) pixels[p + 3] = std::max({pixels[p], pixels[p + 1], pixels[p + 2]});
}

} // namespace

// Rounds down to 256-unit cells, so that -10 falls in cell -1 and 10 in cell 0, then mixes the bit
// patterns of the three cell numbers. The arithmetic is unsigned, so overflow wraps by definition
// and the remainder cannot be negative.
int R_CubeProbeHash(Vec3f position) {
    const uint32_t x = FloatBits(std::floor(position.x / 256.0f));
    const uint32_t y = FloatBits(std::floor(position.y / 256.0f));
    const uint32_t z = FloatBits(std::floor(position.z / 256.0f));
    uint32_t h = (~(z << 11)) + ((~((x << 15) ^ (x >> 10)) + (y << 3)) ^ (y >> 6));
    h ^= z >> 16;
    return int(h % uint32_t(CUBE_HASH_SIZE));
}

// One pass keeps the two best distances. Met in the order 300, 100, 200, the first probe becomes
// nearest, the next takes its place and moves it to second, and the last then replaces it as
// second. A probe exactly as far away as the nearest is not taken as second.
void R_FindTwoNearestCubeMaps(const Vec3f* position, cubemapProbe_t** nearest, cubemapProbe_t** second) {
    GLimp_LogComment("--- R_FindTwoNearestCubeMaps ---\n");
    *nearest = *second = nullptr;
    // Before the first build there are no buckets to index; both results are already null here.
    if (cubeProbes.hashTable.empty() || !position) return;
    float best = 9999999.0f, next = 9999999.0f;
    for (cubemapProbe_t* probe : cubeProbes.hashTable[size_t(R_CubeProbeHash(*position))]) {
        const float d = std::sqrt(DistanceSquared(probe->origin, *position));
        if (d < best) {
            *second = *nearest;
            next = best;
            *nearest = probe;
            best = d;
        } else if (d > best && d < next) {
            *second = probe;
            next = d;
        }
    }
}

cubeProbeImages_t R_NearestCubeProbeImages(Vec3f position) {
    Image* white = builtinImages.whiteCubeImage;
    auto image = [white](const cubemapProbe_t* probe) { return probe && probe->cubemap ? probe->cubemap : white; };
    cubemapProbe_t *nearest, *second;
    R_FindTwoNearestCubeMaps(&position, &nearest, &second);
    if (nearest && second) {
        const float a = std::sqrt(DistanceSquared(position, nearest->origin));
        const float b = std::sqrt(DistanceSquared(position, second->origin));
        // The weight of the second image: 64 units from the nearest and 192 from the second give
        // 64 / 256 = 0.25, and standing on the nearest gives 0.
        const float interpolation = a + b > 0 ? a / (a + b) : 0.0f;
        if (R_LogFileEnabled()) {
            GLimp_LogComment(Str::Sprintf("cubeProbeNearestDistance = %f, cubeProbeSecondNearestDistance = %f, interpolation = %f\n",
                                          a, b, interpolation).c_str());
        }
        return {image(nearest), image(second), interpolation};
    }
    if (nearest || second) {
        GLimp_LogComment(nearest ? "cubeProbeSecondNearest == NULL\n" : "cubeProbeNearest == NULL\n");
        return {image(nearest ? nearest : second), white, 0.0f};
    }
    GLimp_LogComment("cubeProbeNearest && cubeProbeSecondNearest == NULL\n");
    return {white, white, 0.0f};
}

// Uses the nearest probe alone, without a blend. A probe that has no image yet leaves the white
// cube in place, so the unit gets a cube image either way.
GLuint64 R_BindNearestCubeMap(int unit, Vec3f position) {
    Image* image = builtinImages.whiteCubeImage;
    if (r_reflectionMapping->intValue && !cubeProbes.hashTable.empty()) {
        cubemapProbe_t *nearest, *second;
        R_FindTwoNearestCubeMaps(&position, &nearest, &second);
        if (nearest && nearest->cubemap) image = nearest->cubemap;
    }
    return GL_BindToTMU(unit, image);
}

// The world and size checks come before the old probes are freed, so a refused build leaves them
// usable. The six face buffers are shared by all probes and overwritten for each one, so a probe's
// image has to be made before the next is rendered.
void R_BuildCubeMaps() {
    if (!R_WorldLoaded()) return;
    const int size = r_cubeProbeSize.Get();
    if (size > glConfig2.maxCubeMapTextureSize) {
        Log::Warn("Cube probe size exceeds max cubemap texture size (%i/%i)", size, glConfig2.maxCubeMapTextureSize);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> faces[6];
    for (std::vector<uint8_t>& face : faces) face.assign(size_t(size) * size_t(size) * 4, 255);
    R_ShutdownCubeProbes();
    cubeProbes.hashTable.assign(CUBE_HASH_SIZE, {});
    PlaceProbes(*renderState.world);

    Log::Notice("...pre-rendering %d cubemaps", int(cubeProbes.probes.size()));
    const bool occlusion = r_gpuOcclusionCulling.Get();
    r_gpuOcclusionCulling.Set(false);
    for (size_t i = 0; i < cubeProbes.probes.size(); i++) {
        cubemapProbe_t& probe = *cubeProbes.probes[i];
        for (int f = 0; f < 6; f++) RenderFace(probe, f, size, faces[f]);
        // The last frame went to the render thread with the context; the image is made here.
        R_SyncRenderThread();
        const std::string name = "_autoCube" + std::to_string(i);
        ImageParams params;
        params.bits = IF_NOPICMIP;
        params.filterType = FT_LINEAR;
        params.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
        const byte* layers[6];
        for (int f = 0; f < 6; f++) layers[f] = faces[f].data();
        Image* image = glUpload.CubeImage(name.c_str(), layers, size, size, params);
        R_AddImage(image, false);
        // Set once all six faces are in the image; until then lookups give the white cube for this
        // probe.
        probe.cubemap = image;
    }
    r_gpuOcclusionCulling.Set(occlusion);
    Log::Notice("");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log::Notice("Cubemap probes pre-rendering time of %d cubes = %5.2f seconds", int(cubeProbes.probes.size()), seconds);
}

// Deletes the probes but not their cube images, which R_BuildCubeMaps handed to R_AddImage. The
// emptied table also sends later lookups back to the white cube.
void R_ShutdownCubeProbes() {
    for (cubemapProbe_t* probe : cubeProbes.probes) delete probe;
    cubeProbes.probes.clear();
    cubeProbes.hashTable.clear();
}
