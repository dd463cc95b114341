/*
 * Times the renderer inside this process, phase by phase: start, world load, end of registration,
 * first frame, then repeated frames from one fixed eye. RunRenderer prepares the home path, hunk,
 * paks and cvars before it asks for the renderer, and DrawFrame supplies both the first frame and
 * the measured ones.
 */
#include "WorldBenchRenderer.h"

#include <GL/gl.h>

#include "TestImports.h"
#include "assets/world/NexuizPaks.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "renderer/Renderer.h"
#include "renderer/SceneRecords.h"

namespace WorldBench {

namespace {

void DrawFrame(RendererExports& re, const Eye& eye) {
    re.BeginFrame();
    re.ClearScene();
    refdef_t fd{};
    fd.width = WIDTH;
    fd.height = HEIGHT;
    fd.fov_x = 90;
    fd.fov_y = float(FovY());
    R_SetVec3(fd.vieworg, {eye.origin[0], eye.origin[1], eye.origin[2]});
    // Only yaw turns the view: at 90 degrees the forward axis is (0, 1, 0) and the second axis
    // (-1, 0, 0), with up staying on z.
    const float yaw = float(eye.yaw * M_PI / 180.0);
    R_SetVec3(fd.viewaxis[0], {std::cos(yaw), std::sin(yaw), 0});
    R_SetVec3(fd.viewaxis[1], {-std::sin(yaw), std::cos(yaw), 0});
    R_SetVec3(fd.viewaxis[2], {0, 0, 1});
    re.RenderScene(&fd);
    re.EndFrame(nullptr, nullptr);
    // Blocks until GL has completed the frame, so the measured time includes its execution and not
    // just its submission.
    glFinish();
}

} // namespace

int RunRenderer(const std::string& map, const Eye& eye, const Setting& setting, const std::string& cacheDir, int frames) {
    FS::homePath = cacheDir;
    Com_InitHunkMemory();
    NexuizPaks::Mount();
    Cvar_Set("r_fullscreen", "0");
    Cvar_Set("r_mode", "8");
    for (const auto& [name, value] : setting.cvars) Cvar_Set(name.c_str(), value.c_str());
    static const RendererImports imports = RendererTest::Imports();

    // The clock starts after hunk, pak and cvar setup, so neither the start nor the total figure
    // includes them.
    Clock::time_point t0 = Clock::now();
    RendererExports* re = GetRefAPI(REF_API_VERSION, &imports);
    GLConfig config;
    GLCapabilities capabilities;
    if (!re || !re->BeginRegistration(&config, &capabilities)) return 1;
    Clock::time_point started = Clock::now();
    re->LoadWorld(("maps/" + map + ".bsp").c_str());
    Clock::time_point loaded = Clock::now();
    re->EndRegistration();
    Clock::time_point registered = Clock::now();
    // Timed apart from the loop, so work put off until the first draw does not enter the median.
    DrawFrame(*re, eye);
    Clock::time_point first = Clock::now();
    std::vector<double> times;
    for (int i = 0; i < frames; i++) {
        Clock::time_point before = Clock::now();
        DrawFrame(*re, eye);
        times.push_back(Ms(before, Clock::now()));
    }
    // The first four spans share their end points and add up to the total; the repeated frames are
    // outside it.
    PrintResult(Ms(t0, started), Ms(started, loaded), Ms(loaded, registered), Ms(registered, first), Ms(t0, first),
                Median(times));
    re->Shutdown(true);
    Com_ShutdownHunkMemory();
    return 0;
}

} // namespace WorldBench
