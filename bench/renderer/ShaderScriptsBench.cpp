// ScanAndLoadShaderFiles over the Nexuiz scripts and over generated script sets of 1 and 10 MB, each beside
// reading the same files and tokenizing their text with the framework tokenizer alone; and registering
// 4,000 script definitions (parse and finish, images answered by the built-in ones), with the hunk
// bytes each shader takes.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Compare.h"
#include "filesystem/FileSystem.h"
#include "framework/Cvar.h"
#include "framework/Hunk.h"
#include "framework/Log.h"
#include "framework/Parse.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

const std::string nexuizData = "/usr/share/games/nexuiz/data";

class NullTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

Image fakeImage{};

void Quiet() {
    static NullTarget quiet;
    static bool once = [] {
        for (Log::TargetId id : {Log::TargetId::GRAPHICAL_CONSOLE, Log::TargetId::TTY_CONSOLE, Log::TargetId::LOGFILE}) {
            Log::SetTarget(id, &quiet);
        }
        Com_InitHunkMemory();
        R_Register();
        // The built-in images stand in for every map ("$white" and friends) without GL.
        builtinImages.defaultImage = builtinImages.whiteImage = builtinImages.blackImage = &fakeImage;
        builtinImages.flatImage = builtinImages.noFalloffImage = builtinImages.blackCubeImage = &fakeImage;
        return true;
    }();
    (void)once;
}

// One generated definition of about 250 bytes: a colour map and a lightmap stage with a few keywords.
std::string Definition(int n) {
    return "textures/gen/shader" + std::to_string(n) + "\n{\n\tqer_editorimage textures/gen/x.tga\n"
           "\tsurfaceparm nomarks\n\t{\n\t\tmap $whiteimage\n\t\trgbGen identity\n\t\ttcMod scroll 0.1 0.2\n\t}\n"
           "\t{\n\t\tmap $lightmap // the light\n\t\tblendFunc filter\n\t}\n}\n";
}

// A directory pak of generated scripts of about that many bytes, 64 KB per file; loaded alone.
void LoadGeneratedPak(size_t bytes) {
    static std::string root;
    if (root.empty()) {
        char pattern[] = "/tmp/shader_bench_XXXXXX";
        root = mkdtemp(pattern);
    }
    std::string dir = root + "/" + std::to_string(bytes);
    if (!std::filesystem::exists(dir + "/scripts")) {
        std::filesystem::create_directories(dir + "/scripts");
        int n = 0, file = 0;
        size_t written = 0;
        while (written < bytes) {
            std::string text;
            while (text.size() < 65536) text += Definition(n++);
            std::ofstream(dir + "/scripts/gen" + std::to_string(file++) + ".shader") << text;
            written += text.size();
        }
    }
    FS::PakPath::ClearPaks();
    FS::PakInfo pak;
    pak.name = "gen";
    pak.type = FS::PakType::DIR;
    pak.path = dir + "/";
    FS::PakPath::LoadPak(pak, std::nullopt, "", false);
}

bool LoadNexuiz() {
    FS::PakPath::ClearPaks();
    for (const char* name : {"data", "textures"}) {
        FS::PakInfo pak;
        pak.name = name;
        pak.type = FS::PakType::ZIP;
        pak.path = nexuizData + "/" + name + ".pk3";
        if (!std::filesystem::exists(pak.path)) return false;
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    }
    return true;
}

void Scan(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        Hunk_Clear();
        shaderScripts = {};
        ScanAndLoadShaderFiles();
        benchmark::DoNotOptimize(shaderScripts.textBlock);
    }
    for (const std::string& file : FS::PakPath::ListFilesRecursive("scripts")) {
        std::error_code err;
        bytes += FS::PakPath::ReadFile("scripts/" + file, err).size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// The limit: the same files read and every token walked once, nothing stored.
void Tokenize(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::string& file : FS::PakPath::ListFilesRecursive("scripts")) {
            if (file.size() < 7 || file.compare(file.size() - 7, 7, ".shader") != 0) continue;
            std::error_code err;
            std::string text = FS::PakPath::ReadFile("scripts/" + file, err);
            bytes += text.size();
            const char* p = text.c_str();
            while (p) benchmark::DoNotOptimize(COM_ParseExt(&p, true));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_ScanNexuiz(benchmark::State& state) {
    Quiet();
    if (!LoadNexuiz()) return state.SkipWithError("nexuiz-data is not installed");
    Scan(state);
}
void BM_TokenizeNexuiz(benchmark::State& state) {
    Quiet();
    if (!LoadNexuiz()) return state.SkipWithError("nexuiz-data is not installed");
    Tokenize(state);
}
void BM_ScanGenerated(benchmark::State& state) {
    Quiet();
    LoadGeneratedPak(static_cast<size_t>(state.range(0)) << 20);
    Scan(state);
}
void BM_TokenizeGenerated(benchmark::State& state) {
    Quiet();
    LoadGeneratedPak(static_cast<size_t>(state.range(0)) << 20);
    Tokenize(state);
}

// Parse and finish 4,000 definitions; com_hunkused (kept within 2,500 bytes) gives the hunk they take.
void BM_Register4000(benchmark::State& state) {
    Quiet();
    LoadGeneratedPak(1 << 20);
    constexpr int count = 4000;
    double bytesPerShader = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Hunk_Clear();
        R_InitShaders();
        double before = std::atof(Cvar::GetValue("com_hunkused").c_str());
        state.ResumeTiming();
        for (int n = 0; n < count; n++) {
            std::string name = "textures/gen/shader" + std::to_string(n);
            benchmark::DoNotOptimize(R_FindOrParseShader(name.c_str(), SHADER_3D_STATIC, 0));
        }
        state.PauseTiming();
        double after = std::atof(Cvar::GetValue("com_hunkused").c_str());
        bytesPerShader = (after - before) / count;
        state.ResumeTiming();
    }
    state.counters["hunk_bytes_per_shader"] = bytesPerShader;
    state.counters["shaders_per_second"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_ScanNexuiz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeNexuiz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanGenerated)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeGenerated)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Register4000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCH_COMPARE("BM_ScanNexuiz", "BM_TokenizeNexuiz");
BENCH_COMPARE("BM_ScanGenerated/1", "BM_TokenizeGenerated/1");
BENCH_COMPARE("BM_ScanGenerated/10", "BM_TokenizeGenerated/10");
