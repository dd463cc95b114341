// Getting the module end of a socket pair into a running module: through the NaCl loader, as a
// native child process, or as a library on a thread of the engine.
#include "vm/VM.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/IPCError.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace VM {

namespace {

// File names are the module's name plus a suffix: CGame is looked up as CGame-armhf.nexe for the
// loader and as CGame-native-exe for a native process.
const char NACL_SUFFIX[] = "-armhf.nexe";
const char EXE_SUFFIX[] = "-native-exe";
const char IRT_NAME[] = "irt_core-armhf.nexe";
const char LOADER_NAME[] = "nacl_loader";
const char BOOTSTRAP_NAME[] = "nacl_helper_bootstrap-armhf";
const char LOADER_LOG_SUFFIX[] = ".nacl_loader.log";
const char EXTRACTED_SUFFIX[] = ".extracted";
// A record is a few short lines; a larger file is not read and counts as no match.
const uint64_t MAX_EXTRACTED_RECORD = 4096;
const char GDBSERVER_PATH[] = "/usr/bin/gdbserver";
const char GDBSERVER_ADDRESS[] = "localhost:4014";
const char MMAP_MIN_ADDR_PATH[] = "/proc/sys/vm/mmap_min_addr";
const char MMAP_MIN_ADDR_ERROR[] =
    "Your system is configured with a sysctl option which makes the game unable to run.\n"
    "To permanently fix the configuration, run the following commands:\n\n"
    "    echo vm.mmap_min_addr=65536 | sudo dd of=/etc/sysctl.d/vessarengine-nacl-mmap.conf\n"
    "    sudo /sbin/sysctl --system";
// Largest accepted value: 65536 passes, 65537 stops the launch.
const int MAX_MMAP_MIN_ADDR = 65536;

Cvar::Cvar<bool> naclQualification("vm.nacl.qualification", "Enable NaCl loader platform qualification", Cvar::INIT, true);
Cvar::Cvar<bool> naclBootstrap("vm.nacl.bootstrap", "Use NaCl bootstrap helper", Cvar::INIT, true);
Cvar::Cvar<bool> arm64DisableQualification("workaround.naclArchitecture.arm64.disableQualification",
                                           "Disable platform qualification when running armhf NaCl loader on arm64 Linux", 0, true);
Cvar::Cvar<bool> freebsdDisableQualification("workaround.naclSystem.freebsd.disableQualification",
                                             "Disable platform qualification when running Linux NaCl loader on FreeBSD through Linuxulator", 0, true);

// A file that cannot be read or parsed counts as fine.
bool PlatformAllowsNaCl() {
    // The e flag makes the descriptor close-on-exec, so a process spawned meanwhile doesn't
    // inherit it.
    FILE* file = std::fopen(MMAP_MIN_ADDR_PATH, "re");
    if (!file) return true;
    // At most 19 bytes are read into these 20, which leaves room for the terminator sscanf needs.
    char text[20] = {};
    size_t length = std::fread(text, 1, 19, file);
    std::fclose(file);
    text[length] = '\0';
    int value;
    if (std::sscanf(text, "%d", &value) != 1) return true;
    return value <= MAX_MMAP_MIN_ADDR;
}

void CheckPlatform() {
    // Worked out once per run, so a changed setting is noticed after the engine is restarted.
    static const bool allowed = PlatformAllowsNaCl();
    if (!allowed) Sys::Error(MMAP_MIN_ADDR_ERROR);
}

// The home-path copy of a module as it stands: device, inode, size, modification and change times.
// Any write to the copy, or its replacement, moves at least the change time.
std::optional<std::string> CopyIdentity(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    // Nanoseconds are padded to nine digits so that 5 ns reads .000000005; unpadded, it would look
    // like half a second.
    return Str::Sprintf("%d %d %d %d.%09d %d.%09d", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                        info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
}

// The record kept beside an extracted module: the pak it came from (path, checksum over its entries,
// time) and the copy's identity just after the extraction. None for directory paks, which have no
// checksum, and for a missing copy.
std::optional<std::string> ExtractionRecord(const FS::LoadedPakInfo& pak, const std::string& path) {
    if (pak.type != FS::PakType::ZIP || !pak.realChecksum) return std::nullopt;
    std::optional<std::string> identity = CopyIdentity(path);
    if (!identity) return std::nullopt;
    // Used on both sides of an extraction: before it, to compare with the stored record, and after
    // it, to write a new one. A changed pak or a touched copy changes the text, so plain string
    // equality is enough.
    return Str::Sprintf("%s\n%08x\n%d\n%s\n", pak.path, *pak.realChecksum, pak.timestamp, *identity);
}

// A missing, oversized or unreadable record means no match, which costs one more extraction. The
// length is tested before the text is read into memory.
bool RecordMatches(const std::string& recordName, const std::string& expected) {
    std::error_code err;
    FS::File file = FS::HomePath::OpenRead(recordName, err);
    if (err || file.Length(err) > MAX_EXTRACTED_RECORD || err) return false;
    std::string text = file.ReadAll(err);
    return !err && text == expected;
}

// Kind 0: the module file is copied out of the paks into the home path first, unless the copy there is
// untouched since it was extracted from the same pak. Either way the loader checks what it runs.
std::string ExtractModule(const std::string& fileName) {
    std::string path = FS::Path::Build(FS::GetHomePath(), fileName);
    std::string recordName = fileName + EXTRACTED_SUFFIX;
    try {
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(fileName);
        if (!pak) throw FS::filesystem_exception(FS::filesystem_error::no_such_file, fileName);
        // Describes the pak and the copy as they are now. Equality with the stored text shows that
        // neither changed since the last extraction; with no copy there yet, the result is empty
        // and the extraction goes ahead.
        std::optional<std::string> current = ExtractionRecord(*pak, path);
        if (current && RecordMatches(recordName, *current)) {
            Log::Verbose("VM module %s is as extracted from %s", fileName, pak->path);
            return path;
        }
        FS::File out = FS::HomePath::OpenWrite(fileName);
        Log::Notice("Extracting VM module %s from %s...", fileName, pak->path);
        FS::PakPath::CopyFile(fileName, out);
        // Closed before the identity is taken, because a write finishing later would move the size
        // and times and the record would not match next time.
        out.Close();
        if (std::optional<std::string> record = ExtractionRecord(*pak, path)) {
            // Errors while recording are collected here and just logged, since the module itself
            // is already in place. An old record left behind no longer matches, as rewriting the
            // copy moved its change time, so the next launch extracts again.
            std::error_code err;
            FS::File recordFile = FS::HomePath::OpenWrite(recordName, err);
            if (!err) recordFile.Write(record->data(), record->size(), err);
            if (!err) recordFile.Close(err);
            if (err) Log::Verbose("Couldn't record the extraction of VM module %s: %s", fileName, err.message());
        }
    } catch (const std::system_error& err) {
        Sys::Drop("VM: Failed to extract VM module %s: %s", fileName, err.what());
    }
    return path;
}

} // namespace

std::pair<int, IPC::Socket> SpawnProcess(std::pair<IPC::Socket, IPC::Socket> pair, const std::vector<std::string>& args,
                                         int stderrFd) {
    // The child sees the module end under this same number. The launchers have already written it
    // into args, so it must not change here.
    int moduleFd = pair.second.GetDesc();
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) Sys::Error("VM: failed to construct posix_spawn_file_actions_t");
    // The child loses the engine end and its standard input and output. Descriptor 2 is replaced
    // when stderrFd is given; otherwise no action is added for it.
    bool ok = posix_spawn_file_actions_addclose(&actions, pair.first.GetDesc()) == 0 &&
              posix_spawn_file_actions_addclose(&actions, 0) == 0 &&
              posix_spawn_file_actions_addclose(&actions, 1) == 0 &&
              // Every engine descriptor is close-on-exec; duplicating the module end onto itself
              // clears the flag for the child only.
              posix_spawn_file_actions_adddup2(&actions, moduleFd, moduleFd) == 0 &&
              (stderrFd == -1 || posix_spawn_file_actions_adddup2(&actions, stderrFd, 2) == 0);
    if (!ok) Sys::Error("VM: failed to construct posix_spawn_file_actions_t");

