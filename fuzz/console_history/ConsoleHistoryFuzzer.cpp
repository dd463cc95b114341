// A "conhistory" file of any bytes loaded from a home path, walked through, added to and written back.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "FuzzSupport.h"
#include "application/ConsoleHistory.h"
#include "filesystem/FileSystem.h"

namespace {

std::string home;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    char pattern[] = "/tmp/vessar-fuzz-history-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    home = pattern;
    FS::Initialize(home, home, {});
    std::atexit([] {
        unlink((home + "/conhistory").c_str());
        unlink((home + "/conhistory.tmp").c_str());
        rmdir((home + "/pkg").c_str());
        rmdir(home.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    if (FILE* file = std::fopen((home + "/conhistory").c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    Console::History history;
    history.Load();
    FuzzSupport::Check(history.Lines().size() <= Console::History::FILE_LINES);
    Console::HistoryState state;
    std::string line = history.Prev(state, "typed");
    for (int i = 0; i < 3; i++) line = history.Prev(state, line);
    history.Next(state);
    history.Add(state, "echo fuzz");
    FuzzSupport::Check(!history.Lines().empty() && history.Lines().back() == "echo fuzz");
    return 0;
}
