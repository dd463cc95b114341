// Arbitrary demo files through the demo reader: records read until the level starts, then the frames of
// playback until the demo ends. Input: the file's bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ConnectionFuzz.h"
#include "filesystem/FileSystem.h"

namespace {

// The scratch home, removed when the process ends (a plain buffer: it outlives every static object).
char scratch[] = "/tmp/vessar-fuzz-demo-XXXXXX";

const std::string& Home() {
    static const std::string home = [] {
        if (!mkdtemp(scratch)) std::abort();
        std::atexit([] { std::filesystem::remove_all(scratch); });
        FS::Initialize(scratch, scratch, {});
        return std::string(scratch);
    }();
    return home;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    const std::string& home = Home();
    FuzzSupport::StartConnection(CL::CA_CONNECTED);
    std::string dir = home + "/demos";
    mkdir(dir.c_str(), 0700);
    FILE* file = std::fopen((dir + "/fuzz.dm_86").c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    int handle = 0;
    FS_FOpenFileRead("demos/fuzz.dm_86", &handle);
    if (!handle) return 0;
    CL::clc.demofile = handle;
    CL::clc.demoplaying = true;
    try {
        while (CL::cls.state >= CL::CA_CONNECTED && CL::cls.state < CL::CA_PRIMED) CL::CL_ReadDemoMessage();
        for (int frame = 0; frame < 64 && CL::clc.demoplaying; frame++) {
            CL::cls.realtime += 50;
            CL::CL_SetCGameTime();
        }
    } catch (const Sys::DropErr&) {
    }
    CL::CL_CloseDemoPlayback();
    return 0;
}
