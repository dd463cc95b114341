// The client run on a private X server with its own home path and Mesa shader cache, for the GLSL
// process tests. Header-only and test-local.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace TestSupport {

class GLSLEngineRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Running()) << server.Error(); }

    // Mesa's own disk cache stays on (with it off llvmpipe offers no program binary format), in a
    // folder of the test's.
    ProcessResult Run(const std::vector<std::string>& args, std::chrono::seconds timeout = std::chrono::seconds(120)) {
        ProcessOptions options;
        options.args = {"-homepath", home.Path(), "-set", "r_fullscreen", "0", "-set", "r_mode", "3"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = Environment();
        options.timeout = timeout;
        return RunProcess(options);
    }
    // The same client in the same window (the programs' headers depend on its size), driven through
    // its console, its output in the log folder.
    std::unique_ptr<EngineSession> Session(const std::vector<std::string>& args) {
        SessionOptions options;
        options.env = Environment();
        std::vector<std::string> all = {"-set", "r_mode", "3"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<EngineSession>(home.Path(), all, logs / "engine.log", options);
    }
    std::map<std::string, std::string> Environment() const {
        return {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_RUNTIME_DIR", mesaCache.Path()},
                {"MESA_SHADER_CACHE_DIR", mesaCache.Path()}};
    }

    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }

    XServer server;
    TempDir home;
    TempDir mesaCache;
    TempDir logs;
};

// Each text appears in the log after the one before it.
inline void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& text : texts) {
        std::size_t found = log.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\n" << log;
        if (found == std::string::npos) return;
        at = found + text.size();
    }
}

} // namespace TestSupport
