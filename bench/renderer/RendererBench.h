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
#include "renderer/core/tr_local.h"

namespace RendererBench {

struct Renderer {
    TestSupport::XServer server;
    TestSupport::TempDir cache;
    RendererExports* re = nullptr;

    Renderer() {
        setenv("LP_NUM_THREADS", "2", 1);
        TestSupport::SetDrawingEnvironment(server, cache.Path());
        Com_InitHunkMemory();
        static const RendererImports imports = RendererTest::Imports();
        Cvar_Set("r_fullscreen", "0");
        Cvar_Set("r_mode", "3");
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

inline Renderer& Get() {
    static Renderer renderer;
    return renderer;
}

} // namespace RendererBench
