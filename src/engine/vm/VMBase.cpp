/*
 * Runs a module's life from launch to stop. Create calls Free, opens the optional syscall log,
 * launches the module over a new socket pair, installs the engine end in rootChannel and accepts
 * the module once its handshake matches. Calls the module makes while the engine waits on it
 * arrive in HandleNestedSyscall, which passes them to the derived class. Free sends the exit
 * message and then ends the thread or process; it may be called when nothing runs.
 */
#include "vm/VM.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "common/IPCError.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace VM {

namespace {

const char SYSCALL_LOG_SUFFIX[] = ".syscallLog";

} // namespace

// typeFlags holds the cvar flags of vm.NAME.type, whose value runs from 0 to 3 and starts at 0.
// vm.NAME.debugLoader runs from 0 to 5 and starts at 1, so the loader log is asked for unless it
// is set to 0.
VMParams::VMParams(const std::string& name, int typeFlags)
    : logSyscalls("vm." + name + ".logSyscalls", "dump all the syscalls in the " + name + ".syscallLog file", 0, false),
      vmType("vm." + name + ".type", "how the vm should be loaded for " + name, typeFlags, TYPE_NACL, TYPE_NACL, TYPE_NATIVE_DLL),
      debug("vm." + name + ".debug", "run a gdbserver on localhost:4014 to debug the VM", 0, false),
      debugLoader("vm." + name + ".debugLoader", "make nacl_loader dump information to " + name + "-nacl_loader.log", 0, 1, 0, 5) {}

VMBase::VMBase(std::string name_, int typeFlags) : name(name_), params(name_, typeFlags) {}

VMBase::~VMBase() {
    Free();
    // Free returns early when no module is active, so the channel is reset here for that case too.
    rootChannel.Reset();
}

void VMBase::Create() {
    type = params.vmType.Get();
    if (type < 0 || type >= TYPE_END) Sys::Drop("VM: Invalid type %d", type);

    int startTime = Sys::Milliseconds();
    // Comes before the log is opened, because Free closes syscallLog.
    Free();

    if (params.logSyscalls.Get()) {
        std::string logName = name + SYSCALL_LOG_SUFFIX;
        std::error_code err;
        syscallLog = FS::HomePath::OpenWrite(logName, err);
        if (err) {
            Log::Warn("Couldn't open %s: %s", logName, err.message());
            syscallLog = FS::File();
        }
    }

    auto pair = IPC::CreateSocketPair();
    IPC::Socket engineEnd;
    switch (type) {
    case TYPE_NACL:
    case TYPE_NACL_LIBPATH:
        std::tie(processId, engineEnd) = LaunchNaClModule(std::move(pair), name, type, params);
        break;
    case TYPE_NATIVE_EXE:
        std::tie(processId, engineEnd) = LaunchNativeExe(std::move(pair), name, params);
        break;
    case TYPE_NATIVE_DLL: {
        std::string path = FS::Path::Build(FS::GetLibPath(), name + "-native-dll.so");
        Log::Notice("Loading VM module %s...", path);
        engineEnd = CreateInProcessNativeVM(std::move(pair), path, inProcess);
        break;
    }
    }
    // Clears what the channel holds from an earlier module before the new socket moves in.
    rootChannel.Reset();
    rootChannel.socket = std::move(engineEnd);

    if (type != TYPE_NATIVE_DLL) {
        // A debugger can hold the module for any length of time, so a debug run sets no time-out.
        if (params.debug.Get()) {
            Log::Notice("Waiting for GDB connection on localhost:4014");
        } else {
            // Every later receive on this socket, not only the handshake, gives up after 2 seconds.
            timeval timeout = {2, 0};
            if (setsockopt(rootChannel.socket.GetDesc(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) == -1)
                Sys::Drop("IPC: Failed to set the receive time-out: %s", IPC::ErrnoText(errno));
        }
    }

    // If this drops, the module still counts as active until the next Free.
    ReceiveHandshake();
    Log::Notice("Loaded %s VM module in %d msec", name, Sys::Milliseconds() - startTime);
}

void VMBase::ReceiveHandshake() {
    IPC::Reader reader = rootChannel.socket.RecvWholeMsg();
    // The fields are read in the order they were sent: compatibility number, ABI name, then a flag
    // that has to be true. A wrong number is reported before the rest is read.
    uint32_t compatibility = reader.ReadU32();
    if (compatibility != COMPATIBILITY_NUMBER) {
        Sys::Drop("Couldn't load the %s gamelogic module: it is built for %s version of Vessar engine", name,
                  compatibility > COMPATIBILITY_NUMBER ? "a newer" : "an older");
    }
    std::string abi = reader.ReadString();
    if (abi != ABI_VERSION)
        Sys::Drop("Couldn't load the %s gamelogic module: it uses ABI version %s but this Vessar engine uses %s", name, abi, ABI_VERSION);
    if (!reader.ReadBool()) {
        Sys::Drop("Couldn't load the %s gamelogic module: Vessar has compatibility-breaking ABI changes but the VM uses the vanilla %s ABI",
                  name, ABI_VERSION);
    }
    Log::Notice("^6Using %s VM with unreleased ABI changes", name);
}

void VMBase::Free() {
    if (syscallLog) {
        std::error_code ignored;
        syscallLog.Close(ignored);
    }
    if (!IsActive()) return;

    try {
        IPC::Writer exit;
        // No reply is awaited. A send that drops, as when the module has already died, is caught
        // so that the clean-up below still runs.
        exit.WriteU32(IPC::ID_EXIT);
        rootChannel.socket.SendMsg(exit);
    } catch (const Sys::DropErr& err) {
        Log::Verbose("Error sending exit message to %s: %s", name, err.message);
    }
    // Closed before any waiting: a module blocked on a receive then sees the connection end and
    // can leave.
    rootChannel.Reset();

    if (type == TYPE_NATIVE_DLL) StopThread();
    else StopProcess();
}

void VMBase::StopThread() {
    if (inProcess.thread.joinable()) {
        auto state = inProcess.state;
        bool stopped;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // Testing the flag covers a thread that finished before the wait began as well as
            // spurious wake-ups.
            stopped = state->condition.wait_for(lock, std::chrono::milliseconds(500), [&] { return !state->running; });
        }
        if (!stopped) {
            Log::Notice("The VM thread doesn't seem to stop, detaching it (bad things WILL ensue)");
            inProcess.thread.detach();
            // The thread may still run code of the library: give up the handle without unloading it.
            inProcess.library = nullptr;
            // The detached thread will still write to the old state when it ends; a fresh one
            // keeps that from marking a later module as stopped.
            inProcess.state = std::make_shared<InProcessInfo::RunState>();
        } else {
            Log::Notice("Waiting for the VM thread...");
            inProcess.thread.join();
        }
    }
    // After a join the module's thread no longer runs library code, so it can be unloaded. After a
    // detach the handle is null and this is skipped.
    if (inProcess.library) dlclose(inProcess.library);
    inProcess.library = nullptr;
    std::lock_guard<std::mutex> lock(inProcess.state->mutex);
    inProcess.state->running = false;
}

