// Collision map loading of every Nexuiz map beside the time to read its bytes from the pak (every
// map, patches included, and the worst of them), patch facet generation on its own, and
// point-in-leaf lookups on the largest map.
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>
#include <unzip.h>

#include "Compare.h"
#include "NexuizMaps.h"
#include "collision/cm_local.h"
#include "common/BspReader.h"

namespace {
using namespace CollisionFixtures;

// Read once on first use. The registered benchmarks keep pointers to elements of this vector, so
// it must stay unchanged for the life of the program.
const std::vector<MapBytes>& Maps() {
    static const std::vector<MapBytes> maps = ReadNexuizMaps();
    return maps;
}

// Decompresses one entry of the pak: the file-system read that precedes every load.
void ReadMap(benchmark::State& state, const std::string& path) {
    unzFile zip = unzOpen(NEXUIZ_DATA_PAK);
    if (!zip || unzLocateFile(zip, path.c_str(), 1) != UNZ_OK) {
        state.SkipWithError("map not found in the pak");
        // A failed lookup still leaves an open archive to close; a failed open leaves none.
        if (zip) unzClose(zip);
        return;
    }
    unz_file_info info;
    unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    // The buffer holds the whole unpacked entry and is allocated once, outside the timing.
    std::string bytes(info.uncompressed_size, '\0');
    for (auto _ : state) {
        // Reopening the entry restarts decompression from its first byte, while the archive's
        // directory and the entry's position are kept from the lookup above.
        unzOpenCurrentFile(zip);
        benchmark::DoNotOptimize(unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size())));
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void LoadMap(benchmark::State& state, const MapBytes* map) {
    for (auto _ : state) {
        // A returned value means the map was refused; an empty one means it is loaded.
        if (CM_TryLoadMapFromMemory(MapName(map->path), map->bytes, std::nullopt)) state.SkipWithError("map refused");
    }
    state.counters["patches"] = 0;
    // Counts the non-null surface slots of the last map loaded, so it has to run before
    // CM_ClearMap.
    for (int i = 0; i < cm.numSurfaces; i++) state.counters["patches"] += cm.surfaces[i] != nullptr;
    CM_ClearMap();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(map->bytes.size()));
}

// The input of CM_GeneratePatchFacets: the grid's dimensions and its control points in the order
// the map stores them.
struct PatchSource {
    int width, height;
    std::vector<Vec3f> points;
};

// The patches of a map, read with the record layout directly.
std::vector<PatchSource> Patches(const std::string& bytes) {
    std::vector<PatchSource> patches;
    BSP::File file;
    // Open yields an error when it fails. A map that cannot be read, or that lacks either lump,
    // gives an empty list.
    if (file.Open(bytes)) return patches;
    std::optional<BSP::LumpView> surfaces = file.Lump(LUMP_SURFACES), verts = file.Lump(LUMP_DRAWVERTS);
    if (!surfaces || !verts) return patches;
    const size_t numVerts = verts->Count<drawVert_t>().value_or(0);
    for (size_t i = 0; i < surfaces->Count<dsurface_t>().value_or(0); i++) {
        dsurface_t s = surfaces->Get<dsurface_t>(i);
        if (s.surfaceType != MST_PATCH) continue;
        PatchSource patch{s.patchWidth, s.patchHeight, {}};
        // A patch owns width * height consecutive vertices: 3 by 3 with firstVert 100 covers 100
        // to 108. The second condition keeps reads inside the vertex lump.
        for (int v = 0; v < s.patchWidth * s.patchHeight && size_t(s.firstVert + v) < numVerts; v++) {
            drawVert_t dv = verts->Get<drawVert_t>(size_t(s.firstVert + v));
            patch.points.push_back({dv.xyz[0], dv.xyz[1], dv.xyz[2]});
        }
        patches.push_back(std::move(patch));
    }
    return patches;
}

void PatchFacets(benchmark::State& state, const MapBytes* map) {
    std::vector<PatchSource> patches = Patches(map->bytes);
    int facets = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the facets of one pass and does not grow with
        // the iterations.
        facets = 0;
        for (const PatchSource& p : patches) facets += CM_GeneratePatchFacets(p.width, p.height, p.points)->numFacets;
        // Releases the pass's collision allocations so they do not pile up over the iterations;
        // only the facet count is kept. The release is part of the measured time.
        CM_FreeAllocations();
    }
    state.counters["patches"] = static_cast<double>(patches.size());
    state.counters["facets"] = facets;
}

void PointLeafnum(benchmark::State& state, const MapBytes* map) {
    if (CM_TryLoadMapFromMemory(MapName(map->path), map->bytes, std::nullopt)) {
        state.SkipWithError("map refused");
        return;
    }
    const cmodel_t& world = cm.cmodels[0];
    // A fixed seed gives the same points on every run, drawn from within the bounds of model 0.
    std::mt19937 random(1);
    std::vector<Vec3f> points(4096);
    for (Vec3f& p : points) {
        for (int k = 0; k < 3; k++) p[k] = std::uniform_real_distribution<float>(world.mins[k], world.maxs[k])(random);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CM_PointLeafnum(points[i]));
        // The mask wraps the index because the number of points is a power of two: 4095 + 1 =
        // 4096, and 4096 & 4095 = 0. A different count needs a different mask.
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    CM_ClearMap();
}

// The names depend on the maps found, so registration runs as a static initialiser, before main,
// instead of through the BENCHMARK macro. Reading all the maps therefore happens at program start.
const bool registered = [] {
    const MapBytes* largest = nullptr;
    for (const MapBytes& map : Maps()) {
        std::string name = MapName(map.path);
        benchmark::RegisterBenchmark(("BM_ReadMap/" + name).c_str(), ReadMap, map.path)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LoadMap/" + name).c_str(), LoadMap, &map)->Unit(benchmark::kMillisecond);
        Bench::Compare("BM_LoadMap/" + name, "BM_ReadMap/" + name, "map loads against their reads");
        // Maps without patches get no facet benchmark, as it would time an empty loop.
        if (!Patches(map.bytes).empty()) {
            benchmark::RegisterBenchmark(("BM_PatchFacets/" + name).c_str(), PatchFacets, &map)->Unit(benchmark::kMillisecond);
        }
        // On equal sizes the first map found is kept. With no maps, largest stays null and the
        // lookup benchmark is not registered.
        if (!largest || map.bytes.size() > largest->bytes.size()) largest = &map;
    }
    if (largest) benchmark::RegisterBenchmark(("BM_PointLeafnum/" + MapName(largest->path)).c_str(), PointLeafnum, largest);
    return true;
}();

} // namespace