    std::vector<char*> argv;
    // These pointers borrow the strings in args, which outlive the spawn. The cast is needed
    // because posix_spawn takes non-const pointers, though it doesn't write through them.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    pid_t pid;
    // posix_spawn doesn't search PATH, so argv[0] has to be a usable path. It returns the error
    // number instead of setting errno, which is why result goes to ErrnoText.
    int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) Sys::Drop("VM: Failed to spawn process: %s", IPC::ErrnoText(result));
    // The module end is not moved out and closes with the parameter. The child then holds the one
    // copy left, so its exit shows up as a closed connection on the engine end.
    return {pid, std::move(pair.first)};
}

IPC::Socket CreateInProcessNativeVM(std::pair<IPC::Socket, IPC::Socket> pair, std::string libraryPath, VMBase::InProcessInfo& info) {
    // Without a "/", dlopen would search its own path list.
    if (libraryPath.find('/') == std::string::npos) libraryPath = "./" + libraryPath;
    // RTLD_NOW resolves all undefined symbols here, so a library that lacks one fails at load and
    // not in the middle of a call.
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW);
    if (!library) Sys::Drop("VM: Failed to load shared library VM %s: %s", libraryPath, std::string(dlerror()));
    // The new handle is stored before vmMain is looked up, so that if the lookup drops, the next
    // load still finds the handle and closes it.
    if (info.library) dlclose(info.library);
    info.library = library;

    // Clears any earlier error, so that the text fetched after a failed lookup belongs to dlsym.
    dlerror();
    void* entry = dlsym(library, "vmMain");
    if (!entry) {
        const char* error = dlerror();
        Sys::Drop("VM: Could not find vmMain function in %s: %s", libraryPath, std::string(error ? error : "null symbol"));
    }
    auto vmMain = reinterpret_cast<void (*)(int)>(entry);

    // The thread captures its own reference to the state, so it can still clear running after the
    // host has detached it or is gone.
    auto state = info.state;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Set before the thread exists: set afterwards, it could overwrite the false of a vmMain
        // that had already returned, and StopThread would wait for nothing.
        state->running = true;
    }
    // The raw descriptor goes to vmMain and the socket object gives it up. If the thread can't be
    // created, the catch block has to close it by hand and take back running.
    int moduleFd = pair.second.ReleaseDesc();
    try {
        info.thread = std::thread([vmMain, moduleFd, state] {
            vmMain(moduleFd);
            // The flag changes under the mutex, so StopThread can't miss the wake-up between its
            // test and its wait.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->running = false;
            state->condition.notify_all();
        });
    } catch (const std::system_error& err) {
        close(moduleFd);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->running = false;
        }
        Sys::Drop("VM: Could not create thread for VM: %s", err.what());
    }
    return std::move(pair.first);
}

