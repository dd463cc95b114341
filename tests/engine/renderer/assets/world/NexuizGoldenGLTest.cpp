// What a player sees on entering: the built-in map from each spawn point and Nexuiz maps from their first,
// drawn at 320 x 240 with the renderer's default settings and compared with reviewed pictures
// (VESSAR_UPDATE_GOLDEN=1 writes new ones for review); and darkzone light-mapped against vertex-lit.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "assets/image/PngPicture.h"
#include "frame/scene/SceneView.h"
#include "RendererFixture.h"
#include "WorldFixture.h"
#include "filesystem/FileSystem.h"
#include "modules/sgame/GameMovement.h"
#include "renderer/frame/screenshot/tr_screenshot.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/gl/gl_shader.h"

namespace WorldTest {
namespace {

constexpr int WIDTH = 320, HEIGHT = 240;

enum class Paks { PLAZA, NEXUIZ };

struct SpawnView {
    const char* golden;  // file name below golden/, without ".png"
    Paks paks;
    const char* map;
    int spawn;  // which of the spawn points the game picks from
    const char* shows;  // what the reviewed picture shows
};

const SpawnView views[] = {
    {"darkzone_spawn", Paks::NEXUIZ, "darkzone", 0,
     "darkzone facing south: a stone corridor to its far wall, a lamp in the ceiling, lit floor tiles"},
    {"plaza_spawn1", Paks::PLAZA, "plaza", 0,
     "west room from the south-west spawn facing east: brick walls, the ceiling ending at the east room's open "
     "sky, the pillar ahead left in the fog bank"},
    {"plaza_spawn2", Paks::PLAZA, "plaza", 1,
     "west room from the north-west spawn facing east: brick walls, open sky beyond the ceiling, the pillar "
     "straight ahead in the fog bank"},
    {"plaza_spawn3", Paks::PLAZA, "plaza", 2,
     "east room from the south-east spawn facing east: the east wall close up over the fogged floor"},
    {"plaza_spawn4", Paks::PLAZA, "plaza", 3,
     "east room from the north-east spawn facing east: the east wall close up over the fogged floor"},
    {"toxic_spawn", Paks::NEXUIZ, "toxic", 0,
     "toxic facing north: a dark corridor wall close up with its pipe rails, the floor below"},
    {"ons-reborn_spawn", Paks::NEXUIZ, "ons-reborn", 0,
     "ons-reborn facing east: a green-walled room over a dark grated floor; through the window on the left lit "
     "green foliage and a pale rock, on the right an opening onto a tree trunk and sandy ground"},
    {"aggressor_spawn", Paks::NEXUIZ, "aggressor", 0,
     "aggressor facing east: a lit brick corridor with a tiled floor, an opening on the left, a ceiling lamp"},
};

void PrintTo(const SpawnView& view, std::ostream* out) { *out << view.golden; }

struct Eye {
    Vec3f origin;
    float yaw = 0;
};

// The word-th number of a field such as "x y z"; 0 where the field has none.
float Number(const std::string& text, int word) {
    const char* p = text.c_str();
    float value = 0;
    for (int i = 0; i <= word; i++) {
        char* end = nullptr;
        value = std::strtof(p, &end);
        if (end == p) return 0;
        p = end;
    }
    return value;
}

// The loaded map's spawn points as the game picks them (its deathmatch points, else its start points),
// at the game's view height and facing their "angle" (or the yaw of their "angles").
std::vector<Eye> SpawnEyes(RendererExports& re) {
    std::vector<Eye> deathmatch, start;
    char token[1024];
    while (re.GetEntityToken(token, sizeof(token)) && std::string(token) == "{") {
        std::map<std::string, std::string> fields;
        while (re.GetEntityToken(token, sizeof(token)) && std::string(token) != "}") {
            std::string key = token;
            if (!re.GetEntityToken(token, sizeof(token))) break;
            fields[key] = token;
        }
        if (!fields.count("origin")) continue;
        Eye eye;
        eye.origin = {Number(fields["origin"], 0), Number(fields["origin"], 1),
                      Number(fields["origin"], 2) + Game::DEFAULT_VIEWHEIGHT};
        eye.yaw = fields.count("angle") ? Number(fields["angle"], 0) : Number(fields["angles"], 1);
        if (fields["classname"] == "info_player_deathmatch") deathmatch.push_back(eye);
        if (fields["classname"] == "info_player_start") start.push_back(eye);
    }
    return deathmatch.empty() ? start : deathmatch;
}

// Channels further apart than the tolerance.
int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += std::abs(a[i] - b[i]) > tolerance;
    return n;
}

class SpawnGolden : public RendererTest::RendererFixture {
protected:
    void TearDown() override {
        RendererTest::RendererFixture::TearDown();
        FS::PakPath::ClearPaks();
    }

