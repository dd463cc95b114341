// Hostile modes for the engine's tests: each value of "cgame.hostile" breaks one rule of the
// protocol, so that the engine's refusal (and its text) can be checked from outside.
#include <cstdlib>

#include <unistd.h>
#include <thread>

#include "common/CommandBufferLayout.h"
#include "modules/cgame/CGameLocal.h"
#include "modules/runtime/VMMain.h"

namespace CGame {

namespace {

// A synchronous call of any id with no arguments.
template <uint32_t Id> using RawCall = IPC::SyncMessage<IPC::Message<Id>>;

void WriteRaw(const IPC::Writer& record) { state.commands.Write(record); }

// Each mode misbehaves once: the module the engine starts after the drop is a well-behaved one.
void UseUpMode() { VM::SetCvar("cgame.hostile", ""); }

} // namespace

bool HandOverHostileRegion() {
    uint32_t size = 0;
    if (state.hostileMode == "region127") size = 127;
    else if (state.hostileMode == "region128") size = 128;
    else return false;
    UseUpMode();
    // The engine may round the object up: the hand-over declares the small size itself.
    IPC::FileDesc desc = VM::CreateSharedMemory(size);
    VM::SendMsg<VM::CommandBufferLocateMsg>(IPC::FileDesc{desc.fd, IPC::TAG_SHARED_MEMORY, size});
    close(desc.fd);
    return true;
}

bool RunHostileFrame() {
    const std::string mode = state.hostileMode;
    if (mode.empty() || mode == "redraw") return false;
    UseUpMode();
    if (mode == "badmajor") {
        VM::SendMsg<RawCall<IPC::Id(8, 0)>>();
    } else if (mode == "badcmdbufferminor") {
        VM::SendMsg<RawCall<IPC::Id(7, 2)>>();
    } else if (mode == "badminor") {
        VM::SendMsg<RawCall<IPC::Id(0, CG_UNUSED_38)>>();
    } else if (mode == "socketminorinbuffer") {
        WriteRaw(IPC::BuildMessage<RawCall<IPC::Id(0, CG_UPDATESCREEN)>>());
        state.commands.Consume();
    } else if (mode == "shortrecord") {
        // A stretched picture cut after its first two floats.
        IPC::Writer record;
        record.WriteU32(DrawStretchPicMsg::id);
        record.Write(1.0f);
        record.Write(2.0f);
        WriteRaw(record);
        state.commands.Consume();
    } else if (mode == "polycount") {
        Write<AddPolysToSceneMsg>(state.whiteShader, std::vector<polyVert_t>(3), 3, 5);
        state.commands.Consume();
    } else if (mode == "texture") {
        int handle = 0;
        VM::SendMsg<GenerateTextureMsg>(std::vector<uint8_t>(10), 4, 4, handle);
    } else if (mode == "bones") {
        static const refEntity_t entity{};
        IPC::Writer record;
        record.WriteU32(AddRefEntityToSceneMsg::id);
        record.WriteRaw(&entity, REFENTITY_HEAD_SIZE);
        record.WriteU32(SK_ABSOLUTE);
        record.WriteU32(MAX_BONES + 1);
        record.WriteRaw(entity.skeleton.bounds, sizeof(entity.skeleton.bounds));
        record.Write(1.0f);
        WriteRaw(record);
        state.commands.Consume();
    } else if (mode == "crash") {
        std::abort();
    } else if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::hours(1));
    } else {
        return false;
    }
    return true;
}

} // namespace CGame
