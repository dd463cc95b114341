// What the pak download tests share: a connection in Downloading with no game state, torn down with the
// base paks loaded again, and the last reliable command the client queued.
#pragma once

#include <fstream>
#include <sstream>

#include "ConnectionTestSupport.h"
#include "client/connection/cl_download.h"

namespace DownloadTest {

inline std::string LastCommand(int back = 0) {
    return ConnTest::clc.reliableCommands[CL::RingIndex(ConnTest::clc.reliableSequence - back, MAX_RELIABLE_COMMANDS)];
}

// A file's bytes, or "<missing>".
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CL::CL_ResetConnection();
        CL::CL_AbortDownloads();
        ConnTest::cls.state = CL::CA_DOWNLOADING;
        ConnTest::cl.gameState[CS_SYSTEMINFO] = "";
        ConnTest::Terminal().Clear();
    }
    void TearDown() override {
        CL::CL_AbortDownloads();
        ConnTest::cls.state = CL::CA_DISCONNECTED;
        FS::PakPath::ClearPaks();
        FS_LoadBasePaks();
    }
};

} // namespace DownloadTest