void VMBase::StopProcess() {
    if (processId == -1) return;
    int status;
    // Collects, without blocking, a module that has already ended, whose own exit status is then
    // worth logging. One still running gives 0 and is killed at once; the second waitpid reaps it
    // and retries when a signal interrupts the wait.
    pid_t ended = waitpid(processId, &status, WNOHANG);
    if (ended == processId) {
        if (WIFSIGNALED(status)) Log::Warn("VM exited with signal %d: %s", WTERMSIG(status), strsignal(WTERMSIG(status)));
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) Log::Warn("VM exited with non-zero exit code %d", WEXITSTATUS(status));
    } else {
        kill(processId, SIGKILL);
        while (waitpid(processId, &status, 0) == -1 && errno == EINTR) {}
    }
    // Forgotten once reaped, since the system may give the number to another process.
    processId = -1;
}

void VMBase::HandleNestedSyscall(uint32_t id, IPC::Reader reader) {
    LogMessage(true, true, id);
    // A drop inside the call skips the end line, so a start without its end in the log shows where
    // it happened.
    Syscall(id, std::move(reader), rootChannel);
    LogMessage(true, false, id);
}

std::string FormatSyscallLogLine(bool vmToEngine, bool start, uint32_t id, int64_t nanoseconds) {
    return Str::Sprintf("%s %s %s %s %s\n", vmToEngine ? "V->E" : "E->V", start ? "start" : "end",
                        std::to_string(IPC::Major(id)), std::to_string(IPC::Minor(id)), std::to_string(nanoseconds));
}

void VMBase::LogMessage(bool vmToEngine, bool start, uint32_t id) {
    if (!syscallLog) return;
    // The steady clock keeps differences between lines true when the system time is changed.
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::string line = FormatSyscallLogLine(vmToEngine, start, id, now);
    std::error_code err;
    syscallLog.Write(line.data(), line.size(), err);
    // A failed write costs a log line, not the call being logged.
    if (err) Log::Warn("Error while writing the VM syscall log: %s", err.message());
}

} // namespace VM
