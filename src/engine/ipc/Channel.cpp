#include "ipc/IPC.h"

#include "common/IPCError.h"
#include "framework/Errors.h"

namespace IPC {

// The shared IPC code reports through this; defined here because every engine program that
// talks to a module links this file.
void Fail(std::string_view message) {
    Sys::Drop(message);
}

void Channel::Reset() {
    socket.Close();
    replies.clear();
    canSendSyncMsg = true;
}

std::pair<uint32_t, Reader> Channel::RecvMsg() {
    Reader reader = socket.RecvWholeMsg();
    uint32_t id = reader.ReadU32();
    return {id, std::move(reader)};
}

void DropSyncMsgForbidden(uint32_t id) {
    Sys::Drop("Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x%x", id);
}

} // namespace IPC
