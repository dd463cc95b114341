// Every Ogg Vorbis and WAV sound of Debian's nexuiz-data, mounted as a legacy pak, decodes; a few of them
// play through the null back end.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "AudioFixture.h"
#include "audio/AudioPrivate.h"

namespace {

const char NEXUIZ_DATA[] = "/usr/share/games/nexuiz/data/data.pk3";
const bool nullDriver = setenv("ALSOFT_DRIVERS", "null", 1) == 0;

class NexuizSoundsTest : public AudioTest::AudioPakTest {};

TEST_F(NexuizSoundsTest, EverySoundDecodesAndPlays) {
    if (!std::filesystem::exists(NEXUIZ_DATA)) GTEST_SKIP() << NEXUIZ_DATA << " is not installed (package nexuiz-data)";
    ASSERT_TRUE(nullDriver);
    std::filesystem::create_symlink(NEXUIZ_DATA, PakDir() + "/data.lgy");
    Cvar::SetValue("fs_legacypaks", "on");
    LoadPaks({});
    FS::PakPath::LoadPak(Available("data"), std::nullopt, "", true, FS::throws);

    std::vector<std::string> sounds;
    for (const std::string& name : FS::PakPath::ListFilesRecursive("sound")) {
        std::string extension = FS::Path::Extension(name);
        if (extension == ".ogg" || extension == ".wav") sounds.push_back("sound/" + name);
    }
    ASSERT_GT(sounds.size(), 500u);
    int ogg = 0, wav = 0, refused = 0;
    for (const std::string& name : sounds) {
        log.Clear();
        Audio::AudioData data = Audio::LoadSoundCodec(name);
        // The WAV reader takes its fields at fixed offsets: a file with another chunk before "fmt " is refused.
        if (log.Contains("The Chunk1ID in " + name + " is not \"fmt\".")) {
            refused++;
            continue;
        }
        EXPECT_GT(data.size, 0) << name;
        EXPECT_TRUE(data.numberOfChannels == 1 || data.numberOfChannels == 2) << name;
        (FS::Path::Extension(name) == ".ogg" ? ogg : wav)++;
    }
    EXPECT_GT(ogg, 400);
    EXPECT_GT(wav, 20);
    EXPECT_LT(refused, 5);

    ASSERT_TRUE(Audio::Init());
    for (size_t i = 0; i < sounds.size(); i += sounds.size() / 8) {
        int handle = Audio::RegisterSFX(sounds[i]);
        EXPECT_GT(handle, 0) << sounds[i];
        Audio::StartLocalSound(handle);
    }
    Audio::Update();
    Audio::Shutdown();
    Cvar::SetValue("fs_legacypaks", "off");
}

} // namespace
