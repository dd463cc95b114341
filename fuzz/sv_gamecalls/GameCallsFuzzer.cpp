// Arbitrary game calls of the server's module to the dispatch, over a mapped region of the module's
// layout, and arbitrary answers to the netcode table request.
//
// Input: a selector byte (below 22: that game call; 22 to 254: the call id from the next two bytes;
// 255: a netcode table reply), then the payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "ServerFuzz.h"
#include "filesystem/FileSystem.h"
#include "server/ServerLocal.h"

namespace {

constexpr int ENTITY_SIZE = 448;
constexpr int CLIENT_SIZE = 600;
constexpr int CLIENTS = 4;
const char ENTITY_TEXT[] = "{ \"classname\" \"worldspawn\" }\n{ \"origin\" \"1 2 3\" // note\n}";

struct Setup {
    Setup() {
        char home[] = "/tmp/sv-fuzz-home-XXXXXX";
        char lib[] = "/tmp/sv-fuzz-lib-XXXXXX";
        FS::Initialize(mkdtemp(home), mkdtemp(lib), {});
        SV_Init();
        svs.clients = std::make_unique<client_t[]>(CLIENTS);
        svs.maxClients = CLIENTS;
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        peer = std::move(pair.second);
        fcntl(peer.GetDesc(), F_SETFL, O_NONBLOCK);
    }
    // A fresh region each run, as a module would pass it.
    void MapRegion() { FuzzSupport::MapRegion(64, ENTITY_SIZE, CLIENT_SIZE); }
    void DrainReplies() {
        std::vector<uint8_t> buffer(1 << 17);
        while (read(peer.GetDesc(), buffer.data(), buffer.size()) > 0) {
        }
    }
    IPC::Channel channel;
    IPC::Socket peer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static Setup setup;
    if (size < 1) return 0;
    uint8_t selector = data[0];
    size_t pos = 1;
    try {
        if (selector == 255) {
            IPC::Reader reader(std::vector<uint8_t>(data + pos, data + size), {});
            auto fields = reader.Read<std::vector<Game::NetcodeField>>();
            int stateSize = reader.Read<int>();
            SV_InstallNetcodeTable(std::move(fields), stateSize);
            FuzzSupport::Check(MSG_PlayerStateSize() >= MIN_PLAYERSTATE_SIZE && MSG_PlayerStateSize() <= MAX_PLAYERSTATE_SIZE);
            return 0;
        }
        int minor = selector;
        if (selector >= 22) {
            if (size < 3) return 0;
            minor = data[1] | data[2] << 8;
            pos = 3;
        }
        setup.MapRegion();
        sv.entityParsePoint = ENTITY_TEXT;
        IPC::Reader reader(std::vector<uint8_t>(data + pos, data + size), {});
        gvm.GameSyscall(minor, std::move(reader), setup.channel);
    } catch (const Sys::DropErr&) {
    }
    setup.DrainReplies();
    return 0;
}