    // The map from its spawn point at the default settings (r_lightMode chosen), RGB rows bottom up as GL
    // reads them; the paks are mounted before the renderer starts, so their scripts are read.
    std::vector<uint8_t> Draw(const SpawnView& view, int lightMode) {
        FS::PakPath::ClearPaks();
        if (view.paks == Paks::PLAZA) BuildPaks::MountPlaza();
        if (view.paks == Paks::NEXUIZ) MountNexuiz();
        std::vector<uint8_t> pixels;
        EXPECT_TRUE(Start({{"r_lazyShaders", "2"}, {"r_mode", "0"}, {"r_lightMode", std::to_string(lightMode)}}));
        EXPECT_EQ(glConfig.vidWidth, WIDTH);
        const std::string map = std::string("maps/") + view.map + ".bsp";
        EXPECT_EQ(TestSupport::DropMessage([&] { RE_LoadWorldMap(map.c_str()); }), std::nullopt);
        re->EndRegistration();
        const std::vector<Eye> eyes = SpawnEyes(*re);
        EXPECT_GT(eyes.size(), size_t(view.spawn));
        if (eyes.size() > size_t(view.spawn)) {
            const Eye& eye = eyes[view.spawn];
            SceneView::Frame(*re, WIDTH, HEIGHT, 0, [] {}, eye.origin, eye.yaw);
            pixels = RB_ReadPixels(0, 0, WIDTH, HEIGHT, 0);
        }
        re->EndFrame(nullptr, nullptr);
        re->Shutdown(true);
        re = nullptr;
        Hunk_Clear();
        return pixels;
    }
};

class SpawnViews : public SpawnGolden, public testing::WithParamInterface<SpawnView> {};

TEST_P(SpawnViews, MatchItsReviewedPicture) {
    const SpawnView& view = GetParam();
    if (view.paks == Paks::NEXUIZ && !NexuizInstalled()) GTEST_SKIP() << "nexuiz-data is not installed";
    const std::vector<uint8_t> drawn = Draw(view, 3);
    ASSERT_EQ(drawn.size(), size_t(WIDTH) * HEIGHT * 3);

    const std::string golden = std::filesystem::path(VESSAR_TEST_SOURCE_DIR) / "engine/renderer/assets/world/golden" /
                               (std::string(view.golden) + ".png");
    if (std::getenv("VESSAR_UPDATE_GOLDEN")) {
        std::vector<uint8_t> file = EncodePNG(WIDTH, HEIGHT, drawn.data());
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    std::optional<PngPicture::RgbPicture> reviewed = PngPicture::Read(golden);
    ASSERT_TRUE(reviewed) << golden;
    ASSERT_EQ(reviewed->width, WIDTH);
    ASSERT_EQ(reviewed->height, HEIGHT);
    // The golden's rows run top down.
    std::vector<uint8_t> upright(drawn.size());
    for (int y = 0; y < HEIGHT; y++) {
        std::copy_n(drawn.begin() + std::ptrdiff_t(HEIGHT - 1 - y) * WIDTH * 3, WIDTH * 3,
                    upright.begin() + std::ptrdiff_t(y) * WIDTH * 3);
    }
    // Rasterisers may round edges and filtering a little differently; the picture stays the same.
    EXPECT_LT(Differing(upright, reviewed->rgb, 24), static_cast<int>(upright.size() / 100)) << view.shows;
}

INSTANTIATE_TEST_SUITE_P(Maps, SpawnViews, testing::ValuesIn(views), [](const testing::TestParamInfo<SpawnView>& info) {
    std::string name = info.param.golden;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST_F(SpawnGolden, DarkzoneLightmapsShadeTheCorridorUnlikeItsVertexColours) {
    if (!NexuizInstalled()) GTEST_SKIP() << "nexuiz-data is not installed";
    const std::vector<uint8_t> lightmapped = Draw(views[0], 3);
    const std::vector<uint8_t> vertexLit = Draw(views[0], 1);
    ASSERT_EQ(lightmapped.size(), size_t(WIDTH) * HEIGHT * 3);
    // The lightmaps' shadows down the corridor are not in the vertex colours.
    EXPECT_GT(Differing(vertexLit, lightmapped, 4), static_cast<int>(lightmapped.size() / 5));
}

// Permutations linked so far, over the whole program set.
size_t BuiltPermutations() {
    size_t n = 0;
    for (const auto& program : gl_shaderManager.programList) {
        for (const GLPermutation& permutation : program->permutationTable) n += permutation.program != 0;
    }
    return n;
}

struct FirstFrame {
    Paks paks;
    const char* map;
};

class FirstFrames : public SpawnGolden, public testing::WithParamInterface<FirstFrame> {};

// With the default settings the level's load builds every program its first view draws and draws each
// with every state that view uses, so the first frame costs what a later one does.
TEST_P(FirstFrames, DrawOnlyWhatTheLoadPrepared) {
    const FirstFrame& level = GetParam();
    if (level.paks == Paks::NEXUIZ && !NexuizInstalled()) GTEST_SKIP() << "nexuiz-data is not installed";
    if (level.paks == Paks::PLAZA) BuildPaks::MountPlaza();
    if (level.paks == Paks::NEXUIZ) MountNexuiz();
    ASSERT_TRUE(Start({{"r_lazyShaders", "1"}, {"r_mode", "0"}}));
    const std::string map = std::string("maps/") + level.map + ".bsp";
    ASSERT_EQ(TestSupport::DropMessage([&] { RE_LoadWorldMap(map.c_str()); }), std::nullopt);
    re->EndRegistration();
    const std::vector<Eye> eyes = SpawnEyes(*re);
    ASSERT_FALSE(eyes.empty());
    const size_t programs = BuiltPermutations(), states = Tess_DrawnProgramStates();
    SceneView::Frame(*re, WIDTH, HEIGHT, 0, [] {}, eyes[0].origin, eyes[0].yaw);
    re->EndFrame(nullptr, nullptr);
    R_SyncRenderThread();
    EXPECT_EQ(BuiltPermutations(), programs);
    EXPECT_EQ(Tess_DrawnProgramStates(), states);
}

// plaza has a patch; basementctf, with 536, has the most of the Nexuiz maps.
INSTANTIATE_TEST_SUITE_P(Levels, FirstFrames, testing::Values(FirstFrame{Paks::PLAZA, "plaza"}, FirstFrame{Paks::NEXUIZ, "basementctf"}),
                         [](const testing::TestParamInfo<FirstFrame>& info) { return std::string(info.param.map); });

} // namespace
} // namespace WorldTest
