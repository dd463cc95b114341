// Sound files in memory and in paks: the WAV reader's checks, Ogg Vorbis and Opus decoding, and the
// choice of file by extension and pak order.
#include <gtest/gtest.h>

#include "AudioFixture.h"
#include "audio/AudioPrivate.h"

namespace {

using AudioTest::MakeWav;

// Builds the four bytes low byte first, the order WAV header fields use, whatever the host's own
// order: 201 becomes c9 00 00 00.
std::string Le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; i++) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// The broken files are cut or patched from one good file whose 44-byte header has "WAVE" at offset
// 8, "fmt " at 12, the rate at 24, the "data" tag at 36 and its size at 40. Each patch keeps the
// length of what it replaces, so the later offsets stay valid.
TEST(SoundCodecTest, WavFilesAreReadOrRefused) {
    // Silence in both depths: 8-bit WAV samples are unsigned with their middle at 0x80, 16-bit
    // ones are signed around 0.
    const std::string pcm8(100, '\x80');
    const std::string pcm16(200, '\0');
    std::string good = MakeWav(11025, 16, 1, pcm16);
    // The size field claims 201 bytes while 200 follow, one more than the reader may take.
    std::string overlong = good.substr(0, 40) + Le32(201) + pcm16;
    // Twelve extra bytes (tag, size, "abcd") push the data tag from offset 36 to 48, so the reader
    // has to step over a chunk to find it.
    std::string chunkBeforeData = good.substr(0, 36) + "LIST" + Le32(4) + "abcd" + good.substr(36);
    std::string noWave = good;
    noWave.replace(8, 4, "WAVX");
    std::string noFmt = good;
    noFmt.replace(12, 4, "fmtx");
    std::string noData = good;
    noData.replace(36, 4, "date");
    std::string zeroRate = good;
    zeroRate.replace(24, 4, Le32(0));
    std::string hugeRate = good;
    // 2^31 is one more than a signed 32-bit int can hold, so taken as an int the rate would turn
    // negative.
    hugeRate.replace(24, 4, Le32(0x80000000u));

    // The depth is in bytes per sample, so 16-bit files expect 2. The size counts bytes over all
    // channels: 200 bytes of 16-bit stereo are 50 frames. A refused file has zero in all four
    // numbers.
    struct Case {
        const char* what;
        std::string bytes;
        int rate, depth, channels, size;
        const char* warning;
    };
    // The truncated rows stop at different places: 42 bytes keep the data tag but half of its size
    // field, 30 bytes end inside the fmt chunk, and one byte off the end leaves 199 of the 200
    // promised.
    const Case cases[] = {
        {"8-bit mono", MakeWav(8000, 8, 1, pcm8), 8000, 1, 1, 100, nullptr},
        {"8-bit stereo", MakeWav(8000, 8, 2, pcm8), 8000, 1, 2, 100, nullptr},
        {"16-bit mono", good, 11025, 2, 1, 200, nullptr},
        {"16-bit stereo", MakeWav(44100, 16, 2, pcm16), 44100, 2, 2, 200, nullptr},
        {"a chunk before the data", chunkBeforeData, 11025, 2, 1, 200, nullptr},
        {"24-bit", MakeWav(8000, 24, 1, std::string(300, '\0')), 0, 0, 0, 0, "t.wav has an unsupported bytedepth."},
        {"three channels", MakeWav(8000, 16, 3, pcm16), 0, 0, 0, 0, "t.wav has an unsupported number of channels."},
        {"not WAVE", noWave, 0, 0, 0, 0, "The format label in t.wav is not \"WAVE\"."},
        {"no fmt chunk", noFmt, 0, 0, 0, 0, "The Chunk1ID in t.wav is not \"fmt\"."},
        {"no data chunk", noData, 0, 0, 0, 0, "Could not find the data chunk in t.wav"},
        {"data claims more than the file", overlong, 0, 0, 0, 0, "Error in reading t.wav."},
        {"data cut short", good.substr(0, good.size() - 1), 0, 0, 0, 0, "Error in reading t.wav."},
        {"data tag at the end", good.substr(0, 42), 0, 0, 0, 0, "Error in reading t.wav."},
        {"empty data", MakeWav(8000, 16, 1, ""), 0, 0, 0, 0, "Error in reading t.wav."},
        {"rate 0", zeroRate, 0, 0, 0, 0, "Error in reading t.wav."},
        {"rate 2^31", hugeRate, 0, 0, 0, 0, "Error in reading t.wav."},
        {"shorter than the header", good.substr(0, 30), 0, 0, 0, 0, "Error in reading t.wav."},
    };
    for (const Case& c : cases) {
        // A new log for each row, so a warning from an earlier file cannot satisfy this one.
        TestSupport::CapturedLog log;
        Audio::AudioData data = Audio::DecodeWav("t.wav", c.bytes);
        EXPECT_EQ(data.size, c.size) << c.what;
        EXPECT_EQ(data.sampleRate, c.rate) << c.what;
        EXPECT_EQ(data.byteDepth, c.depth) << c.what;
        EXPECT_EQ(data.numberOfChannels, c.channels) << c.what;
        // The buffer must really hold the number of bytes that the size field reports, and be
        // empty after a refusal.
        EXPECT_EQ(data.rawSamples.size(), static_cast<size_t>(c.size)) << c.what;
        if (c.warning) { EXPECT_TRUE(log.Contains(c.warning)) << c.what; }
    }
}

