// Every MD3 model of Debian's nexuiz-data registers; bounds, tags and listModels agree with what this
// test reads from the files itself.
#include <cstring>
#include <filesystem>

#include "frame/tess/TessGL.h"
#include "LogCapture.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "renderer/assets/model/tr_model.h"

namespace {

// Cross-checks what the renderer reports about MD3 models against a small second reader of the
// same bytes. The suite starts the renderer and mounts data.pk3 once; each test then registers
// models through the RE_ calls, fetches the same path through FS::PakPath and compares the two
// answers. ReadFacts takes the expected values straight from byte offsets, so they do not pass
// through the renderer. Where the pak is absent, the tests skip.
const std::string nexuizData = "/usr/share/games/nexuiz/data";

// What the test reads from an MD3 file on its own: frame 0's box and the first frame's tags.
struct FileFacts {
    float mins[3], maxs[3];
    // Parallel to tagOrigins: entry t of both comes from the same tag record, in file order, with
    // repeated names kept.
    std::vector<std::string> tagNames;
    std::vector<std::array<float, 3>> tagOrigins;
};

// Copies with memcpy because an offset into the string need not be aligned for T. A value that
// does not fit comes back as zero: in 100 bytes, an int at 96 is read and one at 97 gives 0.
template <typename T> T At(const std::string& data, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= data.size()) std::memcpy(&value, data.data() + offset, sizeof(T));
    return value;
}

FileFacts ReadFacts(const std::string& data) {
    FileFacts facts{};
    int numTags = At<int>(data, 80), ofsFrames = At<int>(data, 92), ofsTags = At<int>(data, 96);
    for (int i = 0; i < 3; i++) {
        facts.mins[i] = At<float>(data, size_t(ofsFrames) + 4 * size_t(i));
        facts.maxs[i] = At<float>(data, size_t(ofsFrames) + 12 + 4 * size_t(i));
    }
    for (int t = 0; t < numTags; t++) {
        // A tag record is a 64-byte name and twelve floats, origin first, so 64 + 48 = 112 bytes.
        // Tags are stored frame by frame, which makes the first numTags records those of frame 0.
        size_t at = size_t(ofsTags) + 112 * size_t(t);
        // A name that fills its field has no terminator; strnlen stops at the field's end instead
        // of running into the origin.
        facts.tagNames.emplace_back(data.c_str() + at, strnlen(data.c_str() + at, 64));
        facts.tagOrigins.push_back({At<float>(data, at + 64), At<float>(data, at + 68), At<float>(data, at + 72)});
    }
    return facts;
}

class NexuizModels : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        StartRenderer({}, {});
        if (!std::filesystem::exists(nexuizData + "/data.pk3")) return;
        FS::PakInfo pak;
        pak.name = "data";
        pak.type = FS::PakType::ZIP;
        pak.path = nexuizData + "/data.pk3";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    }
    void SetUp() override {
        if (!std::filesystem::exists(nexuizData + "/data.pk3")) GTEST_SKIP() << "nexuiz-data is not installed";
        TessGL::SetUp();
    }
};

TEST_F(NexuizModels, EveryModelRegistersWithTheBoundsAndTagsOfItsFile) {
    std::vector<std::string> names;
    for (const std::string& file : FS::PakPath::ListFilesRecursive("models")) {
        // The size test comes first, since size() - 4 would wrap around on a shorter name.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".md3") == 0) names.push_back("models/" + file);
    }
    EXPECT_EQ(names.size(), 207u);
    int tagsChecked = 0;
    for (const std::string& name : names) {
        int handle = RE_RegisterModel(name.c_str());
        ASSERT_GT(handle, 0) << name;
        std::string data = FS::PakPath::ReadFile(name);
        FileFacts facts = ReadFacts(data);
        float mins[3], maxs[3];
        RE_ModelBounds(handle, mins, maxs);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(mins[i], facts.mins[i]) << name;
            EXPECT_EQ(maxs[i], facts.maxs[i]) << name;
        }
        // A zeroed entity asks for frame 0 with no blending, so the interpolated tag must equal
        // the file's frame 0 exactly.
        refEntity_t e{};
        e.hModel = handle;
        for (size_t t = 0; t < facts.tagNames.size(); t++) {
            orientation_t tag{};
            int index = RE_LerpTag(&tag, &e, facts.tagNames[t].c_str(), 0);
            // The first tag of a name answers for it.
            size_t first = size_t(std::find(facts.tagNames.begin(), facts.tagNames.end(), facts.tagNames[t]) - facts.tagNames.begin());
            // With tags a, b, a the third lookup expects index 0 and the origin of the first a.
            EXPECT_EQ(index, int(first)) << name << " " << facts.tagNames[t];
            for (int c = 0; c < 3; c++) EXPECT_EQ(tag.origin[c], facts.tagOrigins[first][size_t(c)]) << name;
            tagsChecked++;
        }
        EXPECT_EQ(RE_BoneIndex(handle, "tag_weapon"), -1) << name;
    }
    // Keeps the tag comparison from passing just because no model had a tag.
    EXPECT_GT(tagsChecked, 0);
}

TEST_F(NexuizModels, ListModelsNamesEveryLodAndTag) {
    const char* name = "models/weapons/v_rl.md3";
    int handle = RE_RegisterModel(name);
    ASSERT_GT(handle, 0);
    FileFacts facts = ReadFacts(FS::PakPath::ReadFile(name));
    TestSupport::CapturedLog log;
    Cmd::ExecuteCommand("listModels");
    EXPECT_TRUE(log.Contains(std::string("'") + name + "' LOD = 0")) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains(Str::Sprintf("\t\tnumTags = %d", int(facts.tagNames.size()))));
    for (const std::string& tag : facts.tagNames) EXPECT_TRUE(log.Contains("\t\t\ttagName = '" + tag + "'")) << tag;
    EXPECT_TRUE(log.Contains(" total models"));
}

} // namespace
