// The system event ring and the event loop that empties it.
#include "application/Events.h"

#include <array>
#include <cstring>
#include <deque>

#include "application/ClientInterface.h"
#include "application/CommonCvars.h"
#include "application/Console.h"
#include "application/ServerInterface.h"
#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace {

constexpr const char OVERFLOW_TEXT[] = "Com_QueueEvent: overflow";
constexpr const char OVERSIZE_TEXT[] = "Com_EventLoop: oversize packet";
constexpr const char BAD_EVENT_TEXT[] = "Com_EventLoop: bad event type %s";
constexpr const char BAD_AXIS_TEXT[] = "CL_JoystickEvent: bad axis %i";
constexpr int MAX_JOYSTICK_AXES = 6;

// Counters of events ever queued and ever taken; the ring holds head - tail of them.
std::array<std::unique_ptr<Sys::EventBase>, MAX_QUEUED_EVENTS> eventQueue;
unsigned eventHead = 0;
unsigned eventTail = 0;

// The same seed in every run, so a packet sequence sees the same simulated losses.
uint32_t dropSimState = 0;

struct MouseSum {
    int dx = 0;
    int dy = 0;
    bool seen = false;
};

bool DropSimulated() {
    const legacyCvar_t* dropsim = Application::com_dropsim;
    if (!dropsim || !(dropsim->floatValue > 0.0f)) return false;
    dropSimState = dropSimState * 69069u + 1u;
    float r = static_cast<float>(dropSimState & 0xFFFF) * (1.0f / 65536.0f);
    return dropsim->floatValue > r;
}

void DeliverPacket(const Sys::PacketEvent& packet, uint8_t* buffer) {
    // A datagram without bytes says nothing; its empty payload may not even have an address to copy from.
    if (packet.data.empty()) return;
    if (DropSimulated()) return;
    if (packet.data.size() > static_cast<std::size_t>(MAX_MSGLEN)) {
        Log::Notice(OVERSIZE_TEXT);
        return;
    }
    msg_t msg;
    MSG_Init(&msg, buffer);
    std::memcpy(buffer, packet.data.data(), packet.data.size());
    msg.cursize = static_cast<int>(packet.data.size());
    if (Application::GetServer().Running()) Application::GetServer().PacketEvent(packet.adr, &msg);
    else Application::GetClient().PacketEvent(packet.adr, &msg);
}

struct TypedLine {
    std::string command;
    bool parseCvars;
};

TypedLine ConsoleLine(const std::string& line) {
    if (!line.empty() && (line[0] == '/' || line[0] == '\\')) return {line.substr(1), true};
    return {Str::Sprintf("%s %s", CON_ConsoleCommand(), line), false};
}

// Typed lines go to the front of the command buffer; those of one pass keep their typed order,
// also when a later event of the pass drops.
struct TypedLines {
    std::vector<TypedLine> lines;
    ~TypedLines() {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) Cmd::InsertCommandText(it->command, it->parseCvars, nullptr, false);
    }
};

void Dispatch(const Sys::EventBase& event, MouseSum& mouse, TypedLines& typed, uint8_t* packetBuffer) {
    Application::Client& client = Application::GetClient();
    switch (event.type) {
    case Sys::CONSOLE_KEY_EVENT:
        client.ToggleConsole();
        break;
    case Sys::KEY_EVENT: {
        auto& key = static_cast<const Sys::KeyEvent&>(event);
        if (!key.down) {
            client.KeyUpEvent(key.key, key.time);
            client.KeyUpEvent(key.key2, key.time);
        } else if (key.repeat) {
            client.KeyRepeatEvent(key.key);
            client.KeyRepeatEvent(key.key2);
        } else {
            client.KeyDownEvent(key.key, key.key2, key.time);
        }
        break;
    }
    case Sys::CHAR_EVENT: {
        int ch = static_cast<const Sys::CharEvent&>(event).ch;
        bool consoleTyping = (client.GetKeyCatchers() & Application::KEYCATCH_CONSOLE) ||
                             client.GetConnectionState() == Application::CA_DISCONNECTED;
        if (consoleTyping && ch > 31 && ch != 127) client.ConsoleFieldCharEvent(ch);
        client.CgameCharacterEvent(ch);
        break;
    }
    case Sys::MOUSE_EVENT: {
        auto& motion = static_cast<const Sys::MouseEvent&>(event);
        mouse.dx += motion.dx;
        mouse.dy += motion.dy;
        mouse.seen = true;
        break;
    }
    case Sys::MOUSE_POS_EVENT: {
        auto& pos = static_cast<const Sys::MousePosEvent&>(event);
        client.CgameMousePosEvent(pos.x, pos.y);
        break;
    }
    case Sys::JOYSTICK_EVENT: {
        auto& joystick = static_cast<const Sys::JoystickEvent&>(event);
        if (static_cast<unsigned>(joystick.axis) >= MAX_JOYSTICK_AXES) Sys::Drop(BAD_AXIS_TEXT, joystick.axis);
        client.SetJoystickAxis(joystick.axis, joystick.value);
        break;
    }
    case Sys::CONSOLE_INPUT_EVENT:
        typed.lines.push_back(ConsoleLine(static_cast<const Sys::ConsoleInputEvent&>(event).text));
        break;
    case Sys::PACKET_EVENT:
        DeliverPacket(static_cast<const Sys::PacketEvent&>(event), packetBuffer);
        break;
    case Sys::FOCUS_EVENT:
        client.CgameFocusEvent(static_cast<const Sys::FocusEvent&>(event).focus);
        break;
    default:
        Sys::Error(BAD_EVENT_TEXT, Str::Sprintf("%d", event.type));
    }
}

