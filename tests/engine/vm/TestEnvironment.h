// One library path, home path and pak path for a whole test program: the built test module
// under the names of its handshake scenarios, the stand-in loader, and a pak holding the module.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LogCapture.h"
#include "TempDir.h"
#include "TestHost.h"
#include "filesystem/FileSystem.h"

namespace VMTest {

inline TestSupport::TempDir& Lib() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::TempDir& Home() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::TempDir& Paks() { static TestSupport::TempDir dir; return dir; }
inline TestSupport::CapturedLines& Console() { static TestSupport::CapturedLines log; return log; }
inline TestSupport::CapturedLines& Terminal() { static TestSupport::CapturedLines log; return log; }
inline TestSupport::CapturedLines& LogFile() { static TestSupport::CapturedLines log; return log; }

inline std::string Bin(const std::string& name) { return std::string(VESSAR_BIN_DIR) + "/" + name; }

inline void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (Lib() / name).c_str()), 0) << name;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class ModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* file : {"nacl_loader", "nacl_helper_bootstrap-armhf", "irt_core-armhf.nexe"}) Link(Bin(file), file);
        for (const char* scenario : {"", "_newer", "_older", "_abi", "_vanilla", "_silent", "_exit"}) {
            for (const char* suffix : {"-native-exe", "-armhf.nexe"}) {
                Link(Bin(std::string("testmod") + suffix), std::string("testmod") + scenario + suffix);
            }
            // Copies: the dynamic loader would take a link to a loaded library for that library.
            std::string library = std::string("testmod") + scenario + "-native-dll.so";
            Lib().WriteFile(library, ReadFile(Bin("testmod-native-dll.so")));
        }
        // Not built by us: the loader must refuse it.
        Link(Bin("nacl_helper_bootstrap-armhf"), "rogue-armhf.nexe");
        // A directory pak that holds the module, for the launch from the paks.
        Paks().WriteFile("testmodpak_1.0.vskdir/testmod-armhf.nexe", ReadFile(Bin("testmod-armhf.nexe")));

        Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, &Console());
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        Log::SetTarget(Log::TargetId::LOGFILE, &LogFile());
        FS::Initialize(Home().Path(), Lib().Path(), {Paks().Path()});
        const FS::PakInfo* pak = FS::FindPak("testmodpak");
        ASSERT_NE(pak, nullptr);
        FS::PakPath::LoadPak(*pak);
    }
    void TearDown() override {
        Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, nullptr);
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
        Log::SetTarget(Log::TargetId::LOGFILE, nullptr);
    }
};

inline void SetType(const std::string& name, int type) {
    Cvar::SetValue("vm." + name + ".type", std::to_string(type));
}

} // namespace VMTest
