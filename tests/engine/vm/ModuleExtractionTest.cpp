// Kind 0 from a zip pak: the module file is extracted into the home path once per pak and copy, the
// loader hashes it once, and a copy changed in the home path is extracted again, never run as it is.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ExpectDrop.h"
#include "FileChanges.h"
#include "FsFixture.h"
#include "TestEnvironment.h"

namespace {

using namespace VMTest;

class ZipPakEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* file : {"nacl_loader", "nacl_helper_bootstrap-armhf", "irt_core-armhf.nexe"}) Link(Bin(file), file);
        // The test module, and a program not built as a module that the loader must refuse.
        FsTest::WriteZip(Paks() / "modpak_1.0.vsk", {{"testmod-armhf.nexe", ReadFile(Bin("testmod-armhf.nexe")), false},
                                                     {"rogue-armhf.nexe", ReadFile(Bin("nacl_helper_bootstrap-armhf")), false}});
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &Terminal());
        FS::Initialize(Home().Path(), Lib().Path(), {Paks().Path()});
        const FS::PakInfo* pak = FS::FindPak("modpak");
        ASSERT_NE(pak, nullptr);
        FS::PakPath::LoadPak(*pak);
    }
    void TearDown() override { Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr); }
};
const auto* environment = ::testing::AddGlobalTestEnvironment(new ZipPakEnvironment);

struct stat Status(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

class ModuleExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Forget();
        SetType("testmod", 0);
        SetType("rogue", 0);
    }
    // No copies or records from the starts before.
    void Forget() {
        for (const char* file : {"testmod-armhf.nexe", "testmod-armhf.nexe.extracted", "testmod-armhf.nexe.verified",
                                 "rogue-armhf.nexe", "rogue-armhf.nexe.extracted", "rogue-armhf.nexe.verified"}) {
            unlink((Home() / file).c_str());
        }
    }

    // One start of the test module, which must answer; the loader's log of it.
    std::string StartTestModule() {
        Terminal().Clear();
        TestHost host;
        host.Start();
        EXPECT_EQ(host.Act("echo", "from the pak"), "from the pak");
        host.Stop();
        return ReadFile(Home() / "testmod.nacl_loader.log");
    }
    bool Extracted() { return Terminal().Contains("Extracting VM module testmod-armhf.nexe from " + Paks() / "modpak_1.0.vsk..."); }

    std::string copy = Home() / "testmod-armhf.nexe";
};

TEST_F(ModuleExtractionTest, SecondStartKeepsTheCopyAndItsCheck) {
    std::string log = StartTestModule();
    EXPECT_TRUE(Extracted());
    EXPECT_NE(log.find("nacl_loader: hashed " + copy), std::string::npos) << log;
    struct stat first = Status(copy);

    log = StartTestModule();
    EXPECT_FALSE(Extracted()) << "the copy is untouched and the pak unchanged";
    struct stat second = Status(copy);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_TRUE(SameTime(second.st_mtim, first.st_mtim));
    EXPECT_TRUE(SameTime(second.st_ctim, first.st_ctim));
    EXPECT_EQ(log.find("nacl_loader: hashed"), std::string::npos) << log;
    EXPECT_NE(log.find("nacl_loader: " + copy + " matches its record"), std::string::npos) << log;
}

TEST_F(ModuleExtractionTest, ChangedCopyIsExtractedAgain) {
    std::vector<TestSupport::FileChange> changes = TestSupport::ChangesOfAFile(ReadFile(Bin("nacl_helper_bootstrap-armhf")));
    changes.push_back({"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }});
    for (const TestSupport::FileChange& change : changes) {
        SCOPED_TRACE(change.name);
        Forget();
        StartTestModule();
        ASSERT_TRUE(Extracted());
        change.apply(copy);
        std::string log = StartTestModule();
        EXPECT_TRUE(Extracted());
        EXPECT_NE(log.find("nacl_loader: hashed " + copy), std::string::npos) << log;
    }
}

TEST_F(ModuleExtractionTest, ModuleNotOnTheAllowListIsRefusedAtEveryStart) {
    std::string rogue = Home() / "rogue-armhf.nexe";
    for (int start = 1; start <= 2; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        Terminal().Clear();
        TestHost host("rogue");
        EXPECT_DROP(host.Create(), "IPC: Socket closed by remote end");
        host.Free();
        std::string log = ReadFile(Home() / "rogue.nacl_loader.log");
        EXPECT_NE(log.find("nacl_loader: refusing to run " + rogue + ": its SHA-256 "), std::string::npos) << log;
        EXPECT_FALSE(Exists(rogue + ".verified"));
        // The second start finds the copy as extracted; the loader refuses it all the same.
        EXPECT_EQ(Terminal().Contains("Extracting VM module rogue-armhf.nexe"), start == 1);
    }
}

} // namespace
