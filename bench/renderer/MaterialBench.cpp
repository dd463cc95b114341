// The material system on llvmpipe: the cull compute program over 100,000 surface spheres beside a
// plain CPU loop over the same spheres and planes (llvmpipe runs compute on the CPU, so this shows
// the overhead of the GPU path, not GPU speed), and world-material generation for the largest
// Nexuiz map (ons-reborn), with the sizes of the buffers it builds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "Compare.h"
#include "GLContext.h"
#include "TempDir.h"
#include "TestImports.h"
#include "XServer.h"
#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "renderer/Renderer.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/frame/material/MaterialFormats.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/assets/world/tr_world.h"
#include "assets/world/NexuizPaks.h"

using namespace MaterialGPU;

namespace {

// The two cull benchmarks get identical spheres from Spheres() and each reports how many stay
// visible. The GPU one builds the cull program in a shader manager of its own, on the context
// opened by TheRenderer(), while the CPU one needs no renderer. Material generation also needs the
// loaded map, and MaterialPrograms must be alive while it runs. A missing display or map makes the
// affected benchmark skip with an error.
constexpr uint32_t SURFACES = 100000;
constexpr uint32_t COMMANDS = 4;   // MAX_SURFACE_COMMANDS of the culled world

// Uploaded as raw bytes, so field order and the number of command IDs must match what the cull
// program reads. The manager gets the same COMMANDS value for that reason.
struct Descriptor {
    BoundingSphere sphere;
    uint32_t commandIDs[COMMANDS];
};

// A view frustum of six planes: x, y within +-1000, z from -2000 to 0, far plane last.
const float planes[6][4] = {{1, 0, 0, -1000}, {-1, 0, 0, -1000}, {0, 1, 0, -1000}, {0, -1, 0, -1000}, {0, 0, -1, 0}, {0, 0, 1, -2000}};

std::vector<Descriptor> Spheres() {
    // The fixed seed gives both benchmarks the same spheres, which makes their visible counts
    // comparable.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-2500.0f, 2500.0f), radius(4.0f, 64.0f);
    std::vector<Descriptor> spheres(SURFACES);
    for (uint32_t i = 0; i < SURFACES; i++) {
        // Command IDs start at 1, leaving 0 for the three unused slots.
        spheres[i] = {{{position(random), position(random), position(random)}, radius(random)}, {i + 1, 0, 0, 0}};
    }
    return spheres;
}

// One renderer on a private X server for the whole run, with the largest map loaded.
struct Renderer {
    TestSupport::XServer server;
    TestSupport::TempDir cache;
    RendererExports* re = nullptr;
    GLConfig config{};
    GLCapabilities capabilities{};
    bool worldLoaded = false;

