// The server list of the main screen: the first servers of the master and local lists with their pings,
// refreshed through the engine's browser requests; a digit key joins the server of that line.
#include <algorithm>

#include "common/InfoValue.h"
#include "modules/cgame/CGameLocal.h"
#include "modules/runtime/VMMain.h"

namespace CGame {

namespace {

constexpr int MAX_SHOWN = 9;
constexpr int INFO_LENGTH = 1024;
constexpr float GLYPH_HEIGHT = 16.0f;

// One line of the list. A ping of zero or less means there is no figure to show: it is drawn as
// dots and left out of the log.
struct ShownServer {
    std::string hostName;
    std::string mapName;
    std::string address;
    int ping = -1;
};
// Rebuilt by each refresh and emptied off the main screen. The digit drawn on a line is its index
// here plus one, and ServerListKey relies on that.
std::vector<ShownServer> shown;
std::string lastLogged;

} // namespace

void RefreshServerList() {
    std::vector<ShownServer> servers;
    // Source 1 is asked first and so takes the upper lines; source 0 gets what is left of the
    // nine.
    for (int source : {1, 0}) {
        int count = 0;
        VM::SendMsg<LanGetServerCountMsg>(source, count);
        if (count <= 0) continue;
        VM::SendMsg<LanMarkServerVisibleMsg>(source, -1, true);
        bool pending = false;
        // The pending answer is not waited for: the main screen asks again every frame, so new
        // pings appear as they arrive.
        VM::SendMsg<LanUpdateVisiblePingsMsg>(source, pending);
        // The limit counts servers kept, so an entry without an address uses up no line and the
        // next index is tried.
        for (int i = 0; i < count && int(servers.size()) < MAX_SHOWN; i++) {
            std::string info;
            VM::SendMsg<LanGetServerInfoMsg>(source, i, INFO_LENGTH, info);
            ShownServer server;
            server.hostName = InfoValue(info, "hostname");
            server.mapName = InfoValue(info, "mapname");
            server.address = InfoValue(info, "addr");
            // A missing or non-numeric ping becomes 0.
            server.ping = std::atoi(InfoValue(info, "ping").c_str());
            if (!server.address.empty()) servers.push_back(server);
        }
    }
    shown = std::move(servers);

    std::string line;
    for (const ShownServer& server : shown) {
        line += (line.empty() ? "" : ", ") + server.address + " " + (server.hostName.empty() ? "?" : server.hostName);
        if (server.ping > 0) line += " " + std::to_string(server.ping) + "ms";
    }
    // A changed ping is enough for a new line. An empty list logs nothing and keeps lastLogged, so
    // the same list coming back is not logged twice.
    if (!line.empty() && line != lastLogged) {
        lastLogged = line;
        DebugLine("cgame: servers: " + line);
    }
}

float DrawServerList(float y, float bottom) {
    for (size_t i = 0; i < shown.size(); i++) {
        // A row is drawn only if it fits whole: with bottom at 408, one at 376 ends at 392 and is
        // drawn, one at 396 would end at 412 and is not.
        if (y + GLYPH_HEIGHT > bottom) break;
        const ShownServer& server = shown[i];
        std::string ping = server.ping > 0 ? std::to_string(server.ping) + "ms" : "...";
        DrawText(48.0f, y, std::to_string(i + 1) + " " + (server.hostName.empty() ? server.address : server.hostName) + "  " + server.mapName +
                               "  " + ping);
        y += GLYPH_HEIGHT + 4.0f;
    }
    return y;
}

void ForgetServerList() { shown.clear(); }

bool ServerListKey(KeyRecord key) {
    // Here the id is a character, so '3' gives index 2. A digit beyond the list is declined.
    if (key.kind != 1 || key.id < '1' || key.id > '9') return false;
    size_t index = size_t(key.id - '1');
    if (index >= shown.size()) return false;
    VM::SendConsoleCommand("connect " + shown[index].address);
    return true;
}

} // namespace CGame
