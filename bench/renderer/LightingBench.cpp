// 64 point lights in a lit room at 640 x 480: frame time with the tiled light renderer
// (r_realtimeLightingRenderer 1) beside forward lighting through interactions (0), each mode in a
// renderer start of its own (the mode is latched). A plain harness: the two runs restart the renderer.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BspWriter.h"
#include "assets/world/BuildPaks.h"
#include "GLContext.h"
#include "TempDir.h"
#include "TestImports.h"
#include "XServer.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "renderer/Renderer.h"
#include "renderer/SceneRecords.h"
#include "renderer/frame/Frame.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/world/tr_world.h"

extern Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FRAMES = 60;

void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

// A 512 x 512 room, 128 high, with its faces, baked light and materials, in a folder pak after the
// base pak (the default light images).
void MountRoom(const std::string& dir) {
    BspWriter::Scene scene;
    scene.rooms = {{{0, 0, 0}, {512, 512, 128}, 0, 0}};
    scene.faces = true;
    scene.lights = {{{256, 256, 100}, 400, {0.5f, 0.5f, 0.5f}}};
    WriteFile(dir + "/maps/bench.bsp", BspWriter::Serialize(BspWriter::Build(scene)));
    BspWriter::WriteAssets(dir);
    BuildPaks::MountBase();
    FS::PakInfo pak;
    pak.name = "lightbench";
    pak.type = FS::PakType::DIR;
    pak.path = dir + "/";
    FS::PakPath::LoadPak(pak, std::nullopt, "", false);
}

int interactions = 0;

// Milliseconds per frame of the room seen from a corner with 64 lights on an 8 x 8 grid.
double TimeFrames(RendererExports& re) {
    auto frame = [&re] {
        re.BeginFrame();
        re.ClearScene();
        for (int i = 0; i < 64; i++) {
            const float origin[3] = {float(i % 8) * 56 + 60, float(i / 8) * 56 + 60, 40};
            re.AddLightToScene(origin, 80, 1, 1.0f, 0.9f, 0.8f, 0, 0);
        }
        refdef_t fd{};
        fd.width = glConfig.vidWidth;
        fd.height = glConfig.vidHeight;
        fd.fov_x = 90;
        fd.fov_y = float(2.0 * std::atan(std::tan(M_PI / 4) * fd.height / fd.width) * 180.0 / M_PI);
        R_SetVec3(fd.vieworg, {20, 20, 100});
        const float yaw = float(M_PI / 4), pitch = -0.35f;
        R_SetVec3(fd.viewaxis[0], {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)});
        R_SetVec3(fd.viewaxis[1], {-std::sin(yaw), std::cos(yaw), 0});
        R_SetVec3(fd.viewaxis[2], {-std::sin(pitch) * std::cos(yaw), -std::sin(pitch) * std::sin(yaw), std::cos(pitch)});
        re.RenderScene(&fd);
        interactions = sceneCounters.numInteractions;
        re.EndFrame(nullptr, nullptr);
        glFinish();
    };
    for (int i = 0; i < 5; i++) frame();   // programs are built on first use
    const auto start = Clock::now();
    for (int i = 0; i < FRAMES; i++) frame();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / FRAMES;
}

double Run(const char* renderer, const std::string& dir) {
    Cvar::SetValue("r_realtimeLightingRenderer", renderer);
    Cvar_Set("r_fullscreen", "0");
    Cvar_Set("r_mode", "3");
    // The scripts are read at the renderer's start.
    MountRoom(dir);
    static const RendererImports imports = RendererTest::Imports();
    RendererExports* re = GetRefAPI(REF_API_VERSION, &imports);
    GLConfig config;
    GLCapabilities capabilities;
    if (!re || !re->BeginRegistration(&config, &capabilities)) std::abort();
    R_ModelInit();
    RE_LoadWorldMap("maps/bench.bsp");
    re->EndRegistration();
    const double msec = TimeFrames(*re);
    re->Shutdown(true);
    FS::PakPath::ClearPaks();
    return msec;
}

} // namespace

int main() {
    setenv("LP_NUM_THREADS", "2", 1);
    TestSupport::XServer server;
    TestSupport::TempDir cache, paks;
    if (!server.Running()) {
        std::fprintf(stderr, "no X server: %s\n", server.Error().c_str());
        return 1;
    }
    TestSupport::SetDrawingEnvironment(server, cache.Path());
    Com_InitHunkMemory();
    const double tiled = Run("1", paks.Path() + "/tiled");
    const double forward = Run("0", paks.Path() + "/forward");
    const int forwardInteractions = interactions;
    Com_ShutdownHunkMemory();
    std::printf("64 point lights, 640 x 480, %d frames each\n", FRAMES);
    std::printf("  tiled (r_realtimeLightingRenderer 1):   %8.2f ms/frame\n", tiled);
    std::printf("  forward (r_realtimeLightingRenderer 0): %8.2f ms/frame (%d interactions)\n", forward, forwardInteractions);
    std::printf("  forward / tiled: %.2fx\n", forward / tiled);
    return 0;
}
