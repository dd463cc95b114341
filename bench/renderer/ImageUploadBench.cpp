// R_FindImageFile end to end (search, decode, upload, mipmaps) for the same 1024 × 1024 picture as a
// PNG and as a DXT1 DDS with its levels, on a hidden window of SDL's offscreen driver.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL.h>

#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"
#include "framework/Log.h"
#include "renderer/frame/Frame.h"

namespace {

// Setup runs once, on the first Get(): it opens a hidden GL context, writes one picture as PNG and
// DDS into a folder pak, and fills in the renderer state that image loading uses without a full
// renderer start. Both benchmarks go through FindImage, which skips with an error if Setup didn't
// finish. Otherwise it empties the image system before each pass with the clock paused, then times
// one load.
class NullTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

struct Setup {
    std::string dir;
    // Set at the very end of the constructor, so any early return leaves it false.
    bool ok = false;
    Setup() {
        static NullTarget quiet;
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &quiet);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        // SDL applies these when the window and context are created, so they must be set before
        // both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window || !SDL_GL_CreateContext(window)) return;
        GLenum result = glewInit();
        // GLEW reports the missing GLX display after loading the core entry points, so the context
        // is still usable without an X display.
        if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY) return;

        char pattern[] = "/tmp/vessar-uploadbench-XXXXXX";
        dir = mkdtemp(pattern);
        std::vector<unsigned char> texels(1024 * 1024 * 4);
        // A row is 4096 bytes, so i / 4096 is the row number. Without it all rows would be equal,
        // since 4096 * 7 is a multiple of 256.
        for (size_t i = 0; i < texels.size(); i++) texels[i] = static_cast<unsigned char>((i * 7 + i / 4096) & 0xFF);
        for (size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
        std::ofstream(dir + "/p.rgba", std::ios::binary).write(reinterpret_cast<const char*>(texels.data()), texels.size());
        std::string source = "convert -size 1024x1024 -depth 8 rgba:" + dir + "/p.rgba ";
        if (std::system((source + dir + "/picture.png").c_str()) != 0) return;
        // Ten levels below the full size: 512 down to 1.
        if (std::system((source + "-define dds:compression=dxt1 -define dds:mipmaps=10 " + dir + "/picture.dds").c_str()) != 0) return;
        std::filesystem::remove(dir + "/p.rgba");
        FS::PakInfo pak;
        pak.name = "bench";
        pak.type = FS::PakType::DIR;
        pak.path = dir + "/";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);

        Com_InitHunkMemory();
        R_Register();
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glConfig.maxTextureSize);
        glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &glConfig2.maxCubeMapTextureSize);
        glConfig.vidWidth = 1920;
        glConfig.vidHeight = 1080;
        tr.currenttextures.assign(16, 0);
        ok = true;
    }
    ~Setup() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

Setup& Get() {
    static Setup setup;
    return setup;
}

void FindImage(benchmark::State& state, const char* file) {
    if (!Get().ok) {
        state.SkipWithError("no offscreen GL context");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Without this reset, later passes could find the image already registered. Images are
        // shut down before the hunk is cleared and set up again after it.
        R_ShutdownImages();
        Hunk_Clear();
        R_InitImages();
        state.ResumeTiming();
        ImageParams params;
        Image* image = R_FindImageFile(file, params);
        if (!image) std::abort();
        // Waits for the GPU, so the upload and mipmaps fall inside the timed part.
        glFinish();
    }
}

void BM_FindImageFilePNG(benchmark::State& state) { FindImage(state, "picture.png"); }
void BM_FindImageFileDDS(benchmark::State& state) { FindImage(state, "picture.dds"); }

} // namespace

BENCHMARK(BM_FindImageFilePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindImageFileDDS)->Unit(benchmark::kMillisecond);