std::pair<int, IPC::Socket> LaunchNaClModule(std::pair<IPC::Socket, IPC::Socket> pair, const std::string& name, int type,
                                             const VMParams& params) {
    CheckPlatform();
    std::string fileName = name + NACL_SUFFIX;
    // Kind 0 runs the copy extracted to the home path; kind 1 takes the file straight from the
    // library path. From here on both are launched alike.
    std::string modulePath = type == TYPE_NACL ? ExtractModule(fileName) : FS::Path::Build(FS::GetLibPath(), fileName);
    std::string loaderPath = FS::Path::Build(FS::GetLibPath(), LOADER_NAME);
    std::string runtimePath = FS::Path::Build(FS::GetLibPath(), IRT_NAME);
    // Checked before the spawn, because a loader that starts successfully would tell the engine
    // nothing about a missing module or runtime file.
    if (!FS::RawPath::FileExists(modulePath)) Sys::Error("VM module file not found: %s", modulePath);
    if (!FS::RawPath::FileExists(loaderPath)) Sys::Error("NaCl loader not found: %s", loaderPath);
    if (!FS::RawPath::FileExists(runtimePath)) Sys::Error("NaCl integrated runtime not found: %s", runtimePath);

    std::vector<std::string> args;
    // With the helper, the helper is the program started and the loader path is its first
    // argument; otherwise the loader is started directly. The options added below are the same in
    // both cases.
    if (naclBootstrap.Get()) {
        std::string helperPath = FS::Path::Build(FS::GetLibPath(), BOOTSTRAP_NAME);
        if (!FS::RawPath::FileExists(helperPath)) Sys::Error("NaCl bootstrap helper not found: %s", helperPath);
        args = {helperPath, loaderPath, "--r_debug=0xXXXXXXXXXXXXXXXX", "--reserved_at_zero=0xXXXXXXXXXXXXXXXX"};
    } else {
        Log::Warn("Not using NaCl bootstrap helper.");
        args = {loaderPath};
    }
    // At most one -Q is added; the warning tells which setting asked for it.
    if (!naclQualification.Get()) {
        Log::Warn("Not using NaCl platform qualification.");
        args.push_back("-Q");
    } else if (arm64DisableQualification.Get()) {
        Log::Warn("Disabling NaCL platform qualification on arm64 kernel architecture.");
        args.push_back("-Q");
    }
    if (params.debug.Get()) args.push_back("-g");

    // Declared out here to stay open until the spawn has duplicated its descriptor for the child.
    // If the log can't be opened, the launch goes on without it and the verbosity flag is still
    // passed.
    FS::File loaderLog;
    int verbosity = params.debugLoader.Get();
    if (verbosity > 0) {
        std::string logName = name + LOADER_LOG_SUFFIX;
        std::error_code err;
        loaderLog = FS::HomePath::OpenWrite(logName, err);
        if (err) {
            Log::Warn("Couldn't open %s: %s", logName, err.message());
            loaderLog = FS::File();
        }
        // One v per level: 3 first gives vvvv, and the dash written over the first letter makes it
        // -vvv.
        std::string flag(static_cast<size_t>(verbosity) + 1, 'v');
        flag[0] = '-';
        args.push_back(flag);
    }
    // The two uses of 100 must agree: -i makes the engine's descriptor appear as 100 inside the
    // module, and the last argument tells the module that number. With descriptor 27 the mapping
    // reads 100:27. What follows -- is the module and its own arguments.
    args.insert(args.end(), {"-B", runtimePath, "-e", "-i", Str::Sprintf("%d:%d", 100, pair.second.GetDesc()), "--",
                             modulePath, "100"});

    Log::Notice("Loading VM module %s...", fileName);
    if (verbosity > 0) {
        std::string joined;
        for (const std::string& arg : args) joined += " " + arg;
        Log::Notice("Using loader args: %s", joined);
    }
    // Without a log, -1 tells SpawnProcess to leave descriptor 2 alone.
    int stderrFd = loaderLog ? fileno(loaderLog.GetHandle()) : -1;
    auto result = SpawnProcess(std::move(pair), args, stderrFd);
    return result;
}

std::pair<int, IPC::Socket> LaunchNativeExe(std::pair<IPC::Socket, IPC::Socket> pair, const std::string& name, const VMParams& params) {
    std::string path = FS::Path::Build(FS::GetLibPath(), name + EXE_SUFFIX);
    std::vector<std::string> args;
    // gdbserver takes the address first and then the program with its arguments, so the same path
    // and descriptor number simply follow. The number has to be read before the pair is moved
    // away.
    if (params.debug.Get()) args = {GDBSERVER_PATH, GDBSERVER_ADDRESS};
    args.push_back(path);
    args.push_back(Str::Sprintf("%d", pair.second.GetDesc()));
    Log::Notice("Loading VM module %s...", path);
    return SpawnProcess(std::move(pair), args, -1);
}

} // namespace VM