    // An early return leaves re null, which the benchmarks take as no renderer. The map is
    // optional: without it only worldLoaded stays false, and culling still runs.
    Renderer() {
        if (!server.Running()) return;
        TestSupport::SetDrawingEnvironment(server, cache.Path());
        Com_InitHunkMemory();
        Cvar_Set("r_fullscreen", "0");
        Cvar_Set("r_mode", "3");
        // Static, so the table whose address is passed on outlives this constructor.
        static const RendererImports imports = RendererTest::Imports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        if (!re || !re->BeginRegistration(&config, &capabilities)) {
            // Null also keeps the destructor from calling Shutdown on a renderer that didn't
            // start.
            re = nullptr;
            return;
        }
        if (NexuizPaks::Installed()) {
            NexuizPaks::Mount();
            RE_LoadWorldMap("maps/ons-reborn.bsp");
            worldLoaded = renderState.world != nullptr;
        }
    }
    ~Renderer() {
        // This body runs before the members are destroyed, so the X server is still up during
        // Shutdown.
        if (re) re->Shutdown(true);
    }
};

Renderer& TheRenderer() {
    static Renderer renderer;
    return renderer;
}

void CullOnGPU(benchmark::State& state) {
    if (!TheRenderer().re) {
        state.SkipWithError("no renderer on a private X server");
        return;
    }
    GLShaderManager manager;
    manager.features = GLSL_QueryFeatures();
    // These three are switched on whatever the query returned. They and the settings below must be
    // in place before BuildHeaders and LoadShader.
    manager.features.shadingLanguage420PackAvailable = true;
    manager.features.shaderImageLoadStoreAvailable = true;
    manager.features.shaderAtomicCountersAvailable = true;
    manager.settings.glslCache = false;
    manager.shaderKind = ShaderKind::BUILTIN;
    manager.maxSurfaceCommands = COMMANDS;
    manager.BuildHeaders();
    GLShader_cull* cull = nullptr;
    manager.LoadShader(cull);
    GL_BindProgram(cull, 0);

    std::vector<Descriptor> spheres = Spheres();
    std::vector<SurfaceCommand> commands(SURFACES);
    GLuint buffers[3];
    glGenBuffers(3, buffers);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[0]);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(spheres.size() * sizeof(Descriptor)), spheres.data(), GL_STATIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, BIND_SURFACE_DESCRIPTORS, buffers[0]);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(commands.size() * sizeof(SurfaceCommand)), commands.data(), GL_DYNAMIC_COPY);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, BIND_SURFACE_COMMANDS, buffers[1]);
    // With no portals, one zeroed record still gives the binding a buffer with storage behind it.
    PortalSurface none{};
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[2]);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(none), &none, GL_STATIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, BIND_PORTAL_SURFACES, buffers[2]);

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float camera[3] = {0, 0, 0};
    cull->SetUniform_Frame(0);
    cull->SetUniform_ViewID(0);
    cull->SetUniform_TotalDrawSurfs(SURFACES);
    cull->SetUniform_SurfaceCommandsOffset(0);
    cull->SetUniform_Frustum(6, &planes[0][0]);
    // Only the frustum test is on. The occlusion test is off, so no depth image has to be bound.
    cull->SetUniform_UseFrustumCulling(true);
    cull->SetUniform_UseOcclusionCulling(false);
    cull->SetUniform_CameraPosition(camera);
    cull->SetUniform_ModelViewMatrix(false, identity);
    // Equal to the number of groups dispatched below, so no group index, counted from 0, reaches
    // it.
    cull->SetUniform_FirstPortalGroup(MaterialCullGroups(SURFACES, 0));
    cull->SetUniform_TotalPortals(0);
    for (auto _ : state) {
        glDispatchCompute(MaterialCullGroups(SURFACES, 0), 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        // Waits for the dispatch to complete, so each pass measures the culling and not just its
        // submission.
        glFinish();
    }
    std::vector<SurfaceCommand> result(SURFACES);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
    // The result is read back once after the loop, outside the timing.
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(result.size() * sizeof(SurfaceCommand)), result.data());
    uint32_t visible = 0;
    for (const SurfaceCommand& c : result) visible += c.enabled;
    state.counters["visible"] = visible;
    glDeleteBuffers(3, buffers);
    manager.ShutdownPrograms();
}
BENCHMARK(CullOnGPU)->Unit(benchmark::kMillisecond);

void CullOnCPU(benchmark::State& state) {
    std::vector<Descriptor> spheres = Spheres();
    std::vector<uint32_t> enabled(SURFACES);
    for (auto _ : state) {
        for (uint32_t i = 0; i < SURFACES; i++) {
            const BoundingSphere& s = spheres[i].sphere;
            bool culled = false;
            // Stops at the first plane that rejects the sphere. The far plane, last in the table,
            // isn't tested here.
            for (int p = 0; p < 5 && !culled; p++) {
                // Culled when the centre lies further outside the plane than its radius. For plane
                // 0 and x = -1030 the distance is -1030 + 1000 = -30, so a radius of 20 is culled
                // and a radius of 40 is kept.
                culled = planes[p][0] * s.origin[0] + planes[p][1] * s.origin[1] + planes[p][2] * s.origin[2] - planes[p][3] < -s.radius;
            }
            // Takes 1 off the ID to get the array index.
            enabled[spheres[i].commandIDs[0] - 1] = !culled;
        }
        benchmark::DoNotOptimize(enabled.data());
    }
    uint32_t visible = 0;
    for (uint32_t e : enabled) visible += e;
    state.counters["visible"] = visible;
}
BENCHMARK(CullOnCPU)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("CullOnGPU", "CullOnCPU");

