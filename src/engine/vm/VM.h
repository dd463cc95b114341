// Hosting of game modules: starting one (NaCl loader, native process or in-process library),
// calling it synchronously, serving its calls and stopping it, plus the services every module gets.
// Failures are drops whose text begins "VM: " or "IPC: "; missing NaCl runtime files are fatal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/Cvar.h"
#include "ipc/IPC.h"

namespace VM {

enum VMType : int {
    TYPE_NACL = 0,          // NaCl module extracted from the paks
    TYPE_NACL_LIBPATH = 1,  // NaCl module from the library path
    TYPE_NATIVE_EXE = 2,    // native executable, a child process
    TYPE_NATIVE_DLL = 3,    // native library on a thread of the engine
};
constexpr int TYPE_END = 4;

// The host's cvars: vm.NAME.logSyscalls, vm.NAME.type, vm.NAME.debug, vm.NAME.debugLoader.
struct VMParams {
    VMParams(const std::string& name, int typeFlags);

    Cvar::Cvar<bool> logSyscalls;
    Cvar::Range<Cvar::Cvar<int>> vmType;
    Cvar::Cvar<bool> debug;
    Cvar::Range<Cvar::Cvar<int>> debugLoader;
};

class VMBase : public IPC::NestedCallHandler {
public:
    // State of a kind-3 module, shared with its thread (which may outlive a detached host).
    struct InProcessInfo {
        struct RunState {
            std::mutex mutex;
            std::condition_variable condition;
            bool running = false;
        };
        std::thread thread;
        void* library = nullptr;
        std::shared_ptr<RunState> state = std::make_shared<RunState>();
    };

    VMBase(std::string name, int typeFlags);
    virtual ~VMBase();
    VMBase(const VMBase&) = delete;
    VMBase& operator=(const VMBase&) = delete;

    // Starts the module and checks its handshake; frees a previous module first.
    void Create();
    // Stops the module (exit message, then process or thread end). Never drops.
    void Free();
    bool IsActive() const { return processId != -1 || inProcess.thread.joinable(); }

    // A synchronous message to the module, framed by "E->V" syscall-log lines.
    template <typename Msg, typename... All> void SendMsg(All&&... all) {
        LogMessage(false, true, Msg::id);
        IPC::SendMsg<Msg>(rootChannel, *this, std::forward<All>(all)...);
        LogMessage(false, false, Msg::id);
    }
    // Serves one module call that arrived while waiting, framed by "V->E" lines.
    void HandleNestedSyscall(uint32_t id, IPC::Reader reader) override;
    // One syscall-log line; nothing when the log is closed.
    void LogMessage(bool vmToEngine, bool start, uint32_t id);

    const std::string& Name() const { return name; }
    int Type() const { return type; }
    int ProcessId() const { return processId; }
    IPC::Channel& RootChannel() { return rootChannel; }

protected:
    // Serves one module call: major 0 is the host's own group, the common groups go to its services.
    virtual void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) = 0;

private:
    void ReceiveHandshake();
    void StopThread();
    void StopProcess();

    int processId = -1;
    InProcessInfo inProcess;
    IPC::Channel rootChannel;
    std::string name;
    int type = TYPE_NACL;
    VMParams params;
    FS::File syscallLog;
};

// "E->V start 0 3 123456789\n": direction, phase, major, minor, steady-clock nanoseconds.
std::string FormatSyscallLogLine(bool vmToEngine, bool start, uint32_t id, int64_t nanoseconds);

// Launchers. The pair is (engine end, module end); the engine's copy of the module end is closed
// on return. SpawnProcess gives the child the module end and an empty environment, and puts
// stderrFd (unless -1) on its descriptor 2.
std::pair<int, IPC::Socket> SpawnProcess(std::pair<IPC::Socket, IPC::Socket> pair,
                                         const std::vector<std::string>& args, int stderrFd);
IPC::Socket CreateInProcessNativeVM(std::pair<IPC::Socket, IPC::Socket> pair, std::string libraryPath,
                                    VMBase::InProcessInfo& info);
// Launches kinds 0 and 1 through the loader; returns the process id and the engine end.
std::pair<int, IPC::Socket> LaunchNaClModule(std::pair<IPC::Socket, IPC::Socket> pair, const std::string& name,
                                             int type, const VMParams& params);
std::pair<int, IPC::Socket> LaunchNativeExe(std::pair<IPC::Socket, IPC::Socket> pair, const std::string& name,
                                            const VMParams& params);

// The calls every module may make (majors 1 to 6), and the proxies that stand for the commands
// and cvars a module registered. Deleting the services removes all of them again.
class CommonVMServices {
public:
    class ProxyCmd;
    class ProxyCvar;

    // name: "CGame" or "SGame"; fileOwner: 1 or 2; commandFlags: Cmd::CGAME or Cmd::SGAME.
    CommonVMServices(VMBase& host, std::string name, int fileOwner, uint32_t commandFlags);
    ~CommonVMServices();
    CommonVMServices(const CommonVMServices&) = delete;
    CommonVMServices& operator=(const CommonVMServices&) = delete;

    void Syscall(int major, int minor, IPC::Reader reader, IPC::Channel& channel);

    const std::string& Name() const { return name; }
    int FileOwner() const { return fileOwner; }
    VMBase& Host() { return host; }

private:
    void HandleMiscSyscall(int minor, IPC::Reader reader, IPC::Channel& channel);
    void HandleMemorySyscall(int minor, IPC::Reader reader, IPC::Channel& channel);
    void HandleCommandSyscall(int minor, IPC::Reader reader, IPC::Channel& channel);
    void HandleCvarSyscall(int minor, IPC::Reader reader, IPC::Channel& channel);
    void HandleLogSyscall(int minor, IPC::Reader reader, IPC::Channel& channel);

    std::string name;
    int fileOwner;
    VMBase& host;
    std::unique_ptr<ProxyCmd> commandProxy;
    std::unordered_set<std::string> registeredCommands;
    std::vector<std::unique_ptr<ProxyCvar>> proxyCvars;
};

// The file-system group (major 6) of a module's calls.
void HandleFileSystemSyscall(int minor, IPC::Reader reader, IPC::Channel& channel, const std::string& moduleName);

} // namespace VM
