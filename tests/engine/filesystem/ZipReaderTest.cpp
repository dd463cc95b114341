/*
 * Builds zip archives entry by entry, loads them as paks and checks what whole reads and streamed
 * copies return. An entry is a name, its data, a flag for deflating and a flag for marking it as a
 * symlink. Some tests patch bytes of the archive on disk before the rescan, to see how damage is
 * reported. Link and file name errors come from filesystem_category, and damaged archives from
 * minizip_category.
 */
#include "FsFixture.h"

#include <algorithm>
#include <fstream>

namespace {

using FsTest::ZipEntry;

class ZipReaderTest : public FsTest::FileSystemTest {
protected:
    // Writes one archive, rescans so that it is found, then loads it; Available("z") matches
    // z_1.vsk by the part before the underscore.
    void Load(const std::vector<ZipEntry>& entries) {
        AddZipPak("z_1.vsk", entries);
        Rescan();
        FS::PakPath::LoadPak(Available("z"), std::nullopt, "", true, FS::throws);
    }
    // Returns the error of a read and also checks that a failed read hands back no partial data.
    std::error_code ReadError(const std::string& path) {
        std::error_code err;
        std::string data = FS::PakPath::ReadFile(path, err);
        if (err) {
            EXPECT_TRUE(data.empty());
        }
        return err;
    }
};

TEST_F(ZipReaderTest, StoredAndDeflatedEntriesReadBack) {
    std::string big(200000, '\0');
    // The values repeat every 251 bytes, because 7 and 251 share no factor. That compresses well,
    // yet a block shifted by anything but a multiple of 251 would show up in the comparison.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 % 251);
    Load({{"stored.bin", big, false}, {"deflated.bin", big, true}, {"small.txt", "tiny", true}, {"empty.txt", "", false}});
    EXPECT_EQ(FS::PakPath::ReadFile("stored.bin"), big);
    EXPECT_EQ(FS::PakPath::ReadFile("deflated.bin"), big);
    EXPECT_EQ(FS::PakPath::ReadFile("small.txt"), "tiny");
    std::error_code err;
    EXPECT_EQ(FS::PakPath::ReadFile("empty.txt", err), "");
    EXPECT_FALSE(err);
}

TEST_F(ZipReaderTest, SymlinksResolveInsideTheArchive) {
    // With a depth of 1, one link may be followed, but its target may not be another link.
    Cvar::SetValue("fs_maxSymlinkDepth", "1");
    // Targets are resolved from the directory of the link. "../b" in a/up gives b, "c" in
    // a/sibling gives a/c, and "../../b" climbs out of a/b to b. The same text in a/toofar starts
    // one level higher and would leave the archive.
    Load({
        {"b", "target b"},
        {"a/c", "target c"},
        {"a/up", "../b", true, true},
        {"a/sibling", "c", true, true},
        {"a/b/deep", "../../b", true, true},
        {"a/toofar", "../../b", true, true},
        {"a/chain", "sibling", true, true},
        {"a/dir", "../textures/", true, true},
        {"a/space", "../with space", true, true},
        {"a/case", "../B", true, true},
        {"a/nul", std::string("c\0junk", 6), true, true},
        {"a/abs", "/etc/passwd", true, true},
        {"textures/", ""},
    });
    EXPECT_EQ(FS::PakPath::ReadFile("a/up"), "target b");
    EXPECT_EQ(FS::PakPath::ReadFile("a/sibling"), "target c");
    EXPECT_EQ(FS::PakPath::ReadFile("a/b/deep"), "target b");
    // The stored text is six bytes long, but the target ends at the first zero byte, so it reads
    // as "c".
    EXPECT_EQ(FS::PakPath::ReadFile("a/nul"), "target c");

    struct Case { const char* path; std::error_code err; };
    // Code 3 is a target above the archive root. Code 2 is a target that cannot be reached, either
    // absent or past the depth limit; a/case belongs here because link targets are case-sensitive.
    // Code 1 is a resolved name that is not a valid file name, such as one with a space or a
    // trailing slash.
    const std::vector<Case> failures = {
        {"a/toofar", std::error_code(3, FS::filesystem_category())},
        {"a/chain", std::error_code(2, FS::filesystem_category())},
        {"a/dir", std::error_code(1, FS::filesystem_category())},
        {"a/space", std::error_code(1, FS::filesystem_category())},
        {"a/case", std::error_code(2, FS::filesystem_category())},
        {"a/abs", std::error_code(1, FS::filesystem_category())},
    };
    for (const Case& c : failures) EXPECT_EQ(ReadError(c.path), c.err) << c.path;
    // The message names a/sibling, the second link of the chain, where the limit was hit, not
    // a/chain where the read began.
    EXPECT_TRUE(log.Contains("Failed to open symlinked zip archive file 'a/sibling': maximum depth of 1 exceeded"));
    EXPECT_TRUE(log.Contains("Symlink points to nonexistent file 'a/case' → 'B'"));
    EXPECT_TRUE(log.Contains("Symlink resolved to invalid filename 'a/space' → 'with space'"));

    // A deeper limit follows the chain; 0 follows nothing.
    Cvar::SetValue("fs_maxSymlinkDepth", "2");
    // The archive is not reloaded in between, so the limit must be read when a file is opened.
    EXPECT_EQ(FS::PakPath::ReadFile("a/chain"), "target c");
    Cvar::SetValue("fs_maxSymlinkDepth", "0");
    EXPECT_EQ(ReadError("a/up"), std::error_code(2, FS::filesystem_category()));
}

TEST_F(ZipReaderTest, LinkCycleEndsAtTheDepthLimit) {
    Cvar::SetValue("fs_maxSymlinkDepth", "50");
    Load({{"x", "y", true, true}, {"y", "x", true, true}});
    // x and y point at each other, so the depth limit is what ends the lookup; it gives the same
    // code as a chain that is too long.
    EXPECT_EQ(ReadError("x"), std::error_code(2, FS::filesystem_category()));
}

TEST_F(ZipReaderTest, WarningsQuoteOnlyTheStartOfALongTarget) {
    const std::string target = "t" + std::string(70000, 'x');
    Load({{"long", target, true, true}});
    EXPECT_TRUE(ReadError("long"));
    std::vector<std::string> lines = log.Lines();
    // The arrow picks out the warning about the link from the other captured lines.
    auto warning = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find(" → ") != std::string::npos; });
    ASSERT_NE(warning, lines.end());
    // The closing quote must come right after the first 256 of the target's 70001 characters. The
    // size check below catches the rest being printed elsewhere in the line.
    EXPECT_NE(warning->find("'long' → '" + target.substr(0, 256) + "'"), std::string::npos);
    EXPECT_LT(warning->size(), 400u);
}

