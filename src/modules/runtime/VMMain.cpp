/*
 * Holds a module's one connection to the engine and answers what the engine sends over it. Run
 * connects, sends the handshake and stays in ServeEngine, which passes each message to
 * DispatchEngineMessage until the exit message comes or the connection breaks. Command handlers
 * and cvar validators sit in tables that are looked up by name when the engine mentions one. Calls
 * out to the engine go through SendMsg, which dispatches incoming messages while it waits for a
 * reply, so a handler can run in the middle of another call.
 */
#include "modules/runtime/VMMain.h"

#include <cstdio>
#include <map>
#include <unordered_map>

#include "common/IPCError.h"

namespace IPC {

// Does not return: a failure in the IPC code becomes the exception that ServeEngine and Run turn
// into exit status 1.
void Fail(std::string_view message) {
    throw VM::ConnectionError(std::string(message));
}

} // namespace IPC

namespace VM {

namespace {

IPC::Socket rootSocket;
std::string moduleFileName;
std::unordered_map<std::string, CommandHandler> commands;
std::map<std::string, CvarValidator> cvars;

// The first word of a command line, as the engine quotes it.
std::string CommandName(const std::string& line) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    if (line[start] == '"') {
        size_t end = line.find('"', start + 1);
        // A quoted name may hold spaces, and without a closing quote the rest of the line is the
        // name.
        return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

const std::string& ModuleFileName() { return moduleFileName; }

void SetModuleFileName(std::string path) {
    size_t slash = path.rfind('/');
    moduleFileName = slash == std::string::npos ? path : path.substr(slash + 1);
}

void Connect(int rootFd) {
    // A library module may be started again without having been unloaded.
    commands.clear();
    cvars.clear();
    rootSocket = IPC::Socket(rootFd);
}

void Disconnect() { rootSocket.Close(); }

const IPC::Socket& RootSocket() { return rootSocket; }

void SendHandshake(uint32_t compatibility, const std::string& abi, bool unreleasedChanges) {
    IPC::Writer writer;
    writer.WriteU32(compatibility);
    writer.WriteString(abi);
    writer.WriteBool(unreleasedChanges);
    rootSocket.SendMsg(writer);
}

void DispatchEngineMessage(uint32_t id, IPC::Reader reader) {
    switch (id) {
    case VMExecuteCommandMsg::id:
        HandleMsg<VMExecuteCommandMsg>(std::move(reader), [](const std::string& line) {
            // The handler gets the whole line, name included. An unknown name is ignored, but
            // HandleMsg still sends the reply.
            auto it = commands.find(CommandName(line));
            if (it != commands.end()) it->second(line);
        });
        return;
    case VMCompleteCommandMsg::id:
        // No completions are offered; the empty list is still sent as the reply.
        HandleMsg<VMCompleteCommandMsg>(std::move(reader), [](int, const std::string&, const std::string&,
                                                              std::vector<std::pair<std::string, std::string>>&) {});
        return;
    case VMCvarChangedMsg::id:
        HandleMsg<VMCvarChangedMsg>(std::move(reader), [](const std::string& name, const std::string& value,
                                                          bool& accepted, std::string& description) {
            auto it = cvars.find(name);
            if (it == cvars.end()) {
                // A cvar without a validator here takes whatever value is offered.
                accepted = true;
                return;
            }
            std::tie(accepted, description) = it->second(value);
        });
        return;
    default:
        VMHandleSyscall(id, std::move(reader));
    }
}

int ServeEngine() {
    try {
        while (true) {
            IPC::Reader reader = rootSocket.RecvWholeMsg();
            uint32_t id = reader.ReadU32();
            // An exit read here ends with status 0. One that arrives while a handler waits in
            // SendMsg is thrown as a ConnectionError instead, and ends with 1.
            if (id == IPC::ID_EXIT) return 0;
            DispatchEngineMessage(id, std::move(reader));
        }
    } catch (const ConnectionError& error) {
        std::fprintf(stderr, "%s: %s\n", moduleFileName.c_str(), error.what());
        return 1;
    }
}

int Run(int rootFd) {
    Connect(rootFd);
    try {
        SendHandshake();
    } catch (const ConnectionError& error) {
        std::fprintf(stderr, "%s: %s\n", moduleFileName.c_str(), error.what());
        return 1;
    }
    int status = ServeEngine();
    Disconnect();
    return status;
}

void Print(const std::string& text) { SendMsg<EnvPrintMsg>(text); }

void ExecuteAfter(const std::string& text, bool parseCvars) { SendMsg<EnvExecuteAfterMsg>(text, parseCvars); }

void SendConsoleCommand(const std::string& text) { SendMsg<SendConsoleCommandMsg>(text); }

void LogLine(const std::string& line, int targetMask) { SendMsg<DispatchLogEventMsg>(line, targetMask); }

void Error(const std::string& message) {
    SendMsg<ErrorMsg>(message);
    // The function is declared as not returning, so it has to throw once SendMsg comes back.
    throw ConnectionError("the engine answered a fatal module error");
}

void AddCommand(const std::string& name, const std::string& description, CommandHandler handler) {
    // Stored before the engine learns the name, so that the handler is in place for the first use.
    commands[name] = std::move(handler);
    SendMsg<AddCommandMsg>(name, description);
}

void RemoveCommand(const std::string& name) {
    commands.erase(name);
    SendMsg<RemoveCommandMsg>(name);
}

void RegisterCvar(const std::string& name, const std::string& description, int flags,
                  const std::string& defaultValue, CvarValidator validator) {
    // The validator goes in first: a value offered while the call is under way would otherwise
    // find no entry and be accepted unchecked.
    cvars[name] = std::move(validator);
    SendMsg<RegisterCvarMsg>(name, description, flags, defaultValue);
}

std::string GetCvar(const std::string& name) {
    std::string value;
    SendMsg<GetCvarMsg>(name, value);
    return value;
}

void SetCvar(const std::string& name, const std::string& value) { SendMsg<SetCvarMsg>(name, value); }

IPC::FileDesc CreateSharedMemory(uint32_t size) {
    IPC::FileDesc desc;
    SendMsg<CreateSharedMemoryMsg>(size, desc);
    return desc;
}

void WriteCrashDump(const std::vector<uint8_t>& dump) { SendMsg<CrashDumpMsg>(dump); }

} // namespace VM
