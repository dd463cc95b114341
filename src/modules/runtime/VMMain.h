// The module side of the engine connection: handshake, the receive loop, synchronous calls that
// serve the engine's nested messages, and the commands and cvars the module registers.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/CommonSyscalls.h"
#include "common/IPCSocket.h"

namespace VM {

// What IPC::Fail throws in a module: the connection is unusable.
struct ConnectionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- provided by the module ----
// Entry point, called with the module's end of the socket pair; returns the exit status.
int ModuleMain(int rootFd);
// Serves one engine message of the module's own group (major 0); must reply (HandleMsg).
void VMHandleSyscall(uint32_t id, IPC::Reader reader);

// ---- provided by the runtime ----
// The module file's name without its folder (set by the entry point).
const std::string& ModuleFileName();
void SetModuleFileName(std::string path);

void Connect(int rootFd);
// Closes the connection; the engine sees the socket closed.
void Disconnect();
const IPC::Socket& RootSocket();
void SendHandshake(uint32_t compatibility = COMPATIBILITY_NUMBER, const std::string& abi = ABI_VERSION,
                   bool unreleasedChanges = true);
// Serves engine messages until the exit message; 0 then, 1 when the connection broke.
int ServeEngine();
// Connect, the standard handshake, ServeEngine.
int Run(int rootFd);

// Serves one engine message: the runtime's own ids (commands, cvars) or VMHandleSyscall.
void DispatchEngineMessage(uint32_t id, IPC::Reader reader);

// Sends Msg and, for a SyncMessage, serves engine messages until the reply fills the results.
template <typename Msg, typename... All> void SendMsg(All&&... all) {
    RootSocket().SendMsg(IPC::BuildCall<Msg>(all...));
    if constexpr (Msg::sync) {
        while (true) {
            IPC::Reader reader = RootSocket().RecvWholeMsg();
            uint32_t id = reader.ReadU32();
            if (id == IPC::ID_REPLY) {
                IPC::ReadResults<Msg>(reader, all...);
                return;
            }
            if (id == IPC::ID_EXIT) throw ConnectionError("exit requested during a call");
            DispatchEngineMessage(id, std::move(reader));
        }
    }
}

// Serves one engine message: reads the arguments, runs func(inputs..., outputs&...), replies.
template <typename Msg, typename Func> void HandleMsg(IPC::Reader reader, Func&& func) {
    typename Msg::Inputs inputs;
    IPC::ReadTuple(reader, inputs);
    reader.CheckEndRead();
    typename Msg::Outputs outputs{};
    std::apply([&](auto&... in) { std::apply([&](auto&... out) { func(in..., out...); }, outputs); }, inputs);
    IPC::Writer reply;
    reply.WriteU32(IPC::ID_REPLY);
    IPC::WriteTuple(reply, outputs);
    RootSocket().SendMsg(reply);
}

// ---- common calls ----
void Print(const std::string& text);
void ExecuteAfter(const std::string& text, bool parseCvars = false);
void SendConsoleCommand(const std::string& text);
// A finished log line for the targets of the mask (1 console, 2 terminal, 4 log file).
void LogLine(const std::string& line, int targetMask);
[[noreturn]] void Error(const std::string& message);

using CommandHandler = std::function<void(const std::string& commandLine)>;
void AddCommand(const std::string& name, const std::string& description, CommandHandler handler);
void RemoveCommand(const std::string& name);

// The validator returns (accepted, description or reason) for each value the engine offers.
using CvarValidator = std::function<std::pair<bool, std::string>(const std::string& value)>;
void RegisterCvar(const std::string& name, const std::string& description, int flags,
                  const std::string& defaultValue, CvarValidator validator);
std::string GetCvar(const std::string& name);
void SetCvar(const std::string& name, const std::string& value);

// A new shared-memory object from the engine; the module owns the descriptor.
IPC::FileDesc CreateSharedMemory(uint32_t size);
void WriteCrashDump(const std::vector<uint8_t>& dump);

} // namespace VM