TEST_F(ZipReaderTest, CopyingALinkCopiesItsText) {
    Load({{"real.txt", "real"}, {"link.txt", "real.txt", true, true}});
    FS::File out = FS::HomePath::OpenWrite("copy.txt");
    // Unlike ReadFile, CopyFile does not follow the link: the copy holds the link's text
    // "real.txt", not the target's "real".
    FS::PakPath::CopyFile("link.txt", out);
    out.Close();
    EXPECT_EQ(root.ReadFile("home/copy.txt"), "real.txt");
    EXPECT_THROW(FS::PakPath::CopyFile("absent.txt", out), FS::filesystem_exception);
}

TEST_F(ZipReaderTest, CorruptEntryFailsItsCrcCheck) {
    std::string payload = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string path = AddZipPak("z_1.vsk", {{"stored.txt", payload, false}, {"other.txt", "fine"}});
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Stream buffer iterators leave the stream's state flags alone, so seekp works after
        // reading to the end, and the seek permits the switch from reading to writing.
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t at = bytes.find(payload);
        ASSERT_NE(at, std::string::npos);
        // A stored entry appears in the archive byte for byte, so its payload can be searched for.
        // The digit 5 becomes X while the size stays the same, which leaves the checksum as the
        // thing that fails.
        file.seekp(static_cast<std::streamoff>(at + 5));
        file.put('X');
    }
    Rescan();
    FS::PakPath::LoadPak(Available("z"), std::nullopt, "", true, FS::throws);
    // Loading the pak succeeded above, so the checksum is tested when the entry is read. The
    // undamaged entry beside it stays readable.
    EXPECT_EQ(ReadError("stored.txt"), std::error_code(-105, FS::minizip_category()));
    EXPECT_EQ(FS::PakPath::ReadFile("other.txt"), "fine");
    EXPECT_THROW(FS::PakPath::ReadFile("stored.txt", FS::throws), std::system_error);
}

// An entry whose headers claim more bytes than its data holds is corrupt, not a shorter file.
TEST_F(ZipReaderTest, EntryShorterThanItsClaimedSizeIsCorrupt) {
    std::string payload = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string path = AddZipPak("z_1.vsk", {{"stored.txt", payload, false}, {"deflated.txt", payload, true}});
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The uncompressed size in the local headers and in the central directory: 100 bytes.
        for (auto [signature, field] : {std::pair<const char*, size_t>{"PK\x03\x04", 22}, {"PK\x01\x02", 24}}) {
            // The size field is 22 bytes into a local header and 24 into a central record, which
            // has two more bytes before it. The search resumes after the four signature bytes.
            for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
                file.seekp(static_cast<std::streamoff>(at + field));
                // The value is little-endian and contains zero bytes, so the length has to be
                // passed explicitly. Each entry now claims 100 bytes but holds 36.
                file.write("\x64\0\0\0", 4);
            }
        }
    }
    Rescan();
    FS::PakPath::LoadPak(Available("z"), std::nullopt, "", true, FS::throws);
    FS::File out = FS::HomePath::OpenWrite("copy.txt");
    for (const char* name : {"stored.txt", "deflated.txt"}) {
        EXPECT_EQ(ReadError(name), std::error_code(-105, FS::minizip_category())) << name;
        try {
            FS::PakPath::CopyFile(name, out);
            // Reached only when CopyFile returns normally, which would mean that the short data
            // was accepted.
            ADD_FAILURE() << name << ": no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(-105, FS::minizip_category())) << name;
        }
    }
}

