// A "conhistory" file of any bytes loaded from a home path, walked through, added to and written back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzSupport.h"
#include "application/ConsoleHistory.h"
#include "filesystem/FileSystem.h"

namespace {

std::string home;

// Every piece of the text that ends with "\n", without it.
std::vector<std::string> CompleteLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.emplace_back(text, start, end - start);
    }
    return lines;
}

std::string ReadHistoryFile() {
    std::ifstream in(home + "/conhistory", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    // Only the file is limited: loading keeps every complete line, however many.
    FuzzSupport::Check(history.Lines() == CompleteLines(std::string(reinterpret_cast<const char*>(data), size)));
    Console::HistoryState state;
    std::string line = history.Prev(state, "typed");
    for (int i = 0; i < 3; i++) line = history.Prev(state, line);
    history.Next(state);
    history.Add(state, "echo fuzz");
    std::vector<std::string> lines = history.Lines();
    FuzzSupport::Check(!lines.empty() && lines.back() == "echo fuzz");
    // The file written back holds the last lines of the list, at most FILE_LINES of them, each ended.
    std::string written = ReadHistoryFile();
    std::size_t kept = std::min(lines.size(), Console::History::FILE_LINES);
    FuzzSupport::Check(!written.empty() && written.back() == '\n');
    FuzzSupport::Check(CompleteLines(written) == std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(kept), lines.end()));
    return 0;
}
