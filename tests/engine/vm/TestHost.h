// A small module host for the tests: runs the test module and serves its calls like a game host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/CommonSyscalls.h"
#include "ipc/CommandBufferHost.h"
#include "modules/testmod/TestModuleMessages.h"
#include "vm/VM.h"

namespace VMTest {

using InitMsg = IPC::SyncMessage<IPC::Message<VM::MODULE_INIT, int>>;

// Equality compares both fields, so a test can compare a whole vector of records with the list it
// expects.
struct Record {
    int minor;
    int value;
    bool operator==(const Record&) const = default;
};

class RecordingCommandBuffer : public IPC::CommandBufferHost {
public:
    RecordingCommandBuffer() : IPC::CommandBufferHost("testmod") {}
    std::vector<Record> records;

protected:
    // Takes one int from each command and keeps it beside the minor number, in arrival order; a
    // non-zero major drops before anything is read or stored.
    void HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) override {
        if (major != 0) Sys::Drop("test command buffer: bad major %d", major);
        int value = reader.Read<int>();
        records.push_back({minor, value});
    }
};

class TestHost : public VM::VMBase {
public:
    explicit TestHost(std::string name = "testmod") : VM::VMBase(std::move(name), 0) {}
    // Stops here, while Syscall and the members it uses still exist; the base destructor would run
    // after they are gone.
    ~TestHost() override { Stop(); }

    // What a game host does: new services, the module, its init message.
    void Start() {
        // Syscall dereferences services, so they must exist before the module can make its first
        // call.
        services = std::make_unique<VM::CommonVMServices>(*this, "CGame", 1, Cmd::CGAME);
        Create();
        SendMsg<InitMsg>(Sys::Milliseconds());
    }
    void Stop() {
        // The module goes first, because its calls may need the services until it has ended. Start
        // may follow again on the same object.
        Free();
        services.reset();
    }
    // The reply fills result before SendMsg returns; calls the module makes in the meantime are
    // served by Syscall, nested inside this one.
    std::string Act(const std::string& action, const std::string& arg = "") {
        std::string result;
        SendMsg<TestModule::ActionMsg>(action, arg, result);
        return result;
    }

    RecordingCommandBuffer commandBuffer;

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override {
        int major = IPC::Major(id), minor = IPC::Minor(id);
        if (id == TestModule::PlainMsg::id) {
            // Messages the module back from inside its own call; the answer of this inner Act is
            // discarded.
            IPC::HandleMsg<TestModule::PlainMsg>(channel, std::move(reader), [this] { Act("echo", "not allowed"); });
        } else if (id == TestModule::EchoCallMsg::id) {
            IPC::HandleMsg<TestModule::EchoCallMsg>(channel, std::move(reader), [](const std::string& text, std::string& answer) {
                answer = "engine:" + text;
            });
        } else if (major == 0) {
            // The two known messages are matched by full id above, so what is left with major 0 is
            // unknown.
            Sys::Drop("test host: unknown module call %d", minor);
        } else if (major == IPC::GROUP_COMMAND_BUFFER) {
            commandBuffer.Syscall(minor, std::move(reader), channel);
        } else {
            services->Syscall(major, minor, std::move(reader), channel);
        }
    }

private:
    std::unique_ptr<VM::CommonVMServices> services;
};

} // namespace VMTest
