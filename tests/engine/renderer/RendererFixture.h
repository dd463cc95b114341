// Shared by the renderer's GL tests: a private X server and the renderer started in this process
// through its interface tables, as the client starts it.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GLContext.h"
#include "TempDir.h"
#include "TestImports.h"
#include "XServer.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "renderer/Renderer.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/sdl_glimp.h"

namespace RendererTest {

// One X server and hunk for the test program; each test starts and stops the renderer.
class RendererFixture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new TestSupport::XServer();
        cache = new TestSupport::TempDir();
        if (server->Running()) TestSupport::SetDrawingEnvironment(*server, cache->Path());
        Com_InitHunkMemory();
    }
    static void TearDownTestSuite() {
        Com_ShutdownHunkMemory();
        delete cache;
        delete server;
    }

    void SetUp() override { ASSERT_TRUE(server->Running()) << server->Error(); }
    void TearDown() override {
        if (re) re->Shutdown(true);
        Hunk_Clear();
    }

    // Sets the cvars (name, value pairs) and starts the renderer.
    bool Start(const std::vector<std::pair<std::string, std::string>>& cvars = {}) {
        Cvar_Set("r_fullscreen", "0");
        Cvar_Set("r_mode", "3");
        for (const auto& [name, value] : cvars) Cvar_Set(name.c_str(), value.c_str());
        static const RendererImports imports = Imports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        return re && re->BeginRegistration(&config, &capabilities);
    }

    static void ReadPixel(int x, int y, unsigned char rgba[4]) {
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }

    static inline TestSupport::XServer* server = nullptr;
    static inline TestSupport::TempDir* cache = nullptr;
    RendererExports* re = nullptr;
    GLConfig config{};
    GLCapabilities capabilities{};
};

} // namespace RendererTest
