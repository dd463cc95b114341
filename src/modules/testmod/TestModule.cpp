// A stand-in game module for the host's tests. The handshake it sends depends on its file name
// (testmod_newer, testmod_older, testmod_abi, testmod_vanilla, testmod_silent, testmod_exit);
// after the handshake it performs the actions a test host asks for (TestModuleMessages.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/CommandBufferLayout.h"
#include "modules/runtime/CommandBufferWriter.h"
#include "modules/runtime/VMMain.h"
#include "modules/testmod/TestModuleMessages.h"

namespace {

// Set by the slowExit action while ServeEngine runs and read by ModuleMain afterwards; 0 means no
// wait.
int slowExitMs = 0;

// Cuts the platform suffix, then takes what follows the first underscore: testmod_newer-native-exe
// gives newer. A name without an underscore gives an empty scenario, for which ModuleMain sends
// the normal handshake.
std::string Scenario() {
    std::string name = VM::ModuleFileName();
    for (const char* suffix : {"-native-exe", "-armhf.nexe", "-native-dll.so"}) {
        std::string s = suffix;
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            name.resize(name.size() - s.size());
            break;
        }
    }
    size_t underscore = name.find('_');
    return underscore == std::string::npos ? "" : name.substr(underscore + 1);
}

// Splits at the first space only, so the second part may itself hold spaces, as a cvar value or
// written data can. Without a space the second part is empty.
std::pair<std::string, std::string> SplitFirst(const std::string& text) {
    size_t space = text.find(' ');
    if (space == std::string::npos) return {text, ""};
    return {text.substr(0, space), text.substr(space + 1)};
}

// An empty text is refused, as are signs. This also skips the entries "." and ".." when the
// descriptor directory is read.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Descriptors this process holds beyond the standard three and its connection, in ascending order.
std::string ExtraDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "no /proc/self/fd";
    std::vector<int> fds;
    while (dirent* entry = readdir(dir)) {
        if (!AllDigits(entry->d_name)) continue;
        int fd = std::stoi(entry->d_name);
        // Reading the directory opens a descriptor of its own, which would show up in the list, so
        // it is left out along with the connection.
        if (fd > 2 && fd != dirfd(dir) && fd != VM::RootSocket().GetDesc()) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
    return text;
}

void FillCommandBuffer(uint32_t regionSize, int count) {
    VM::CommandBufferWriter buffer;
    buffer.Init(regionSize);
    for (int i = 0; i < count; i++) {
        IPC::Writer record;
        // The record number is also the minor id, cut to 16 bits, so the host can check the order
        // in which records arrive.
        record.WriteU32(IPC::Id(0, static_cast<uint16_t>(i)));
        record.Write(i);
        // Records of varying length, so that lengths and bodies straddle the ring's end.
        record.WriteRaw("abcdefg", i % 8);
        buffer.Write(record);
    }
    // Hands over the records still in the ring after the last write.
    buffer.Consume();
}

// Each kind leaves the ring in a state that a well-formed sequence of writes would not, and then
// has it consumed. An unknown kind publishes nothing before the consume.
void BreakCommandBuffer(const std::string& kind) {
    VM::CommandBufferWriter buffer;
    buffer.Init(256);
    if (kind == "partialLength") {
        buffer.PublishWriterOffset(6);
    } else if (kind == "hugeLength") {
        // This length is 4 below 2^32, so adding the 4 bytes of the length field in 32 bits wraps
        // to 0.
        uint32_t length = 0xFFFFFFFC;
        buffer.WriteRing(4, &length, 4);
        buffer.PublishWriterOffset(16);
    } else if (kind == "writerPastEnd") {
        // Offsets count from 0, so the ring's size is the first offset outside it.
        buffer.PublishWriterOffset(static_cast<uint32_t>(buffer.RingSize()));
    } else if (kind == "behindReader") {
        buffer.PublishWriterOffset(2);
    }
    buffer.Consume();
}

