// Shared by the world tests: one private X server and one renderer for the test program, a directory
// pak for the maps a test writes, and helpers that build maps with bspwriter and load them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/image/ImagePaks.h"
#include "BspWriter.h"
#include "BuildPaks.h"
#include "ExpectDrop.h"
#include "LogCapture.h"
#include "NexuizPaks.h"
#include "RendererFixture.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/world/tr_world_view.h"

namespace WorldTest {

// Debian's nexuiz-data.
inline const std::string& nexuizData = NexuizPaks::dataDir;
inline bool NexuizInstalled() { return NexuizPaks::Installed(); }
inline void MountNexuiz() { NexuizPaks::Mount(); }

// Two rooms side by side, each its own cluster and area, a patch in room 0 and a soup in room 1.
inline BspWriter::Scene TwoRooms() {
    BspWriter::Scene scene;
    scene.rooms = {{{0, 0, 0}, {128, 128, 64}, 0, 0}, {{128, 0, 0}, {256, 128, 64}, 1, 1}};
    scene.vis = BspWriter::VisMode::EXPLICIT;
    scene.visibleClusters = {{0}, {0, 1}};
    BspWriter::Patch patch;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) patch.points.push_back({i * 32.0f + 16, j * 32.0f + 16, 8});
    }
    scene.patches.push_back(patch);
    BspWriter::TriangleSoup soup;
    soup.vertices = {{140, 10, 4}, {200, 10, 4}, {200, 70, 4}};
    soup.indexes = {0, 1, 2};
    scene.soups.push_back(soup);
    scene.entities = "{\n\"classname\" \"worldspawn\"\n\"message\" \"two rooms\"\n}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 24\"\n}\n";
    return scene;
}

class World : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new TestSupport::XServer();
        cache = new TestSupport::TempDir();
        if (!server->Running()) return;
        TestSupport::SetDrawingEnvironment(*server, cache->Path());
        Com_InitHunkMemory();
        Cvar_Set("r_fullscreen", "0");
        Cvar_Set("r_mode", "3");
        // Programs are built when first drawn: the whole set, built at the end of every registration,
        // takes most of a minute under the sanitizers on llvmpipe.
        Cvar_Set("r_lazyShaders", "2");
        static const RendererImports imports = RendererTest::Imports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        started = re && re->BeginRegistration(&config, &capabilities);
    }
    static void TearDownTestSuite() {
        if (re) re->Shutdown(true);
        re = nullptr;
        Com_ShutdownHunkMemory();
        delete cache;
        delete server;
    }

    void SetUp() override {
        ASSERT_TRUE(server->Running()) << server->Error();
        ASSERT_TRUE(started);
        R_ModelInit();
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &lines);
        Cvar::SetValue("logs.level.default", "debug");
    }
    void TearDown() override {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
        Cvar::SetValue("logs.level.default", "notice");
        R_ModelInit();
        FS::PakPath::ClearPaks();
    }

    // Writes the files (name, bytes) into a fresh directory pak and loads it.
    void WritePak(const std::vector<std::pair<std::string, std::string>>& files) {
        FS::PakPath::ClearPaks();
        for (const auto& [name, data] : files) paks.Write(pakCount, name, data);
        paks.Write(pakCount, ".keep", "");
        FS::PakInfo pak;
        pak.name = "pak" + std::to_string(pakCount);
        pak.type = FS::PakType::DIR;
        pak.path = paks.Dir(pakCount) + "/";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        pakCount++;
    }
    // Writes the map as "maps/test.bsp" (plus the other files) and loads it; the drop message, if any.
    std::optional<std::string> Load(const std::string& bsp, const std::vector<std::pair<std::string, std::string>>& more = {}) {
        std::vector<std::pair<std::string, std::string>> files = more;
        files.emplace_back("maps/test.bsp", bsp);
        WritePak(files);
        R_ModelInit();
        lines.Clear();
        return TestSupport::DropMessage([] { RE_LoadWorldMap("maps/test.bsp"); });
    }
    std::optional<std::string> Load(const BspWriter::BspData& data) { return Load(BspWriter::Serialize(data)); }

    static inline TestSupport::XServer* server = nullptr;
    static inline TestSupport::TempDir* cache = nullptr;
    static inline RendererExports* re = nullptr;
    static inline bool started = false;
    static inline GLConfig config{};
    static inline GLCapabilities capabilities{};
    ImageTest::Paks paks;
    int pakCount = 0;
    static inline TestSupport::CapturedLines lines;
};

// The built-in map's pak, mounted before the renderer starts (so its script is read) and again for each
// test, whose pak folder empties the mounts when it goes.
class PlazaWorld : public World {
protected:
    static void SetUpTestSuite() {
        BuildPaks::MountPlaza();
        World::SetUpTestSuite();
    }
    void SetUp() override {
        World::SetUp();
        FS::PakPath::ClearPaks();
        BuildPaks::MountPlaza();
    }
};

} // namespace WorldTest
