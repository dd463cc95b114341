// System events: what the input layer, the terminal and the sockets hand to the engine, and the ring
// the event loop takes them from (main thread only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/Network.h"

namespace Keyboard {

// One identity of a key: kind 0 is "no key"; the client gives meaning to the other kinds and ids.
struct Key {
    int kind = 0;
    int id = 0;
};

} // namespace Keyboard

namespace Sys {

enum EventType : int {
    CONSOLE_KEY_EVENT = 0,
    KEY_EVENT = 1,
    CHAR_EVENT = 2,
    MOUSE_EVENT = 3,
    MOUSE_POS_EVENT = 4,
    JOYSTICK_EVENT = 5,
    CONSOLE_INPUT_EVENT = 6,
    PACKET_EVENT = 7,
    FOCUS_EVENT = 8,
};

class EventBase {
public:
    explicit EventBase(int type_) : type(type_) {}
    virtual ~EventBase() = default;
    int type;
};

// The console toggle key was pressed.
class ConsoleKeyEvent : public EventBase {
public:
    ConsoleKeyEvent() : EventBase(CONSOLE_KEY_EVENT) {}
};

class KeyEvent : public EventBase {
public:
    KeyEvent(Keyboard::Key key_, Keyboard::Key key2_, bool down_, bool repeat_, int time_)
        : EventBase(KEY_EVENT), key(key_), key2(key2_), down(down_), repeat(repeat_), time(time_) {}
    Keyboard::Key key;
    // The same physical key under its other identity, or kind 0.
    Keyboard::Key key2;
    bool down;
    bool repeat;
    int time;
};

class CharEvent : public EventBase {
public:
    explicit CharEvent(int ch_) : EventBase(CHAR_EVENT), ch(ch_) {}
    int ch;  // a Unicode code point
};

class MouseEvent : public EventBase {
public:
    MouseEvent(int dx_, int dy_) : EventBase(MOUSE_EVENT), dx(dx_), dy(dy_) {}
    int dx, dy;
};

class MousePosEvent : public EventBase {
public:
    MousePosEvent(int x_, int y_) : EventBase(MOUSE_POS_EVENT), x(x_), y(y_) {}
    int x, y;
};

class JoystickEvent : public EventBase {
public:
    JoystickEvent(int axis_, int value_) : EventBase(JOYSTICK_EVENT), axis(axis_), value(value_) {}
    int axis, value;
};

// One line typed on the terminal in line mode.
class ConsoleInputEvent : public EventBase {
public:
    explicit ConsoleInputEvent(std::string text_) : EventBase(CONSOLE_INPUT_EVENT), text(std::move(text_)) {}
    std::string text;
};

class PacketEvent : public EventBase {
public:
    PacketEvent(const netAddress_t& adr_, std::vector<uint8_t> data_) : EventBase(PACKET_EVENT), adr(adr_), data(std::move(data_)) {}
    netAddress_t adr;
    std::vector<uint8_t> data;
};

class FocusEvent : public EventBase {
public:
    explicit FocusEvent(bool focus_) : EventBase(FOCUS_EVENT), focus(focus_) {}
    bool focus;
};

} // namespace Sys

constexpr int MAX_QUEUED_EVENTS = 1024;

// Takes ownership and queues the event; a full ring drops its oldest event with "Com_QueueEvent: overflow".
void Com_QueueEvent(std::unique_ptr<Sys::EventBase> event);
// Takes every event that is or becomes available (terminal lines, one datagram at a time) and hands each to
// its consumer, then delivers the loopback packets. A consumer's drop leaves the rest queued.
void Com_EventLoop();
// The level load's pass, run from inside a server message: hands the terminal lines and the waiting mouse,
// focus, joystick and typed-line events to their consumers; packets, keys and characters stay queued in
// their order for the next Com_EventLoop. A consumer's drop leaves the rest queued.
void Com_HandleWaitingEvents();
// Events waiting in the ring.
int Com_QueuedEventCount();