void QueueTerminalLines() {
    std::vector<std::string> lines;
    CON_Input(lines);
    for (std::string& line : lines) Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>(std::move(line)));
}

// Terminal lines, then at most one datagram, each time the ring runs empty.
void PollSources(uint8_t* packetBuffer) {
    QueueTerminalLines();
    netAddress_t from;
    msg_t msg;
    MSG_Init(&msg, packetBuffer);
    if (!NET_GetPacket(&from, &msg)) return;
    std::vector<uint8_t> payload(msg.data, msg.data + msg.cursize);
    Com_QueueEvent(std::make_unique<Sys::PacketEvent>(from, std::move(payload)));
}

// The pass's summed motion goes to the cgame while it takes the mouse, else to the user command.
void DeliverMouse(const MouseSum& mouse) {
    if (!mouse.seen) return;
    Application::Client& client = Application::GetClient();
    if (client.GetKeyCatchers() & Application::KEYCATCH_CGAME_MOUSE) client.CgameMouseEvent(mouse.dx, mouse.dy);
    else client.AddMouseMotion(mouse.dx, mouse.dy);
}

void DeliverLoopback(uint8_t* buffer) {
    netAddress_t from;
    msg_t msg;
    MSG_Init(&msg, buffer);
    while (NET_GetLoopPacket(NS_CLIENT, &from, &msg)) {
        Application::GetClient().PacketEvent(from, &msg);
        MSG_Init(&msg, buffer);
    }
    while (NET_GetLoopPacket(NS_SERVER, &from, &msg)) {
        if (Application::GetServer().Running()) Application::GetServer().PacketEvent(from, &msg);
        MSG_Init(&msg, buffer);
    }
}

// Left for the next pass at a level load: a packet would be parsed inside the server message that loads
// the level; a key press handled there would run its binding after the level start released the keys,
// with the old key serial, as a hold no key releases; console key and characters keep their order with
// the keys.
bool WaitsForTheNextPass(const Sys::EventBase& event) {
    switch (event.type) {
    case Sys::PACKET_EVENT:
    case Sys::KEY_EVENT:
    case Sys::CONSOLE_KEY_EVENT:
    case Sys::CHAR_EVENT:
        return true;
    default:
        return false;
    }
}

} // namespace

void Com_QueueEvent(std::unique_ptr<Sys::EventBase> event) {
    if (eventHead - eventTail >= MAX_QUEUED_EVENTS) {
        Log::Notice(OVERFLOW_TEXT);
        eventTail++;
    }
    // Overwrites (and so destroys) the dropped oldest event, if any.
    eventQueue[eventHead % MAX_QUEUED_EVENTS] = std::move(event);
    eventHead++;
}

int Com_QueuedEventCount() {
    return static_cast<int>(eventHead - eventTail);
}

void Com_EventLoop() {
    // Static: two 32 KiB buffers are too large for the stack of every pass.
    static uint8_t loopbackBuffer[MAX_MSGLEN];
    static uint8_t packetBuffer[MAX_MSGLEN];
    MouseSum mouse;
    TypedLines typed;

    for (;;) {
        if (eventHead == eventTail) {
            PollSources(packetBuffer);
            if (eventHead == eventTail) break;
        }
        std::unique_ptr<Sys::EventBase> event = std::move(eventQueue[eventTail % MAX_QUEUED_EVENTS]);
        eventTail++;
        if (!event) break;
        Dispatch(*event, mouse, typed, packetBuffer);
    }

    DeliverMouse(mouse);
    DeliverLoopback(loopbackBuffer);
}


void Com_HandleWaitingEvents() {
    QueueTerminalLines();
    // What waits for the next pass goes back into the ring at once, in its order; the events handled now
    // follow it back when one of them drops.
    std::deque<std::unique_ptr<Sys::EventBase>> now;
    while (eventHead != eventTail) {
        std::unique_ptr<Sys::EventBase> event = std::move(eventQueue[eventTail % MAX_QUEUED_EVENTS]);
        eventTail++;
        if (event) now.push_back(std::move(event));
    }
    for (auto it = now.begin(); it != now.end();) {
        if (!WaitsForTheNextPass(**it)) {
            ++it;
            continue;
        }
        Com_QueueEvent(std::move(*it));
        it = now.erase(it);
    }
    struct Requeue {
        std::deque<std::unique_ptr<Sys::EventBase>>& events;
        ~Requeue() {
            for (auto& event : events) Com_QueueEvent(std::move(event));
        }
    } requeue{now};
    MouseSum mouse;
    TypedLines typed;
    while (!now.empty()) {
        std::unique_ptr<Sys::EventBase> event = std::move(now.front());
        now.pop_front();
        Dispatch(*event, mouse, typed, nullptr);
    }
    DeliverMouse(mouse);
}
