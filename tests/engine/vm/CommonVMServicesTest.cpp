/*
 * Drives a module process through a host object and checks the services the engine gives to
 * modules: commands, cvars, logs, files, shared memory, crash dumps and the command buffer. A test
 * names an action and its argument in host->Act, compares the text that comes back, and looks for
 * side effects in the captured outputs or in the home path. The host is shared by all tests, so
 * module state lasts from one test to the next until a test stops it. SetUp starts it again when
 * needed. After a provoked drop the host must be stopped before it is used again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <regex>
#include <string>
#include <vector>

#include "ExpectDrop.h"
#include "TestEnvironment.h"

namespace {

using namespace VMTest;

// Registered during static initialisation, hence before the tests run. The framework owns and
// deletes the object.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

// One module process for every test of this program.
class CommonVMServicesTest : public ::testing::Test {
protected:
    // Only creates the host; the process is started by the first SetUp.
    static void SetUpTestSuite() {
        SetType("testmod", 2);
        host = new TestHost();
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    void SetUp() override {
        // Starting comes before the clearing, so output of the start cannot satisfy a later
        // Contains check.
        if (!host->IsActive()) host->Start();
        Console().Clear();
        Terminal().Clear();
        LogFile().Clear();
    }
    // After a drop, the owner frees the module; the next test starts a fresh one.
    void ExpectModuleDrop(const std::string& action, const std::string& arg, const std::string& error) {
        // An EXPECT lets the function go on after a mismatch, so the host is stopped in either
        // case. A caller that continues must call Start itself.
        EXPECT_DROP(host->Act(action, arg), error);
        host->Stop();
    }
    static TestHost* host;
};

TestHost* CommonVMServicesTest::host = nullptr;

// Does nothing when run; it gives the test a command that belongs to the engine and not to the
// module.
class HostCommand : public Cmd::CmdBase {
public:
    HostCommand() : Cmd::CmdBase(Cmd::BASE) {}
    void Run(const Cmd::Args&) const override {}
};

TEST_F(CommonVMServicesTest, ModuleCommandsRunInTheModuleAndLeaveWithIt) {
    host->Act("addCommand", "modcmd");
    ASSERT_TRUE(Cmd::CommandExists("modcmd"));
    EXPECT_EQ(Cmd::GetCommandMap().find("modcmd")->second.cmd->GetFlags(), uint32_t(Cmd::CGAME)) << "listed with the cgame commands";

    Cmd::ExecuteCommand("modcmd first \"two words\"");
    EXPECT_TRUE(Terminal().Contains("testmod ran: "));
    EXPECT_TRUE(Terminal().Contains("two words"));

    // A second registration only warns: the module goes on running and the next action still
    // works.
    host->Act("addCommand", "modcmd");
    EXPECT_TRUE(Terminal().Contains("VM 'CGame' tried to register command 'modcmd' which is already registered"));

    HostCommand hostCommand;
    Cmd::AddCommand("hostcmd", hostCommand, "a command of the engine");
    host->Act("removeCommand", "hostcmd");
    EXPECT_TRUE(Cmd::CommandExists("hostcmd")) << "a module removes only its own commands";
    // Removed by hand before hostCommand goes out of scope, since the engine would otherwise list
    // a command whose object is gone.
    Cmd::RemoveCommand("hostcmd");

    host->Stop();
    EXPECT_FALSE(Cmd::CommandExists("modcmd"));
}

TEST_F(CommonVMServicesTest, ModuleCvarsAskTheModule) {
    host->Act("registerCvar", "testmod.number");
    EXPECT_EQ(Cvar::GetValue("testmod.number"), "1");

    // The module refuses the value, so the cvar keeps the earlier one.
    Cvar::SetValue("testmod.number", "abc");
    EXPECT_TRUE(Terminal().Contains("Value 'abc^*' is not valid for cvar testmod.number: testmod accepts digits only"));
    EXPECT_EQ(Cvar::GetValue("testmod.number"), "1");
    Cvar::SetValue("testmod.number", "42");
    EXPECT_EQ(Cvar::GetValue("testmod.number"), "42");

    // The module's own set reaches its proxy through a nested message.
    host->Act("setCvar", "testmod.number x7");
    EXPECT_EQ(Cvar::GetValue("testmod.number"), "42");
    host->Act("setCvar", "testmod.number 7");
    EXPECT_EQ(host->Act("getCvar", "testmod.number"), "7");
    // An unknown cvar reads as an empty string and is no error.
    EXPECT_EQ(host->Act("getCvar", "no.such.cvar"), "");

    host->Stop();
    // The same value that was refused above is now accepted, which proves that the check went away
    // with the module.
    Cvar::SetValue("testmod.number", "abc");
    EXPECT_EQ(Cvar::GetValue("testmod.number"), "abc") << "without its module the cvar has no proxy";
}

TEST_F(CommonVMServicesTest, LogLineWithMaskFourReachesOnlyTheLogFile) {
    host->Act("log", "^1module line");
    // Comparing the whole list also proves that there is just one line and that its colour code is
    // kept.
    EXPECT_EQ(LogFile().Lines(), std::vector<std::string>{"^1module line"});
    EXPECT_FALSE(Terminal().Contains("module line"));
    EXPECT_FALSE(Console().Contains("module line"));
}

TEST_F(CommonVMServicesTest, FilesBelowGameFollowTheirModes) {
    std::string game = FS::GetHomePath() + "/game/";
    // The request is "MODE PATH" and the answer "LENGTH HANDLE".
    auto open = [](int mode, const std::string& path) { return host->Act("fopen", std::to_string(mode) + " " + path); };
    // Takes the text after the first space: "7 3" gives "3".
    auto handleOf = [](const std::string& answer) { return answer.substr(answer.find(' ') + 1); };

    // Mode 1 starts the file with "abc", mode 2 appends "def" and mode 3 appends "g", which gives
    // the seven bytes expected below.
    std::string h = handleOf(open(1, "modes.txt"));
    host->Act("fwrite", h + " abc");
    host->Act("fclose", h);
    h = handleOf(open(2, "modes.txt"));
    host->Act("fwrite", h + " def");
    host->Act("fclose", h);
    h = handleOf(open(3, "modes.txt"));
    EXPECT_EQ(host->Act("fwrite", h + " g"), "1");
    // Must be read before the fclose, because closing would write the data out in any mode.
    EXPECT_EQ(ReadFile(game + "modes.txt"), "abcdefg") << "mode 3 flushes every write";
    host->Act("fclose", h);
    EXPECT_EQ(open(0, "modes.txt").substr(0, 2), "7 ") << "read answers the length";
    EXPECT_EQ(open(0, "missing.txt"), "-1 0");

    // Mode 4 writes to a .tmp file beside the target, and only the close puts it in place under
    // the real name.
    h = handleOf(open(4, "x.dat"));
    host->Act("fwrite", h + " committed");
    EXPECT_TRUE(Exists(game + "x.dat.tmp"));
    EXPECT_FALSE(Exists(game + "x.dat"));
    host->Act("fclose", h);
    EXPECT_EQ(ReadFile(game + "x.dat"), "committed");
    EXPECT_FALSE(Exists(game + "x.dat.tmp"));

    // Stopped with the handle still open: the new text is lost and the earlier committed content
    // stays.
    h = handleOf(open(4, "x.dat"));
    host->Act("fwrite", h + " abandoned");
    host->Stop();
    EXPECT_EQ(ReadFile(game + "x.dat"), "committed");
    EXPECT_FALSE(Exists(game + "x.dat.tmp")) << "torn down before the close";
}

TEST_F(CommonVMServicesTest, PakFilesAndHandleOwners) {
    // The two lookups are checked both ways: a home file is invisible to a pak open, and a pak
    // file to a mode 0 open.
    Home().WriteFile("homeonly.txt", "h");
    EXPECT_EQ(host->Act("pakOpen", "homeonly.txt"), "-1 0") << "pak opens see only the paks";
    EXPECT_EQ(host->Act("fopen", "0 testmod-armhf.nexe"), "-1 0") << "mode 0 sees only game/";

    std::string size = std::to_string(ReadFile(Bin("testmod-armhf.nexe")).size());
    std::string answer = host->Act("pakOpen", "testmod-armhf.nexe");
    // An ASSERT, because the handle used in the reads below is meaningless if the open failed.
    ASSERT_EQ(answer.substr(0, answer.find(' ')), size);
    std::string handle = answer.substr(answer.find(' ') + 1);
    // A length far beyond the file reads what is there, without a buffer of that length.
    EXPECT_EQ(host->Act("fread", handle + " 2000000000"), size + " " + size);
    // The first read consumed the whole file, so the position is at its end: a further read gives
    // 0 bytes and no drop.
    EXPECT_EQ(host->Act("fread", handle + " 10"), "0 0") << "after the last byte";
    host->Act("fclose", handle);

    // Opened by the engine and then assigned to owner 2, while the module runs as VM 1 according
    // to the expected message.
    int foreign = FS_FOpenFileWrite("game/sgame.txt");
    ASSERT_GT(foreign, 0);
    FS_SetHandleOwner(foreign, 2);
    ExpectModuleDrop("fclose", std::to_string(foreign), "VM 1 tried to access file handle it doesn't own");
    // The module's close was refused, so the handle is still open and the test has to close it.
    FS_FCloseFile(foreign);
}

TEST_F(CommonVMServicesTest, PathsOutsideGameAreRefused) {
    // One path climbs at once, one is absolute, and the last enters a folder first but still
    // climbs one level above game/.
    for (const char* path : {"../escape.txt", "/tmp/escape.txt", "a/../../escape.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(host->Act("fopen", std::string("1 ") + path), "-1 0");
    }
    EXPECT_FALSE(Exists(FS::GetHomePath() + "/escape.txt"));
    // A bad path is answered with -1 and the module lives on, but an unknown mode drops it.
    ExpectModuleDrop("fopen", "5 x.dat", "FS_Game_FOpenFileByMode: bad mode 5");
}

TEST_F(CommonVMServicesTest, SharedMemoryComesInWholePages) {
    // Sizes are rounded up to multiples of 65536: 1 becomes one page, 65536 stays one, and 65537
    // takes two, 131072.
    EXPECT_EQ(host->Act("shm", "1"), "65536 65536");
    EXPECT_EQ(host->Act("shm", "65536"), "65536 65536");
    EXPECT_EQ(host->Act("shm", "65537"), "131072 131072");
    // Only the start of the message is compared, so the drop is caught without ExpectModuleDrop
    // and the host is stopped by hand.
    EXPECT_THAT(TestSupport::DropMessage([&] { host->Act("shm", "0"); }),
                testing::Optional(testing::StartsWith("IPC: Failed to create shared memory object of size 0: ")));
    host->Stop();
}

TEST_F(CommonVMServicesTest, CrashDumpsLandInTheCrashDumpFolder) {
    // Names beginning with a dot are skipped, which also leaves out "." and "..". A folder that
    // does not exist gives an empty list.
    auto dumps = [] {
        std::vector<std::string> names;
        if (DIR* dir = opendir((FS::GetHomePath() + "/crashdump").c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            }
            closedir(dir);
        }
        return names;
    };
    // The largest accepted size, 9 * 65536 = 589824 bytes. The next request is one byte larger and
    // is ignored with a warning, without a drop, so the count stays at 1.
    host->Act("crashdump", "589824");
    std::vector<std::string> written = dumps();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::regex_match(written[0], std::regex("crash-nacl-CGame-[0-9]+\\.dmp"))) << written[0];
    EXPECT_EQ(ReadFile(FS::GetHomePath() + "/crashdump/" + written[0]).size(), 589824u);

    host->Act("crashdump", "589825");
    EXPECT_TRUE(Terminal().Contains("Ignoring NaCl crash dump request: size too large"));
    EXPECT_EQ(dumps().size(), 1u);
}

TEST_F(CommonVMServicesTest, CommandBufferIsDrainedInOrderAcrossTheWrap) {
    // The host outlives a single test, so records of earlier ones must go before counting.
    host->commandBuffer.records.clear();
    // 65536 bytes of ring for 20000 records of up to 16 bytes: several wraps and drains.
    EXPECT_EQ(host->Act("cmdbuffer", "1 20000"), "ok");
    ASSERT_EQ(host->commandBuffer.records.size(), 20000u);
    for (int i = 0; i < 20000; i++) {
        // Checks order and content together: a record lost, doubled or torn at the wrap would
        // shift or change the pair expected at index i.
        ASSERT_EQ(host->commandBuffer.records[size_t(i)], (Record{i % 65536, i}));
    }
    ExpectModuleDrop("cmdbufferBad", "partialLength", "Command buffer for testmod had an incomplete length write");
}

TEST_F(CommonVMServicesTest, UnknownCallsDrop) {
    struct Case {
        const char* call;
        const char* error;
    };
    // Each call is "MAJOR MINOR". A known major with an unknown minor is reported by its own
    // service, while major 8 has no service at all and gets the general message.
    std::vector<Case> cases = {
        {"1 99", "Bad log syscall number '99' for VM 'CGame'"},
        {"2 9", "Bad shared memory syscall number '9' for VM 'CGame'"},
        {"3 9", "Bad command syscall number '9' for VM 'CGame'"},
        {"4 9", "Bad cvar syscall number '9' for VM 'CGame'"},
        {"5 1", "Bad log syscall number '1' for VM 'CGame'"},
        {"6 9", "Bad filesystem syscall number '9' for VM 'CGame'"},
        {"8 0", "Unhandled common engine syscall major number 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Each case ends with a stopped host, so every case after the first needs a new module
        // process.
        if (!host->IsActive()) host->Start();
        ExpectModuleDrop("rawcall", c.call, c.error);
    }
}

TEST_F(CommonVMServicesTest, NestedCallsPlainMessagesAndModuleErrors) {
    // The module calls back into the engine while it is still handling the action, and the nested
    // answer returns as the result.
    EXPECT_EQ(host->Act("callEngine", "ping"), "engine:ping");
    ExpectModuleDrop("plain", "", "Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x64");
    // Needed because the drop before it left the host stopped.
    host->Start();
    ExpectModuleDrop("error", "out of cheese", "CGame VM: out of cheese");
}

} // namespace

namespace {

using namespace VMTest;

// Requests are "FOLDER EXTENSION SIZE". The answer is the number of names and then the buffer,
// with its zero bytes shown as "|".
TEST_F(CommonVMServicesTest, LegacyFileLists) {
    TestSupport::TempDir& home = Home();
    home.WriteFile("game/maps/a.bsp", "a");
    home.WriteFile("game/maps/bb.bsp", "bb");
    home.WriteFile("game/maps/notes.txt", "n");
    home.WriteFile("game/maps/sub/c.bsp", "c");
    // The home path lists in directory order, so where two names meet either order is right.
    struct Case {
        const char* request;
        std::vector<std::string> answers;
    };
    // With 16 bytes, "a.bsp" and "bb.bsp" take 6 + 7 = 13 with their terminators and three zero
    // bytes remain. With 8 bytes only one name fits. A size of -1 gives an empty buffer and no
    // drop.
    std::vector<Case> cases = {
        {"$modlist - 6", {"0 ||||||"}},
        {"maps .bsp 16", {"2 a.bsp|bb.bsp||||", "2 bb.bsp|a.bsp||||"}},
        // Only one of the two names fits: the listing ends at the other.
        {"maps .bsp 8", {"1 a.bsp|||", "1 bb.bsp||"}},
        {"maps / 5", {"1 sub||"}},
        {"missing .bsp 2", {"0 ||"}},
        {"maps .bsp -1", {"0 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string answer = host->Act("fileList", c.request);
        EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), answer), c.answers.end()) << answer;
    }
    // Sizes above 16777216 bytes (16 MiB) drop the module.
    ExpectModuleDrop("fileList", "maps .bsp 999999999", "VM: File list buffer size 999999999 is larger than 16777216");
}

TEST_F(CommonVMServicesTest, FileSystemCallsStayInGame) {
    Home().WriteFile("game/fs/a.txt", "a");
    Home().WriteFile("outside.txt", "o");
    struct Case {
        const char* action;
        const char* arg;
        const char* answer;
    };
    // The order matters, as each case works on what the earlier ones left: a.txt is moved to b.txt
    // (target first, then source), then b.txt is deleted. The last listing is empty because the
    // folder still exists; a missing folder answers "absent".
    std::vector<Case> cases = {
        {"fsExists", "fs/a.txt", "yes"},
        {"fsExists", "../outside.txt", "no"},
        {"fsExists", "/etc/passwd", "no"},
        {"fsList", "fs", "a.txt|"},
        {"fsList", "nowhere", "absent"},
        {"fsTimestamp", "../outside.txt", "absent"},
        {"fsMove", "fs/b.txt fs/a.txt", "yes"},
        {"fsList", "fs", "b.txt|"},
        {"fsMove", "../stolen.txt fs/b.txt", "no"},
        {"fsDelete", "../outside.txt", "no"},
        {"fsDelete", "fs/b.txt", "yes"},
        {"fsList", "fs", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.arg);
        EXPECT_EQ(host->Act(c.action, c.arg), c.answer);
    }
    // Checked on disk, since the answer "no" alone would not prove that the refused delete left
    // the file alone.
    EXPECT_TRUE(Exists(FS::GetHomePath() + "/outside.txt"));
    EXPECT_NE(host->Act("fsTimestamp", "fs"), "absent");
}

TEST_F(CommonVMServicesTest, PakListsDescribeTheLoadedPaks) {
    // The test pak is a directory: no descriptor, time 0.
    std::string answer = host->Act("pakLists");
    // Searched for within the answer, so other listed paks and their order do not matter.
    EXPECT_NE(answer.find(" testmodpak:nofd:0"), std::string::npos) << answer;
}

} // namespace