// Whole-entry reads and streamed copies take different paths; they must agree on data and on errors.
TEST_F(ZipReaderTest, WholeReadsAndCopiesAgree) {
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i) + " of the entry\n";
    const std::vector<ZipEntry> entries = {{"deflated.txt", text, true}, {"stored.txt", text, false}, {"empty.txt", "", true}};
    struct Case {
        const char* name;
        // A prefix of 1000 bytes shifts every record, so the offsets stored in the archive are
        // 1000 too small and the reader has to allow for that.
        std::string prefix;   // bytes before the archive, as in a self-extracting one
        bool corrupt;         // a byte of the deflated data changed
    };
    const Case cases[] = {{"plain", "", false}, {"prefixed", std::string(1000, 'x'), false}, {"corrupt", "", true}};
    for (const Case& c : cases) {
        // Each case writes z_1.vsk anew, so the pak loaded by the previous case is dropped first.
        FS::PakPath::ClearPaks();
        std::string path = AddZipPak("z_1.vsk", entries);
        {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The name first occurs in the local header of the first entry. Skipping its 12
            // characters and 40 more lands inside the compressed data, and XOR with a nonzero
            // value is certain to change that byte.
            if (c.corrupt) bytes[bytes.find("deflated.txt") + 12 + 40] ^= 0x55;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.prefix << bytes;
        }
        Rescan();
        FS::PakPath::LoadPak(Available("z"), std::nullopt, "", true, FS::throws);
        for (const ZipEntry& entry : entries) {
            std::error_code readErr;
            std::string read = FS::PakPath::ReadFile(entry.name, readErr);
            std::error_code copyErr;
            std::string copied;
            {
                FS::File out = FS::HomePath::OpenWrite("copy.txt");
                try {
                    FS::PakPath::CopyFile(entry.name, out);
                } catch (const std::system_error& e) {
                    copyErr = e.code();
                }
                // Placed after the catch so that the file is closed on both routes before it is
                // read back.
                out.Close();
                copied = FS::HomePath::OpenRead("copy.txt").ReadAll();
            }
            EXPECT_EQ(readErr, copyErr) << c.name << " " << entry.name;
            if (c.corrupt && entry.name == "deflated.txt") {
                EXPECT_TRUE(readErr) << c.name;
                // A changed byte may break the inflating or just the checksum, so any error will
                // do, and what was copied before it is not compared.
                continue;
            }
            EXPECT_FALSE(readErr) << c.name << " " << entry.name << " " << readErr.message();
            EXPECT_EQ(read, entry.data) << c.name << " " << entry.name;
            EXPECT_EQ(copied, entry.data) << c.name << " " << entry.name;
        }
    }
}

} // namespace

namespace {

class ZipReaderSizeTest : public FsTest::FileSystemTest {};

// The claimed size is 0xfffffff0, just under 4 GiB, for entries of three bytes and one byte. Only
// the central records are patched; the local headers keep the true sizes.
TEST_F(ZipReaderSizeTest, ASizeClaimTheArchiveCannotHoldIsRefusedBeforeAllocating) {
    std::string path = AddZipPak("liar_1.vsk", {{"big.txt", "abc", false}, {"DEPS", "x", false}});
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Uncompressed size of every central-directory record: 4 GiB less 16 bytes.
        for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
            file.seekp(static_cast<std::streamoff>(at + 24));
            file.write("\xf0\xff\xff\xff", 4);
        }
    }
    Rescan();
    std::error_code err;
    FS::PakPath::LoadPak(Available("liar"), std::nullopt, "", true, err);
    EXPECT_EQ(err, std::error_code(-103, FS::minizip_category())) << "the DEPS list is refused too";

    // The load that failed passed true as its fourth argument; with false the DEPS entry does not
    // stop the load, and the same refusal appears when big.txt is read.
    FS::PakPath::LoadPak(Available("liar"), std::nullopt, "", false, FS::throws);
    FS::PakPath::ReadFile("big.txt", err);
    EXPECT_EQ(err, std::error_code(-103, FS::minizip_category()));
}

} // namespace
