// Every TGA and JPEG texture of Debian's nexuiz-data, read as legacy paks, loads without a warning
// (the few colour-mapped and run-length grey TGA files get the unsupported-type drop), and its sky
// boxes load as cube maps.
#include <algorithm>
#include <filesystem>
#include <cstring>
#include <set>
#include <strings.h>

#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "ImagePaks.h"
#include "LogCapture.h"
#include "framework/Errors.h"

namespace {

const std::string nexuizData = "/usr/share/games/nexuiz/data";

class NexuizImages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(nexuizData + "/data.pk3")) GTEST_SKIP() << "nexuiz-data is not installed";
        for (const char* name : {"data", "textures"}) {
            FS::PakInfo pak;
            pak.name = name;
            pak.type = FS::PakType::ZIP;
            pak.path = nexuizData + "/" + name + ".pk3";
            FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        }
    }
    void TearDown() override { FS::PakPath::ClearPaks(); }

    // Every file of both paks, sorted so that a failure always names the same first file.
    static std::vector<std::string> AllFiles() {
        std::vector<std::string> names;
        for (const auto& [name, entry] : FS::fileMap) names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool EndsWith(const std::string& text, const char* suffix) {
        size_t n = std::strlen(suffix);
        return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
    }
};

TEST_F(NexuizImages, EveryTextureLoadsWithoutAWarning) {
    TestSupport::CapturedLog log;
    int loaded = 0, unsupported = 0;
    for (const std::string& file : AllFiles()) {
        if (!EndsWith(file, ".tga") && !EndsWith(file, ".jpg")) continue;
        SCOPED_TRACE(file);
        ImageTest::Loaded image;
        const std::string header = FS::PakPath::ReadFile(file).substr(0, 3);
        const int tgaType = EndsWith(file, ".tga") && header.size() == 3 ? static_cast<unsigned char>(header[2]) : 2;
        if (tgaType != 2 && tgaType != 3 && tgaType != 10) {
            // Drops in a quick row are fatal by design: these few go through the spacing helper.
            std::optional<std::string> drop = TestSupport::DropMessage([&] { ImageTest::LoadByName(image, file); });
            ASSERT_TRUE(drop);
            EXPECT_NE(drop->find(Str::Sprintf("has unsupported image type (%d)", tgaType)), std::string::npos) << *drop;
            unsupported++;
            continue;
        }
        ImageTest::LoadByName(image, file);
        EXPECT_NE(image.pic[0], nullptr);
        EXPECT_GT(image.width, 0);
        std::vector<std::string> lines = log.Take();
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        loaded++;
    }
    EXPECT_GT(loaded, 5000);
    EXPECT_LE(unsupported, 30);
}

TEST_F(NexuizImages, SkyBoxesLoadAsCubeMaps) {
    // Every complete set of Brume faces (name_rt ... name_dn) is a sky box.
    std::set<std::string> bases;
    for (const std::string& file : AllFiles()) {
        if (!EndsWith(file, "_rt.tga") && !EndsWith(file, "_rt.jpg")) continue;
        bases.insert(file.substr(0, file.size() - 7));
    }
    ASSERT_TRUE(bases.count("env/desert/desert"));
    int cubes = 0;
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        byte* faces[6] = {};
        int size = 0;
        bool complete = true;
        for (const char* suffix : {"_lf", "_bk", "_ft", "_up", "_dn"}) {
            std::string prefix;
            if (R_FindImageLoader(base + suffix, prefix) < 0) complete = false;
        }
        if (!complete) continue;
        ASSERT_TRUE(R_LoadCubeFaces(base.c_str(), ImageParams{}, faces, &size));
        EXPECT_GT(size, 0);
        R_FreeCubePics(faces, 6);
        cubes++;
    }
    EXPECT_GT(cubes, 10);
}

} // namespace