// Runs one action and returns the text that VMHandleSyscall sends back as the reply. Numbers in
// the argument go through std::stoi or std::stoul, which throw on text that does not start with a
// number, so the test host must pass valid ones.
std::string Perform(const std::string& action, const std::string& arg) {
    if (action == "echo") return arg;
    if (action == "length") return std::to_string(arg.size());
    if (action == "error") VM::Error(arg);
    if (action == "crash") std::abort();
    if (action == "fds") return ExtraDescriptors();
    if (action == "hang") {
        // The answer does come after 30 seconds, so a host that is to notice the hang needs a
        // shorter timeout.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return "";
    }
    if (action == "nested") {
        // These calls go out while the host still waits for the reply to this action, so it has to
        // serve them in the meantime. The second read shows that the connection still works after
        // the print.
        std::string first = VM::GetCvar(arg);
        VM::Print("nested " + first);
        return first + "," + VM::GetCvar(arg);
    }
    if (action == "callEngine") {
        std::string answer;
        VM::SendMsg<TestModule::EchoCallMsg>(arg, answer);
        return answer;
    }
    if (action == "addCommand") {
        // The callback runs later, when the command is executed, so it captures nothing from this
        // call.
        VM::AddCommand(arg, "test command", [](const std::string& line) { VM::Print("testmod ran: " + line); });
        return "";
    }
    if (action == "removeCommand") {
        VM::RemoveCommand(arg);
        return "";
    }
    if (action == "registerCvar") {
        // The callback returns whether the value is accepted and a text to go with it. The default
        // "1" passes, while "-1" and an empty value are refused.
        VM::RegisterCvar(arg, "test cvar", 0, "1", [](const std::string& value) {
            if (AllDigits(value)) return std::make_pair(true, std::string("int - test cvar"));
            return std::make_pair(false, std::string("testmod accepts digits only"));
        });
        return "";
    }
    if (action == "getCvar") return VM::GetCvar(arg);
    if (action == "setCvar") {
        auto [name, value] = SplitFirst(arg);
        VM::SetCvar(name, value);
        return "";
    }
    if (action == "log") {
        VM::LogLine(arg, 4);
        return "";
    }
    if (action == "plain") {
        VM::SendMsg<TestModule::PlainMsg>();
        // PlainMsg has no reply, so this text only tells that the send returned.
        return "sent";
    }
    if (action == "fopen") {
        // The mode comes first so that the path may contain spaces.
        auto [mode, path] = SplitFirst(arg);
        int result = 0, handle = 0;
        VM::SendMsg<VM::FSFOpenFileMsg>(path, true, std::stoi(mode), result, handle);
        return std::to_string(result) + " " + std::to_string(handle);
    }
    if (action == "fwrite") {
        auto [handle, data] = SplitFirst(arg);
        int written = 0;
        VM::SendMsg<VM::FSWriteMsg>(std::stoi(handle), VM::Bytes(data.begin(), data.end()), written);
        return std::to_string(written);
    }
    if (action == "pakOpen") {
        int length = 0, handle = 0;
        VM::SendMsg<VM::FSPakFOpenFileMsg>(arg, length, handle);
        return std::to_string(length) + " " + std::to_string(handle);
    }
    if (action == "fread") {
        auto [handle, length] = SplitFirst(arg);
        VM::Bytes data;
        int count = 0;
        VM::SendMsg<VM::FSReadMsg>(std::stoi(handle), std::stoi(length), data, count);
        // Gives both the reported count and the number of bytes received, so a test can see
        // whether they agree.
        return std::to_string(count) + " " + std::to_string(data.size());
    }
    if (action == "fclose") {
        VM::SendMsg<VM::FSFCloseFileMsg>(std::stoi(arg));
        return "";
    }
    if (action == "shm") {
        IPC::FileDesc desc = VM::CreateSharedMemory(static_cast<uint32_t>(std::stoul(arg)));
        struct stat info;
        // Asks the kernel for the object's size, to compare with the size that came along with the
        // descriptor.
        std::string answer = fstat(desc.fd, &info) == 0 ? std::to_string(info.st_size) : "fstat failed";
        answer += " " + std::to_string(desc.extra);
        // The descriptor is closed here, or it would stay open and appear in a later fds answer.
        close(desc.fd);
        return answer;
    }
    if (action == "crashdump") {
        VM::WriteCrashDump(VM::Bytes(std::stoul(arg), 'x'));
        return "";
    }
    if (action == "cmdbuffer") {
        auto [region, count] = SplitFirst(arg);
        FillCommandBuffer(static_cast<uint32_t>(std::stoul(region)), std::stoi(count));
        return "ok";
    }
    if (action == "cmdbufferBad") {
        BreakCommandBuffer(arg);
        return "ok";
    }
    if (action == "rawcall") {
        auto [major, minor] = SplitFirst(arg);
        // Sends an id with no arguments, going around the typed messages, so a test can try ids
        // that have no message type here. The reply is received but not read; its arrival alone
        // gives the answer.
        uint32_t id = IPC::Id(static_cast<uint16_t>(std::stoi(major)), static_cast<uint16_t>(std::stoi(minor)));
        IPC::Writer call;
        call.WriteU32(id);
        VM::RootSocket().SendMsg(call);
        IPC::Reader reply = VM::RootSocket().RecvWholeMsg();
        return "answered";
    }
    if (action == "fileList") {
        std::istringstream words(arg);
        std::string dir, extension;
        int size = 0;
        words >> dir >> extension >> size;
        // Words are split at white space, so an empty extension could not be written and "-"
        // stands for it.
        if (extension == "-") extension.clear();
        int count = 0;
        VM::Bytes buffer;
        VM::SendMsg<VM::FSGetFileListMsg>(dir, extension, size, count, buffer);
        std::string shown(buffer.begin(), buffer.end());
        for (char& c : shown) {
            if (c == '\0') c = '|';
        }
        return std::to_string(count) + " " + shown;
    }
    if (action == "fsExists") {
        bool exists = false;
        VM::SendMsg<VM::FSHomePathFileExistsMsg>(arg, exists);
        return exists ? "yes" : "no";
    }
    if (action == "fsMove") {
        auto [dest, src] = SplitFirst(arg);
        bool moved = false;
        VM::SendMsg<VM::FSHomePathMoveFileMsg>(dest, src, moved);
        return moved ? "yes" : "no";
    }
    if (action == "fsDelete") {
        bool deleted = false;
        VM::SendMsg<VM::FSHomePathDeleteFileMsg>(arg, deleted);
        return deleted ? "yes" : "no";
    }
    if (action == "fsList") {
        std::optional<std::vector<std::string>> names;
        VM::SendMsg<VM::FSHomePathListFilesMsg>(arg, names);
        // A missing list and an empty one differ: the first answers "absent", the second an empty
        // text. Each name is followed by "|", the last one too, as in "a|b|".
        if (!names) return "absent";
        std::string joined;
        for (const std::string& name : *names) joined += name + "|";
        return joined;
    }
    if (action == "fsTimestamp") {
        std::optional<int64_t> time;
        VM::SendMsg<VM::FSHomePathTimestampMsg>(arg, time);
        return time ? std::to_string(*time) : "absent";
    }
    if (action == "pakLists") {
        // Answers "paks FILE-MAP-ENTRIES" and, per loaded pak, its name, its descriptor's presence
        // and whether the descriptor reads as a file.
        std::string home, lib;
        std::vector<VM::PakInfoRecord> available;
        std::vector<VM::LoadedPakRecord> loaded;
        std::vector<VM::FileMapRecord> files;
        VM::SendMsg<VM::FSPakListsMsg>(home, lib, available, loaded, files);
        std::string answer = std::to_string(available.size()) + " " + std::to_string(loaded.size()) + " " + std::to_string(files.size());
        for (auto& pak : loaded) {
            std::optional<IPC::FileDesc>& fd = std::get<7>(pak);
            answer += " " + std::get<0>(pak) + (fd ? ":fd" : ":nofd") + ":" + std::to_string(std::get<6>(pak));
            // Each descriptor received with a pak is closed once noted, so repeated calls do not
            // pile them up.
            if (fd) close(fd->fd);
        }
        return answer;
    }
    if (action == "slowExit") {
        // Only stores the delay, so this action is answered at once; the wait comes in ModuleMain
        // after ServeEngine returns.
        slowExitMs = std::stoi(arg);
        return "";
    }
    return "unknown action " + action;
}

} // namespace