TEST(SoundCodecTest, OggAndOpusDecodeMonoAndStereoAndRefuseMoreChannels) {
    struct Case {
        const char* extension;
        int channels;
        int rate;
        bool accepted;
        const char* warning;
    };
    const Case cases[] = {
        {".ogg", 1, 22050, true, nullptr},
        {".ogg", 2, 44100, true, nullptr},
        {".ogg", 6, 44100, false, "Only mono and stereo Ogg Vorbis files are supported: t"},
        {".opus", 1, 48000, true, nullptr},
        {".opus", 2, 24000, true, nullptr},
    };
    for (const Case& c : cases) {
        // A quarter second of tone is made as WAV and encoded by the converter. The log is opened
        // after that, so it holds what the decoder writes.
        std::string encoded = AudioTest::Convert(MakeWav(c.rate, c.channels, AudioTest::Tone(440, 0.25, c.rate, c.channels)), c.extension);
        TestSupport::CapturedLog log;
        // The extension is compared as a std::string because two char pointers would compare by
        // address, not by text.
        Audio::AudioData data = c.extension == std::string(".ogg") ? Audio::DecodeOgg("t", encoded) : Audio::DecodeOpus("t", encoded);
        std::string what = std::string(c.extension) + " with " + std::to_string(c.channels) + " channels";
        if (!c.accepted) {
            EXPECT_EQ(data.size, 0) << what;
            EXPECT_TRUE(log.Contains(c.warning)) << what;
            continue;
        }
        EXPECT_EQ(data.numberOfChannels, c.channels) << what;
        EXPECT_EQ(data.byteDepth, 2) << what;
        // Opus always decodes at 48 kHz.
        int rate = c.extension == std::string(".opus") ? 48000 : c.rate;
        EXPECT_EQ(data.sampleRate, rate) << what;
        // Bytes divided by bytes per second, with 2 bytes per sample. For the 24000 Hz Opus row,
        // 48000 bytes / (2 * 2 * 48000) is 0.25; dividing by the source rate would give 0.5. The
        // tolerance allows for a decoded length that is not exact.
        double seconds = double(data.size) / (2.0 * c.channels * rate);
        EXPECT_NEAR(seconds, 0.25, 0.03) << what;
    }
}

TEST(SoundCodecTest, AMissingOggPageSkipsOnlyItsAudio) {
    // Noise does not compress: it fills many pages.
    std::vector<int16_t> noise(44100 * 3);
    // A fixed seed gives the same noise on every run. The unsigned arithmetic may wrap, and the
    // upper 16 bits are used because the low bits of such a generator repeat quickly.
    uint32_t state = 1;
    for (int16_t& sample : noise) sample = static_cast<int16_t>((state = state * 1664525u + 1013904223u) >> 16);
    std::string encoded = AudioTest::Convert(MakeWav(44100, 1, noise), ".ogg");
    std::vector<size_t> pages;
    for (size_t at = encoded.find("OggS"); at != std::string::npos; at = encoded.find("OggS", at + 4)) pages.push_back(at);
    // Guards the use of pages[2] and pages[3] below.
    ASSERT_GT(pages.size(), 5u);
    // Pages 0 and 1 hold the headers; page 2 is the first of audio.
    std::string holed = encoded.substr(0, pages[2]) + encoded.substr(pages[3]);
    TestSupport::CapturedLog log;
    int full = Audio::DecodeOgg("t", encoded).size;
    int rest = Audio::DecodeOgg("t", holed).size;
    // More than half shows that decoding went on after the gap, which lies at the very start of
    // the audio; less than the full size shows that the page was really lost.
    EXPECT_GT(rest, full / 2);
    EXPECT_LT(rest, full);
}

