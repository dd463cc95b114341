// The engine's side of module connections: channels, synchronous calls, and serving module calls.
// Every failure is a drop (Sys::Drop) whose text begins "IPC: " or "Reader: ".
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "common/IPCMessages.h"
#include "common/IPCSocket.h"
#include "common/SharedMemory.h"

namespace IPC {

class Channel {
public:
    Socket socket;
    // Never filled by this engine (replies are consumed by the waiting call); kept so that a reset
    // releases whatever it might hold.
    std::unordered_map<uint32_t, Reader> replies;
    // False while a plain Message is being served: the engine may not call into a module then.
    bool canSendSyncMsg = true;

    // Closes the socket, empties the replies and allows synchronous messages again.
    void Reset();
    // One whole message; the reader stands after its id. Drops "IPC: Unexpected end of message"
    // when fewer than 4 bytes arrived.
    std::pair<uint32_t, Reader> RecvMsg();
};

// Serves a call that arrives while the engine waits for a reply (the module host implements it).
class NestedCallHandler {
public:
    virtual void HandleNestedSyscall(uint32_t id, Reader reader) = 0;

protected:
    ~NestedCallHandler() = default;
};

// Saves canSendSyncMsg, sets it for the call being served, restores it when the work ends.
class SyncMsgPermission {
public:
    SyncMsgPermission(Channel& channel_, bool allow) : channel(channel_), saved(channel_.canSendSyncMsg) {
        channel_.canSendSyncMsg = allow;
    }
    ~SyncMsgPermission() { channel.canSendSyncMsg = saved; }
    SyncMsgPermission(const SyncMsgPermission&) = delete;
    SyncMsgPermission& operator=(const SyncMsgPermission&) = delete;

private:
    Channel& channel;
    bool saved;
};

[[noreturn]] void DropSyncMsgForbidden(uint32_t id);

// The synchronous call: sends Msg with the arguments (the first values of all), then serves the
// module's calls until the reply arrives and reads the results (the last values) from it.
template <typename Msg, typename... All> void SendMsg(Channel& channel, NestedCallHandler& handler, All&&... all) {
    static_assert(Msg::sync, "only synchronous messages are sent to modules");
    if (!channel.canSendSyncMsg) DropSyncMsgForbidden(Msg::id);
    channel.socket.SendMsg(BuildCall<Msg>(all...));
    while (true) {
        auto [id, reader] = channel.RecvMsg();
        if (id == ID_REPLY) {
            // Replies get no end check.
            ReadResults<Msg>(reader, all...);
            return;
        }
        handler.HandleNestedSyscall(id, std::move(reader));
    }
}

// Serves one module call: reads the arguments, checks the end, runs func(inputs..., outputs&...)
// with canSendSyncMsg set for the kind of call, and replies to a SyncMessage.
template <typename Msg, typename Func> void HandleMsg(Channel& channel, Reader reader, Func&& func) {
    typename Msg::Inputs inputs;
    ReadTuple(reader, inputs);
    reader.CheckEndRead();
    typename Msg::Outputs outputs{};
    {
        SyncMsgPermission permission(channel, Msg::sync);
        std::apply([&](auto&... in) {
            std::apply([&](auto&... out) { func(in..., out...); }, outputs);
        }, inputs);
    }
    if constexpr (Msg::sync) {
        Writer reply;
        reply.WriteU32(ID_REPLY);
        WriteTuple(reply, outputs);
        channel.socket.SendMsg(reply);
    }
}

} // namespace IPC
