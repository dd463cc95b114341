// One library path, home path and pak path for a server test program: the test game module under the
// name "sgame", a base pak and a small map pak; plus helpers that drive the test module.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "MapFixtures.h"
#include "TempDir.h"
#include "application/FrameLoop.h"
#include "filesystem/FileSystem.h"
#include "server/ServerLocal.h"

namespace ServerTest {

inline TestSupport::TempDir& Lib() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::TempDir& Paks() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }

inline std::string Bin(const std::string& name) { return std::string(VESSAR_BIN_DIR) + "/" + name; }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Three rooms joined by two area portals; a door entity in the first portal.
inline std::string TestMapBytes() {
    BspWriter::Scene scene = CollisionFixtures::ThreeRooms();
    scene.entities =
        "{\n\"classname\" \"worldspawn\"\n}\n"
        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 32\"\n}\n"
        "// a comment the token reader skips\n"
        "{\n\"classname\" \"func_door\"\n\"origin\" \"256 128 32\"\n}\n";
    return CollisionFixtures::Bytes(scene);
}

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(symlink(Bin("svtestmod-native-exe").c_str(), (Lib() / "sgame-native-exe").c_str()), 0);
        // A copy: the dynamic loader would take a link to a loaded library for that library.
        Lib().WriteFile("sgame-native-dll.so", ReadFile(Bin("svtestmod-native-dll.so")));
        Paks().WriteFile("ashgrove_0.54.1.vskdir/default.cfg", "");
        Paks().WriteFile("map-test_1.0.vskdir/maps/test.bsp", TestMapBytes());
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        // The tests look for lines that repeat quickly, such as the start and shutdown banners.
        Cvar::SetValue("logs.suppression.enabled", "0");
        FS::Initialize(Home().Path(), Lib().Path(), {Paks().Path()});
        // No sockets: other programs on this machine use the game ports.
        Cvar::SetValue("net_enabled", "0");
        SV_Init();
    }
    void TearDown() override {
        try {
            SV_Shutdown("test end");
        } catch (const Sys::DropErr&) {
        }
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    }
};

inline void SetType(int type) { Cvar::SetValue("vm.sgame.type", std::to_string(type)); }

// Each map start and restart needs a new frame time.
inline void NextFrameTime() {
    static int time = 1000;
    time += 10;
    Com_SetFrameTime(time);
}

inline void StartMap() {
    NextFrameTime();
    SV_SpawnServer("map-test", "test");
}

// What the application does after a drop.
inline void StopAfterDrop() {
    try {
        SV_Shutdown("Server crashed");
    } catch (const Sys::DropErr&) {
    }
}

// Runs an action in the test module; its result is configstring 900.
inline std::string Act(const std::string& action) {
    sv.configstrings[900].clear();
    gvm.GameClientCommand(-1, action);
    return sv.configstrings[900];
}

class ServerFixture : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Terminal().Clear();
        SetType(GetParam());
        Cvar::SetValue("svtest.scenario", "");
        Cvar::SetValue("svtest.deny", "");
    }
    void TearDown() override {
        StopAfterDrop();
        Cvar_Set("sv_maxclients", "20");
        Cvar_Set("sv_fps", "40");
        sv_privateClients.Set(0);
    }
};

inline std::string KindName(const ::testing::TestParamInfo<int>& info) {
    return info.param == 2 ? "NativeExe" : "NativeDll";
}

} // namespace ServerTest