// Refusal means a result of size 0, not an exception: one thrown by a decoder would fail the test.
TEST(SoundCodecTest, GarbageIsRefusedByEveryDecoder) {
    const std::string inputs[] = {"", "OggS", std::string(64, '\xff'), "RIFF\0\0\0\0WAVEfmt "};
    for (const std::string& bytes : inputs) {
        TestSupport::CapturedLog log;
        EXPECT_EQ(Audio::DecodeOgg("t", bytes).size, 0);
        EXPECT_EQ(Audio::DecodeOpus("t", bytes).size, 0);
        EXPECT_EQ(Audio::DecodeWav("t", bytes).size, 0);
        EXPECT_TRUE(log.Contains("Error while reading t"));
    }
}

class SoundFileChoiceTest : public AudioTest::AudioPakTest {};

TEST_F(SoundFileChoiceTest, ExtensionFallbackAndPakOrderPickTheFile) {
    // The two sample rates act as labels: 8000 in a result means the WAV was opened, 22050 the
    // Ogg, and 0 that nothing was loaded.
    std::string wav = MakeWav(8000, 1, AudioTest::Tone(440, 0.1, 8000, 1));
    std::string ogg = AudioTest::Convert(MakeWav(22050, 2, AudioTest::Tone(440, 0.1, 22050, 2)), ".ogg");
    // The earlier pak holds the Ogg file, the later one (the test pak) the WAV of the same name.
    AddDirPak("early_1.vskdir", {{"sound/both.ogg", ogg}});
    LoadPaks({{"sound/x.wav", wav}, {"sound/both.wav", wav}, {"sound/y.ogg", ogg}, {"sound/readme.txt", "hello"}, {"sound/plain", "hello"}});
    // Starts again from no paks so that the two loads below fix the order, early before test. The
    // "sound/both" row depends on it.
    FS::PakPath::ClearPaks();
    Rescan();
    FS::PakPath::LoadPak(Available("early"), std::nullopt, "", true, FS::throws);
    FS::PakPath::LoadPak(Available("test"), std::nullopt, "", true, FS::throws);

    struct Case {
        const char* name;
        int rate;
        const char* message;
    };
    // A name that exists as given wins even from the later pak ("both.wav"). Otherwise the
    // extension is dropped and other ones are tried, so "x.ogg" finds x.wav, and the messages name
    // the file without its extension. With no extension given, the earlier pak decides. "plain"
    // does exist, but nothing in its name selects a codec.
    const Case cases[] = {
        {"sound/x.wav", 8000, nullptr},
        {"sound/x", 8000, nullptr},
        {"sound/x.ogg", 8000, nullptr},
        {"sound/x.opus", 8000, nullptr},
        {"sound/y.wav", 22050, nullptr},
        {"sound/both", 22050, nullptr},
        {"sound/both.wav", 8000, nullptr},
        {"sound/plain", 0, "No codec available for opening sound/plain."},
        {"sound/readme.txt", 0, "Sound file 'sound/readme' not found."},
        {"sound/missing.wav", 0, "Sound file 'sound/missing' not found."},
        {"sound/missing", 0, "Sound file 'sound/missing' not found."},
    };
    for (const Case& c : cases) {
        // The fixture's log is shared by all rows, so old messages must go first.
        log.Clear();
        Audio::AudioData data = Audio::LoadSoundCodec(c.name);
        EXPECT_EQ(data.sampleRate, c.rate) << c.name;
        if (c.message) { EXPECT_TRUE(log.Contains(c.message)) << c.name; }
    }
}

} // namespace
