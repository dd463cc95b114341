// The dispatch of the common call groups, and the command and cvar groups with their proxies.
#include "vm/VM.h"

#include "common/CommonSyscalls.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace VM {

// Stands for every command the module registered: runs and completes them in the module.
class CommonVMServices::ProxyCmd : public Cmd::CmdBase {
public:
    // One instance serves every command of the module and keeps only a reference to the services,
    // so it must not outlive them.
    ProxyCmd(CommonVMServices& services_, uint32_t flags_) : Cmd::CmdBase(flags_), services(services_) {}

    void Run(const Cmd::Args& args) const override {
        // Joined from argument 0, so the command's name travels along: the shared proxy has no
        // other way to tell the module which command was run.
        services.host.SendMsg<VMExecuteCommandMsg>(args.JoinQuoted(0));
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, std::string_view prefix) const override {
        Cmd::CompletionResult result;
        // The module's answer is written into result, which stays empty if it offers nothing.
        services.host.SendMsg<VMCompleteCommandMsg>(argNum, args.JoinQuoted(0), std::string(prefix), result);
        return result;
    }

private:
    CommonVMServices& services;
};

// A cvar registered by the module, which judges every new value.
class CommonVMServices::ProxyCvar : public Cvar::CvarProxy {
public:
    ProxyCvar(CommonVMServices& services_, std::string name_, int flags_, std::string defaultValue_)
        : Cvar::CvarProxy(std::move(name_), flags_, std::move(defaultValue_)), services(services_) {}

    // A refused proxy must not unregister its name, which may belong to a cvar registered by
    // someone else.
    ~ProxyCvar() override {
        if (registered) Cvar::Unregister(name);
    }

    // Keeps the outcome for the destructor, which undoes only a registration that succeeded.
    bool RegisterWith(std::string description) {
        registered = Register(std::move(description));
        return registered;
    }

    // Asks the module about the new value and hands its verdict and explanation back to the cvar
    // system. The verdict starts as a refusal, so a value passes only when the module says so.
    Cvar::ChangeResult OnValueChanged(std::string_view newValue) override {
        bool accepted = false;
        std::string description;
        services.host.SendMsg<VMCvarChangedMsg>(name, std::string(newValue), accepted, description);
        return {accepted, description};
    }

private:
    CommonVMServices& services;
    bool registered = false;
};

CommonVMServices::CommonVMServices(VMBase& host_, std::string name_, int fileOwner_, uint32_t commandFlags)
    : name(std::move(name_)), fileOwner(fileOwner_), host(host_), commandProxy(std::make_unique<ProxyCmd>(*this, commandFlags)) {}

// The order matters. The command map holds pointers to commandProxy, so those entries go before
// the proxy is destroyed. The cvar proxies are dropped while the services they refer to still
// exist.
CommonVMServices::~CommonVMServices() {
    FS_CloseAllOwnerHandles(fileOwner);
    Cmd::CommandMap& commands = Cmd::GetCommandMap();
    for (auto it = commands.begin(); it != commands.end();) {
        // Entries are matched by proxy address, not by name, so commands of others stay. Erasing
        // invalidates the iterator, hence the loop continues from the one erase returns.
        if (it->second.cmd == commandProxy.get()) it = commands.erase(it);
        else ++it;
    }
    proxyCvars.clear();
    registeredCommands.clear();
    commandProxy.reset();
}

// Routes a call by its major number. The reader is moved into the one handler chosen and must not
// be used here afterwards. An unknown group ends in a drop, not in silence.
void CommonVMServices::Syscall(int major, int minor, IPC::Reader reader, IPC::Channel& channel) {
    switch (major) {
    case IPC::GROUP_MISC: HandleMiscSyscall(minor, std::move(reader), channel); break;
    case IPC::GROUP_MEMORY: HandleMemorySyscall(minor, std::move(reader), channel); break;
    case IPC::GROUP_COMMAND: HandleCommandSyscall(minor, std::move(reader), channel); break;
    case IPC::GROUP_CVAR: HandleCvarSyscall(minor, std::move(reader), channel); break;
    case IPC::GROUP_LOG: HandleLogSyscall(minor, std::move(reader), channel); break;
    case IPC::GROUP_FILESYSTEM: HandleFileSystemSyscall(minor, std::move(reader), channel, name); break;
    default: Sys::Drop("Unhandled common engine syscall major number %i", major);
    }
}

