/*
 * Pins down how pak file names are parsed and built, how version strings compare, and how pak
 * records sort. The functions under test work on plain strings and records, so there is no fixture
 * and no pak on disk. The parts fit together: ParsePakName reads back what MakePakName writes, and
 * PakLess orders records by version in the same sense as VersionCmp. The tests run over tables of
 * cases, and the messages name the failing row.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "filesystem/FileSystem.h"

namespace {

TEST(PakNameTest, ParsesTheGrammar) {
    struct Case { const char* file; bool ok; const char* name; const char* version; std::optional<uint32_t> checksum; };
    // An underscore separates name, version and an optional checksum of exactly eight hex digits
    // in either case; seven or nine are refused. Underscores may occur in the directory part, as
    // in base_set/foo, but foo_bar_2 has one too many in the last part. Legacy names have no
    // version, so the whole stem is the name. A bare underscore parses, with name and version both
    // empty.
    const std::vector<Case> cases = {
        {"foo_1.0.vsk", true, "foo", "1.0", std::nullopt},
        {"foo_1.0_0a1B2c3D.vsk", true, "foo", "1.0", 0x0a1b2c3du},
        {"foo_1.0_0A1B2C3D.vsk", true, "foo", "1.0", 0x0a1b2c3du},
        {"base_set/foo_3.vskdir/", true, "base_set/foo", "3", std::nullopt},
        {"old_textures.lgy", true, "old_textures", "", std::nullopt},
        {"old_dir.lgydir/", true, "old_dir", "", std::nullopt},
        {"maps/foo_bar_2.vsk", false, "", "", std::nullopt},
        {"foo.vsk", false, "", "", std::nullopt},
        {"foo_1.0.zip", false, "", "", std::nullopt},
        {"FOO_1.0.VSK", false, "", "", std::nullopt},
        {"foo_1.0_0a1b2c3.vsk", false, "", "", std::nullopt},
        {"foo_1.0_0a1b2c3d4.vsk", false, "", "", std::nullopt},
        {"foo_1.0_0a1b2c3g.vsk", false, "", "", std::nullopt},
        {"_.vsk", true, "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string name, version;
        std::optional<uint32_t> checksum;
        EXPECT_EQ(FS::ParsePakName(c.file, name, version, checksum), c.ok) << c.file;
        // For a refused name the outputs are not compared, so the empty strings in those rows are
        // only filler.
        if (!c.ok) continue;
        EXPECT_EQ(name, c.name) << c.file;
        EXPECT_EQ(version, c.version) << c.file;
        EXPECT_EQ(checksum, c.checksum) << c.file;
    }
}

TEST(PakNameTest, MakeThenParseRoundTrips) {
    struct Case { const char* name; const char* version; std::optional<uint32_t> checksum; const char* file; };
    // The checksum is padded to eight lower-case digits, so 0xab becomes 000000ab; unpadded, it
    // would not parse again. An empty version selects the legacy extension.
    const std::vector<Case> cases = {
        {"foo", "1.0", std::nullopt, "foo_1.0.vsk"},
        {"maps/foo", "2.1~rc1", 0xdeadbeefu, "maps/foo_2.1~rc1_deadbeef.vsk"},
        {"foo", "1", 0xabu, "foo_1_000000ab.vsk"},
        {"legacy", "", std::nullopt, "legacy.lgy"},
    };
    for (const Case& c : cases) {
        std::string file = FS::MakePakName(c.name, c.version, c.checksum);
        EXPECT_EQ(file, c.file);
        std::string name, version;
        std::optional<uint32_t> checksum;
        ASSERT_TRUE(FS::ParsePakName(file, name, version, checksum)) << file;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(checksum, c.checksum);
    }
}

// Reduces a result to -1, 0 or 1, since only the sign of VersionCmp matters and not its size.
int Sign(int x) { return (x > 0) - (x < 0); }

TEST(PakNameTest, VersionOrdering) {
    struct Case { const char* a; const char* b; int sign; };
    // Digit runs compare as numbers, so 1.9 is below 1.10 and 1.09 equals 1.9. A tilde sorts even
    // before the end of the string, which puts 1.0~rc1 below 1.0. Letters sort before other
    // characters: 1.0a is below both 1.0.1 and 1.0+x. A missing number counts as 0, so the empty
    // version equals "0".
    const std::vector<Case> cases = {
        {"1.0", "1.0.1", -1},
        {"1.0.1", "1.1", -1},
        {"1.0", "1.1", -1},
        {"1.0", "1.0.0", -1},
        {"2", "10", -1},
        {"1.9", "1.10", -1},
        {"1.09", "1.9", 0},
        {"1.0~rc1", "1.0", -1},
        {"1.0~rc1", "1.0~rc2", -1},
        {"1.0~~", "1.0~", -1},
        {"1.0a", "1.0.1", -1},
        {"1.0a", "1.0+x", -1},
        {"1.0", "1.0", 0},
        {"", "0", 0},
        {"", "1", -1},
        {"abc", "abd", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(FS::VersionCmp(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which a sort relies on.
        EXPECT_EQ(Sign(FS::VersionCmp(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(PakNameTest, RecordOrdering) {
    auto pak = [](std::string name, std::string version, std::optional<uint32_t> checksum, FS::PakType type) {
        return FS::PakInfo{std::move(name), std::move(version), checksum, type, ""};
    };
    // In sorted order: name, then version, then larger checksum, then no checksum, DIR before ZIP.
    std::vector<FS::PakInfo> sorted = {
        pak("foo", "1.0", 0x20u, FS::PakType::ZIP),
        pak("foo", "1.0", 0x10u, FS::PakType::ZIP),
        pak("foo", "1.0", std::nullopt, FS::PakType::DIR),
        pak("foo", "1.0", std::nullopt, FS::PakType::ZIP),
        pak("foo", "1.1", std::nullopt, FS::PakType::ZIP),
        pak("foobar", "0.1", std::nullopt, FS::PakType::ZIP),
    };
    // No record starts in its sorted position, so leaving the input as it is could not pass.
    std::vector<FS::PakInfo> shuffled = {sorted[4], sorted[3], sorted[5], sorted[0], sorted[2], sorted[1]};
    std::stable_sort(shuffled.begin(), shuffled.end(), FS::PakLess);
    for (size_t i = 0; i < sorted.size(); i++) {
        EXPECT_EQ(shuffled[i].name, sorted[i].name) << i;
        EXPECT_EQ(shuffled[i].version, sorted[i].version) << i;
        EXPECT_EQ(shuffled[i].checksum, sorted[i].checksum) << i;
        EXPECT_EQ(shuffled[i].type, sorted[i].type) << i;
    }
}

} // namespace
