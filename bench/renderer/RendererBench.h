// Shared by the GL benchmarks: the renderer started on a private Xvfb with a fixed llvmpipe thread count.
#pragma once

#include <cstdlib>
#include <memory>

#include "GLContext.h"
#include "TempDir.h"
#include "TestImports.h"
#include "XServer.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "renderer/Renderer.h"
#include "renderer/frame/Frame.h"

namespace RendererBench {

struct Renderer {
    TestSupport::XServer server;
    TestSupport::TempDir cache;
    RendererExports* re = nullptr;

    // mode: the r_mode of the window ("3" is 640 x 480, "8" 1280 x 720).
    explicit Renderer(const char* mode = "3") {
        setenv("LP_NUM_THREADS", "2", 1);
        TestSupport::SetDrawingEnvironment(server, cache.Path());
        Com_InitHunkMemory();
        static const RendererImports imports = RendererTest::Imports();
        Cvar_Set("r_fullscreen", "0");
        Cvar_Set("r_mode", mode);
        re = GetRefAPI(REF_API_VERSION, &imports);
        GLConfig config;
        GLCapabilities capabilities;
        if (!server.Running() || !re->BeginRegistration(&config, &capabilities)) std::abort();
    }
    ~Renderer() {
        re->Shutdown(true);
        Com_ShutdownHunkMemory();
    }
};

// The program's one renderer, started on first use with that mode.
inline Renderer& Get(const char* mode = "3") {
    static Renderer renderer(mode);
    return renderer;
}

} // namespace RendererBench
