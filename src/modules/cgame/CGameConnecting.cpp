// The connecting screen: the server being joined, the step of the connection, how many times the
// request went out, and the server's answer when it refused.
#include <fmt/format.h>

#include "modules/cgame/CGameLocal.h"
#include "modules/runtime/VMMain.h"

namespace CGame {

namespace {

constexpr float ROW_HEIGHT = 20.0f;
constexpr Color TITLE_COLOR = {0.9f, 0.8f, 0.3f, 1.0f};
constexpr Color MESSAGE_COLOR = {1.0f, 0.4f, 0.3f, 1.0f};

const char* StepName(int connState) {
    switch (connState) {
    case 2: return "Awaiting challenge...";
    case 3: return "Awaiting connection...";
    case 4: return "Awaiting game state...";
    case 5: return "Downloading...";
    case 6: return "Loading...";
    case 7: return "Awaiting snapshot...";
    default: return "";
    }
}

std::string Terminated(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

} // namespace

void DrawConnectingScreen(const ClientStateRecord& client) {
    DrawBackground();
    std::string server = Terminated(client.servername, sizeof(client.servername));
    DrawText(32.0f, 32.0f, "Connecting to " + server, TITLE_COLOR);
    float y = 80.0f;
    DrawText(48.0f, y, StepName(client.connState));
    y += ROW_HEIGHT;
    // The first request counts as one: each later one is a resend.
    if (client.connState <= 3) {
        DrawText(48.0f, y, fmt::format("resends: {}", client.connectPacketCount > 0 ? client.connectPacketCount - 1 : 0));
        y += ROW_HEIGHT;
    }
    std::string message = Terminated(client.messageString, sizeof(client.messageString));
    if (!message.empty()) DrawText(48.0f, y + ROW_HEIGHT, message, MESSAGE_COLOR);

    std::string line = fmt::format("cgame: connecting to {}: {} ({} sent){}", server, StepName(client.connState), client.connectPacketCount,
                                   message.empty() ? "" : ": " + message);
    if (line != state.connectingLogged) {
        state.connectingLogged = line;
        DebugLine(line);
    }
}

} // namespace CGame
