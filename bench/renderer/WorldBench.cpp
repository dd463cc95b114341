// Nexuiz maps read from Debian's pk3 files, loaded and drawn at 1280 x 720 on llvmpipe by our renderer
// and by Irrlicht 1.8 (its Quake 3 map loader and octree node, WorldBenchIrrlicht.cpp) from the same spawn view. A plain
// harness: each engine runs in a child process of its own on a private X server, so its start-up,
// load and peak memory are its alone, and the parent prints them side by side.
//
//   renderer_WorldBench [MAP...]          (default: darkzone ons-reborn)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "GLContext.h"
#include "WorldBenchIrrlicht.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestImports.h"
#include "XServer.h"
#include "world/NexuizPaks.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "renderer/Renderer.h"
#include "renderer/SceneRecords.h"
#include "renderer/core/tr_local.h"
#include "renderer/world/tr_world.h"

namespace {

const std::string& nexuizData = NexuizPaks::dataDir;
constexpr int WIDTH = 1280, HEIGHT = 720;
constexpr int FRAMES = 40;
// Vertical field of view for a horizontal one of 90 degrees at 16:9.
const double FOV_Y = 2.0 * std::atan(std::tan(M_PI / 4) * HEIGHT / WIDTH);

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Spawn {
    float origin[3] = {};
    float yaw = 0;  // degrees
};

// The first player start of the map's entity lump, eye height above it.
Spawn FindSpawn(const std::string& map) {
    std::string bsp = FS::PakPath::ReadFile("maps/" + map + ".bsp");
    Spawn spawn;
    if (bsp.size() < 144) return spawn;
    int32_t offset, length;
    std::memcpy(&offset, bsp.data() + 8, 4);
    std::memcpy(&length, bsp.data() + 12, 4);
    if (offset < 0 || length < 0 || size_t(offset) + size_t(length) > bsp.size()) return spawn;
    std::string entities = bsp.substr(size_t(offset), size_t(length));
    const std::regex entity("\\{[^{}]*\\}");
    for (auto it = std::sregex_iterator(entities.begin(), entities.end(), entity); it != std::sregex_iterator(); ++it) {
        std::string text = it->str();
        if (text.find("\"info_player_") == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(text, m, std::regex("\"origin\"\\s+\"([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+)\""))) {
            for (int k = 0; k < 3; k++) spawn.origin[k] = std::stof(m[k + 1]);
        }
        if (std::regex_search(text, m, std::regex("\"angle\"\\s+\"([-0-9.e]+)\""))) spawn.yaw = std::stof(m[1]);
        spawn.origin[2] += 40;
        break;
    }
    return spawn;
}

// ---- Our renderer ----

void VessarFrame(RendererExports& re, const Spawn& spawn) {
    re.BeginFrame();
    re.ClearScene();
    refdef_t fd{};
    fd.width = WIDTH;
    fd.height = HEIGHT;
    fd.fov_x = 90;
    fd.fov_y = float(FOV_Y * 180.0 / M_PI);
    R_SetVec3(fd.vieworg, {spawn.origin[0], spawn.origin[1], spawn.origin[2]});
    float yaw = float(spawn.yaw * M_PI / 180.0);
    R_SetVec3(fd.viewaxis[0], {std::cos(yaw), std::sin(yaw), 0});
    R_SetVec3(fd.viewaxis[1], {-std::sin(yaw), std::cos(yaw), 0});
    R_SetVec3(fd.viewaxis[2], {0, 0, 1});
    re.RenderScene(&fd);
    re.EndFrame(nullptr, nullptr);
}

int RunVessar(const std::string& map, const Spawn& spawn) {
    TestSupport::TempDir cache;
    setenv("MESA_SHADER_CACHE_DIR", cache.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", cache.Path().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    Com_InitHunkMemory();
    NexuizPaks::Mount();
    Cvar_Set("r_fullscreen", "0");
    Cvar_Set("r_mode", "8");
    static const RendererImports imports = RendererTest::Imports();

    Clock::time_point t0 = Clock::now();
    RendererExports* re = GetRefAPI(REF_API_VERSION, &imports);
    GLConfig config;
    GLCapabilities capabilities;
    if (!re || !re->BeginRegistration(&config, &capabilities)) return 1;
    Clock::time_point started = Clock::now();
    const std::string path = "maps/" + map + ".bsp";
    RE_LoadWorldMap(path.c_str());
    Clock::time_point loaded = Clock::now();
    re->EndRegistration();
    Clock::time_point registered = Clock::now();
    VessarFrame(*re, spawn);
    glFinish();
    Clock::time_point first = Clock::now();
    for (int i = 0; i < FRAMES; i++) VessarFrame(*re, spawn);
    glFinish();
    Clock::time_point done = Clock::now();
    std::printf("RESULT start %.1f load %.1f register %.1f first %.1f total %.1f frame %.2f rss %ld\n", Ms(t0, started),
                Ms(started, loaded), Ms(loaded, registered), Ms(registered, first), Ms(t0, first), Ms(first, done) / FRAMES,
                PeakRssKb());
    std::fflush(stdout);
    re->Shutdown(true);
    Com_ShutdownHunkMemory();
    return 0;
}

// ---- Parent ----

struct Figures {
    std::map<std::string, double> values;
    bool ok = false;
};

Figures RunChild(const std::string& self, const std::string& engine, const std::string& map, const Spawn& spawn,
                 const TestSupport::XServer& server) {
    TestSupport::ProcessOptions options;
    options.program = self;
    options.args = {"--child", engine, map};
    for (float v : {spawn.origin[0], spawn.origin[1], spawn.origin[2], spawn.yaw}) options.args.push_back(std::to_string(v));
    options.env = {{"DISPLAY", server.Display()}, {"LP_NUM_THREADS", "2"}};
    options.timeout = std::chrono::seconds(240);
    TestSupport::ProcessResult result = TestSupport::RunProcess(options);
    Figures figures;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("RESULT ", 0) != 0) continue;
        std::istringstream words(line.substr(7));
        std::string key;
        double value;
        while (words >> key >> value) figures.values[key] = value;
        figures.ok = true;
    }
    if (!figures.ok) std::fprintf(stderr, "%s %s failed (status %d):\n%s\n%s\n", engine.c_str(), map.c_str(), result.exitStatus,
                                  result.out.c_str(), result.err.c_str());
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 8 && !std::strcmp(argv[1], "--child")) {
        Spawn spawn;
        for (int k = 0; k < 3; k++) spawn.origin[k] = std::stof(argv[4 + k]);
        spawn.yaw = std::stof(argv[7]);
        if (!std::strcmp(argv[2], "irrlicht")) return RunIrrlicht(nexuizData, argv[3], spawn.origin, spawn.yaw, WIDTH, HEIGHT, FRAMES, FOV_Y);
        return RunVessar(argv[3], spawn);
    }
    if (access((nexuizData + "/data.pk3").c_str(), R_OK) != 0) {
        std::fprintf(stderr, "renderer_WorldBench: nexuiz-data is not installed\n");
        return 1;
    }
    std::vector<std::string> maps;
    for (int i = 1; i < argc; i++) maps.push_back(argv[i]);
    if (maps.empty()) maps = {"darkzone", "ons-reborn"};
    NexuizPaks::Mount();
    TestSupport::XServer server(WIDTH, HEIGHT);
    if (!server.Running()) {
        std::fprintf(stderr, "renderer_WorldBench: %s\n", server.Error().c_str());
        return 1;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = '\0';

    std::printf("%-12s %-9s %9s %9s %9s %9s %10s %9s %9s\n", "map", "engine", "start ms", "load ms", "reg ms", "first ms",
                "total ms", "frame ms", "peak MB");
    int failures = 0;
    for (const std::string& map : maps) {
        Spawn spawn = FindSpawn(map);
        Figures ours = RunChild(self, "vessar", map, spawn, server);
        Figures theirs = RunChild(self, "irrlicht", map, spawn, server);
        for (const auto& [name, f] : {std::pair<const char*, Figures&>{"vessar", ours}, {"irrlicht", theirs}}) {
            if (!f.ok) {
                failures++;
                continue;
            }
            std::printf("%-12s %-9s %9.1f %9.1f %9.1f %9.1f %10.1f %9.2f %9.1f\n", map.c_str(), name, f.values["start"],
                        f.values["load"], f.values["register"], f.values["first"], f.values["total"], f.values["frame"],
                        f.values["rss"] / 1024.0);
        }
        if (ours.ok && theirs.ok) {
            std::printf("%-12s ratios: load to first frame %.2fx (goal 0.5x), frame %.2fx (goal 0.8x), peak memory %.2fx (goal 1.0x)\n",
                        map.c_str(), ours.values["total"] / theirs.values["total"], ours.values["frame"] / theirs.values["frame"],
                        ours.values["rss"] / theirs.values["rss"]);
        }
    }
    return failures ? 1 : 0;
}
