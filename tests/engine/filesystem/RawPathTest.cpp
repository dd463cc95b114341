/*
 * Runs the functions that take real operating-system paths directly against a small tree under the
 * fixture's root. Each test sets up files, links or directories there, calls the raw functions,
 * then reads contents, permissions, error codes or listings back. Several functions are used in
 * two forms, one that throws and one that fills a std::error_code. Tests reuse one err variable
 * across steps, so each check has to follow its call at once.
 */
#include "FsFixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

class RawPathTest : public FsTest::FileSystemTest {};

TEST_F(RawPathTest, OpenModesCreateParentsAndRefuseDirectories) {
    std::string base = root / "raw";
    // No step here makes a or b, so the open itself has to create the missing parents.
    FS::File file = FS::RawPath::OpenMode(base + "/a/b/file.txt", FS::MODE_WRITE);
    file.Write("hello", 5);
    file.Close();
    struct stat st;
    ASSERT_EQ(stat((base + "/a/b").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode; what is left must be 0700, so created parents
    // are open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The unnamed File is destroyed at the end of this statement, which must flush and close it
    // before the next line reads the file.
    FS::RawPath::OpenMode(base + "/a/b/file.txt", FS::MODE_APPEND).Write(" world", 6);
    EXPECT_EQ(FS::RawPath::OpenRead(base + "/a/b/file.txt").ReadAll(), "hello world");
    {
        // Edit mode neither truncates nor appends: writing starts at offset 0, so one byte turns
        // "hello world" into "Jello world". The inner block ends the handle before the read.
        FS::File edit = FS::RawPath::OpenMode(base + "/a/b/file.txt", FS::MODE_EDIT);
        edit.Write("J", 1);
    }
    EXPECT_EQ(FS::RawPath::OpenRead(base + "/a/b/file.txt").ReadAll(), "Jello world");

    std::error_code err;
    // On Linux a plain fopen of a directory for reading succeeds and fails at the first read, so
    // this expects the open to detect the directory itself.
    EXPECT_FALSE(FS::RawPath::OpenRead(base + "/a", err));
    EXPECT_EQ(err, std::make_error_code(std::errc::is_a_directory));
    EXPECT_FALSE(FS::RawPath::OpenWrite(base + "/a", err));
    EXPECT_EQ(err, std::make_error_code(std::errc::is_a_directory));
    EXPECT_FALSE(FS::RawPath::OpenRead(base + "/none", err));
    EXPECT_EQ(err, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_THROW(FS::RawPath::OpenRead(base + "/none"), std::system_error);

    FS::File empty = FS::RawPath::OpenWrite(base + "/empty");
    empty.Close();
    // An empty result alone could also mean failure. err still holds the error of the "/none"
    // open, so a successful ReadAll has to clear it.
    EXPECT_EQ(FS::RawPath::OpenRead(base + "/empty").ReadAll(err), "");
    EXPECT_FALSE(err);
}

TEST_F(RawPathTest, MoveDeleteAndTimestamp) {
    root.WriteFile("raw/src", "data");
    // The destination comes first and the source second.
    FS::RawPath::MoveFile(root / "raw/dst", root / "raw/src");
    EXPECT_FALSE(FS::RawPath::FileExists(root / "raw/src"));
    EXPECT_EQ(root.ReadFile("raw/dst"), "data");

    // /dev/shm is another file system here, so rename fails and the copy path runs.
    if (std::filesystem::is_directory("/dev/shm")) {
        // The process id keeps parallel runs apart. This path is outside root, so the test deletes
        // the file itself.
        std::string other = "/dev/shm/vessar-fs-move-" + std::to_string(getpid());
        FS::RawPath::MoveFile(other, root / "raw/dst");
        EXPECT_FALSE(FS::RawPath::FileExists(root / "raw/dst"));
        EXPECT_EQ(FS::RawPath::OpenRead(other).ReadAll(), "data");
        FS::RawPath::DeleteFile(other);
        EXPECT_FALSE(FS::RawPath::FileExists(other));
    }

    std::error_code err;
    FS::RawPath::DeleteFile(root / "raw/none", err);
    EXPECT_EQ(err, std::make_error_code(std::errc::no_such_file_or_directory));
    root.WriteFile("raw/t", "");
    int64_t stamp = FS::RawPath::FileTimestamp(root / "raw/t");
    EXPECT_GT(stamp, 0);
    // The value must be a multiple of 1000000000, as whole seconds counted in nanoseconds are; a
    // fraction of a second would leave a remainder.
    EXPECT_EQ(stamp % 1000000000, 0);
    EXPECT_EQ(FS::RawPath::FileTimestamp(root / "raw/none", err), 0);
    EXPECT_TRUE(err);
}

TEST_F(RawPathTest, ListingsSkipInvalidNamesAndMarkDirectories) {
    root.WriteFile("list/a.txt", "");
    root.WriteFile("list/with space.txt", "");
    root.WriteFile("list/.hidden", "");
    root.WriteFile("list/sub/b.txt", "");
    root.WriteFile("list/sub/deeper/c.txt", "");
    std::filesystem::create_directory(root / "list/emptydir");
    std::filesystem::create_symlink(root / "list/a.txt", root / "list/filelink");
    std::filesystem::create_symlink(root / "list/nowhere", root / "list/dangling");
    std::filesystem::create_directory_symlink(root / "list", root / "list/sub/cycle");

    std::vector<std::string> flat;
    for (const std::string& name : FS::RawPath::ListFiles(root / "list/")) flat.push_back(name);
    std::sort(flat.begin(), flat.end());
    // The hidden name, the name with a space and the dangling link are left out. A link to a
    // regular file counts as a file, and directories end in a slash.
    EXPECT_EQ(flat, (std::vector<std::string>{"a.txt", "emptydir/", "filelink", "sub/"}));

    std::vector<std::string> deep;
    for (const std::string& name : FS::RawPath::ListFilesRecursive(root / "list")) deep.push_back(name);
    // Each directory comes before its contents; the cycle is listed but not entered.
    auto pos = [&](const std::string& name) { return std::find(deep.begin(), deep.end(), name) - deep.begin(); };
    // The eight are a.txt, filelink, emptydir/, sub/, sub/b.txt, sub/deeper/, sub/deeper/c.txt and
    // sub/cycle/. Entering the cycle would add more.
    EXPECT_EQ(deep.size(), 8u);
    EXPECT_LT(pos("sub/"), pos("sub/b.txt"));
    EXPECT_LT(pos("sub/deeper/"), pos("sub/deeper/c.txt"));
    // pos returns deep.size() for an absent name, so a smaller value means the name was listed.
    EXPECT_LT(pos("sub/cycle/"), static_cast<long>(deep.size()));
    EXPECT_LT(pos("emptydir/"), static_cast<long>(deep.size()));

    std::error_code err;
    FS::RawPath::DirectoryRange none = FS::RawPath::ListFiles(root / "nothere", err);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(err, std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(RawPathTest, RealPathResolvesLinks) {
    std::filesystem::create_directory_symlink(HomeDir(), root / "homelink");
    std::string error;
    // The expected side is made canonical too, because the home path may itself run through a
    // link.
    EXPECT_EQ(FS::RealPath(root / "homelink", error), std::filesystem::canonical(HomeDir()).string());
    EXPECT_EQ(FS::RealPath(root / "none", error), std::nullopt);
    EXPECT_EQ(error, "No such file or directory");
}

} // namespace