// Dispatches one engine message by its id. An id without a case throws, because the module has no
// way to decode its arguments.
void VM::VMHandleSyscall(uint32_t id, IPC::Reader reader) {
    switch (id) {
    case VM::MODULE_INIT:
        // Nothing needs setting up, but the message is synchronous, so it is still handled to give
        // the engine its reply.
        HandleMsg<SyncMessage<Message<VM::MODULE_INIT, int>>>(std::move(reader), [](int) {});
        return;
    case TestModule::ActionMsg::id:
        HandleMsg<TestModule::ActionMsg>(std::move(reader), [](const std::string& action, const std::string& arg, std::string& result) {
            result = Perform(action, arg);
        });
        return;
    default:
        throw VM::ConnectionError("testmod: unknown engine message " + std::to_string(id));
    }
}

// The scenario decides how the handshake goes; only when one was sent does the module go on to
// serve the engine. Connect comes first because the handshake travels over that connection.
int VM::ModuleMain(int rootFd) {
    std::string scenario = Scenario();
    VM::Connect(rootFd);
    try {
        if (scenario == "exit") return 0;
        if (scenario == "silent") {
            // Keeps the connection open without a word for 10 seconds, so the host has to rely on
            // its own timeout.
            std::this_thread::sleep_for(std::chrono::seconds(10));
            return 0;
        }
        // Each variant changes one thing: the compatibility number by one up or down, the ABI
        // version with the right number, or the last argument.
        if (scenario == "newer") VM::SendHandshake(VM::COMPATIBILITY_NUMBER + 1);
        else if (scenario == "older") VM::SendHandshake(VM::COMPATIBILITY_NUMBER - 1);
        else if (scenario == "abi") VM::SendHandshake(VM::COMPATIBILITY_NUMBER, "0.53.0");
        else if (scenario == "vanilla") VM::SendHandshake(VM::COMPATIBILITY_NUMBER, VM::ABI_VERSION, false);
        else VM::SendHandshake();
    } catch (const VM::ConnectionError&) {
        // The connection failed during the handshake, so there is nothing left to serve.
        return 1;
    }
    int status = VM::ServeEngine();
    // Sleeps before Disconnect, so the connection is still open while the host waits for the
    // process to end.
    if (slowExitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowExitMs));
    VM::Disconnect();
    return status;
}