// The material programs exist only with bindless textures; generation needs only their layouts.
struct MaterialPrograms {
    // Declared first, because the programs below are constructed with its address and members are
    // destroyed in reverse order.
    GLShaderManager manager;
    std::unique_ptr<GLShader_genericMaterial> generic = std::make_unique<GLShader_genericMaterial>(&manager);
    std::unique_ptr<GLShader_lightMappingMaterial> lightMapping = std::make_unique<GLShader_lightMappingMaterial>(&manager);
    std::unique_ptr<GLShader_reflectionMaterial> reflection = std::make_unique<GLShader_reflectionMaterial>(&manager);
    std::unique_ptr<GLShader_skyboxMaterial> skybox = std::make_unique<GLShader_skyboxMaterial>(&manager);
    std::unique_ptr<GLShader_heatHazeMaterial> heatHaze = std::make_unique<GLShader_heatHazeMaterial>(&manager);
    std::unique_ptr<GLShader_screenMaterial> screen = std::make_unique<GLShader_screenMaterial>(&manager);
    std::unique_ptr<GLShader_liquidMaterial> liquid = std::make_unique<GLShader_liquidMaterial>(&manager);
    MaterialPrograms() {
        for (GLShader* p : std::initializer_list<GLShader*>{generic.get(), lightMapping.get(), reflection.get(), skybox.get(),
                                                            heatHaze.get(), screen.get(), liquid.get()}) {
            GLSL_LayoutUniforms(p);
        }
        // The globals only borrow these programs, which stay owned by the unique_ptr members.
        gl_genericShaderMaterial = generic.get();
        gl_lightMappingShaderMaterial = lightMapping.get();
        gl_reflectionShaderMaterial = reflection.get();
        gl_skyboxShaderMaterial = skybox.get();
        gl_heatHazeShaderMaterial = heatHaze.get();
        gl_screenShaderMaterial = screen.get();
        gl_liquidShaderMaterial = liquid.get();
    }
    // Clears the global pointers before the members go, so none is left pointing at a destroyed
    // program.
    ~MaterialPrograms() { GLSL_ClearProgramPointers(); }
};

void GenerateWorldMaterials(benchmark::State& state) {
    if (!TheRenderer().worldLoaded) {
        state.SkipWithError("ons-reborn could not be loaded (nexuiz-data installed?)");
        return;
    }
    // Lives until the function returns, so the global program pointers stay valid through
    // generation and Free.
    MaterialPrograms programs;
    for (auto _ : state) materialSystem.GenerateWorldMaterials();
    // The counters are read after the loop and describe the state left by the last pass.
    uint32_t materials = 0;
    for (const MaterialGroup& group : materialSystem.materialPacks) materials += static_cast<uint32_t>(group.materials.size());
    state.counters["surfaces"] = materialSystem.totalDrawSurfs;
    state.counters["materials"] = materials;
    state.counters["batches"] = materialSystem.totalBatchCount;
    // Elements count as 4 bytes, so 256 of them make 1 KB. Dividing by 1024.0 keeps the fraction.
    state.counters["materialsKB"] = materialSystem.materialsData.size() * 4 / 1024.0;
    state.counters["descriptorsKB"] = materialSystem.surfaceDescriptorsData.size() * 4 / 1024.0;
    state.counters["surfaceCommandsKB"] = materialSystem.surfaceCommandsData.size() * sizeof(SurfaceCommand) / 1024.0;
    // Computed from the command count, with one set of indirect commands for each of
    // MAX_VIEWFRAMES.
    state.counters["culledCommandsKB"] = materialSystem.surfaceCommandsCount * MAX_VIEWFRAMES * sizeof(GLIndirectCommand) / 1024.0;
    state.counters["limitExceeded"] = materialSystem.limitExceeded;
    // Comes after the counters, which read the sizes of the data it releases.
    materialSystem.Free();
}
BENCHMARK(GenerateWorldMaterials)->Unit(benchmark::kMillisecond);

} // namespace