void CommonVMServices::HandleCommandSyscall(int minor, IPC::Reader reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::Minor(AddCommandMsg::id):
        IPC::HandleMsg<AddCommandMsg>(channel, std::move(reader), [this](const std::string& command, const std::string& description) {
            // The first registration wins. A taken name gives only a warning, and the module gets
            // no error back, even when it registered the name itself.
            if (Cmd::CommandExists(command)) {
                Log::Warn("VM '%s' tried to register command '%s' which is already registered", name, command);
                return;
            }
            Cmd::AddCommand(command, *commandProxy, description);
            // Remembered so that RemoveCommandMsg can tell the module's own commands from those of
            // the engine.
            registeredCommands.insert(command);
        });
        break;
    case IPC::Minor(RemoveCommandMsg::id):
        IPC::HandleMsg<RemoveCommandMsg>(channel, std::move(reader), [this](const std::string& command) {
            // A name this module has not registered is ignored without a message.
            if (registeredCommands.count(command)) Cmd::RemoveCommand(command);
        });
        break;
    case IPC::Minor(EnvPrintMsg::id):
        IPC::HandleMsg<EnvPrintMsg>(channel, std::move(reader), [](const std::string& text) { Cmd::GetEnv()->Print(text); });
        break;
    case IPC::Minor(EnvExecuteAfterMsg::id):
        IPC::HandleMsg<EnvExecuteAfterMsg>(channel, std::move(reader), [](const std::string& text, bool parseCvars) {
            Cmd::GetEnv()->ExecuteAfter(text, parseCvars);
        });
        break;
    default: Sys::Drop("Bad command syscall number '%d' for VM '%s'", minor, name);
    }
}

// Registration creates a proxy owned by this object, which lives until the destructor clears the
// list. The remaining calls keep no state here: they pass the name straight to the cvar system, so
// they are not limited to cvars the module registered.
void CommonVMServices::HandleCvarSyscall(int minor, IPC::Reader reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::Minor(RegisterCvarMsg::id):
        IPC::HandleMsg<RegisterCvarMsg>(channel, std::move(reader),
            [this](const std::string& cvar, const std::string& description, int flags, const std::string& defaultValue) {
                // Kept whatever the registration gives: a refused proxy stays, unregistered.
                proxyCvars.push_back(std::make_unique<ProxyCvar>(*this, cvar, flags, defaultValue));
                proxyCvars.back()->RegisterWith(description);
            });
        break;
    case IPC::Minor(GetCvarMsg::id):
        IPC::HandleMsg<GetCvarMsg>(channel, std::move(reader), [](const std::string& cvar, std::string& value) {
            value = Cvar::GetValue(cvar);
        });
        break;
    case IPC::Minor(SetCvarMsg::id):
        IPC::HandleMsg<SetCvarMsg>(channel, std::move(reader), [](const std::string& cvar, const std::string& value) {
            Cvar::SetValue(cvar, value);
        });
        break;
    case IPC::Minor(AddCvarFlagsMsg::id):
        IPC::HandleMsg<AddCvarFlagsMsg>(channel, std::move(reader), [](const std::string& cvar, int flags, bool& exists) {
            // The module learns through exists whether the flags found a cvar to go to.
            exists = Cvar::AddFlags(cvar, flags);
        });
        break;
    default: Sys::Drop("Bad cvar syscall number '%d' for VM '%s'", minor, name);
    }
}

void CommonVMServices::HandleLogSyscall(int minor, IPC::Reader reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::Minor(DispatchLogEventMsg::id):
        // The module's line goes out as it is: no level filter, prefix or suppression.
        IPC::HandleMsg<DispatchLogEventMsg>(channel, std::move(reader), [](const std::string& line, int targetMask) {
            // Bits outside the known log targets are masked off, so a stray bit from the module
            // selects nothing.
            Log::Dispatch(Log::Event{line}, targetMask & Log::ALL_TARGETS);
        });
        break;
    default: Sys::Drop("Bad log syscall number '%d' for VM '%s'", minor, name);
    }
}

} // namespace VM
