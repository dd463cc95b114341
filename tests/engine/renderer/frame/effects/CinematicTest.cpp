// RoQ videos: frames decoded like ffmpeg decodes them, playback in scene time with looping and
// pausing, the level's handle limit, and a stopped video with a warning for every malformed file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LogCapture.h"
#include "RoqVideos.h"
#include "framework/CvarSystem.h"
#include "renderer/assets/cinematic/tr_cinematic.h"

namespace {

using namespace RoqTest;

// Kept as a multiple of 3 so that FrameTime can multiply before it divides and rounding does not
// add up: frame 10 gives 1000 / 3 + 1 = 334 ms, just past its due time of 333.3, where ten steps
// of 33 ms would give 330 and be too early.
constexpr int FRAME_MS_TIMES_3 = 100;   // a frame lasts 100 / 3 ms

// Scene time at which frame k of a video started at `start` is due.
int FrameTime(int start, int k) { return start + k * FRAME_MS_TIMES_3 / 3 + 1; }

class CinematicTest : public testing::Test {
protected:
    // Every case logs the same playback warning; none may be swallowed as a repeat.
    void SetUp() override { Cvar::SetValue("logs.suppression.enabled", "0"); }
    // Drops the videos the test opened, as the handles are shared by the whole process and the
    // tests count them from 0.
    void TearDown() override { R_ShutdownCinematics(); }

    TestSupport::TempDir dir;
    // Files are written into a pak first and become visible to CIN_OpenVideo with Load, so each
    // test writes all its videos before that call.
    ImageTest::Paks paks;
    TestSupport::CapturedLog log;
};

// Drives a RoqVideo directly, chunk by chunk and without scene time, so that each decoded frame
// can be compared and none is skipped to catch up with a clock.
TEST_F(CinematicTest, DecodedFramesMatchFfmpeg) {
    const std::string roq = MakeVideo(dir, 64, 48, 30);
    ASSERT_FALSE(roq.empty()) << "ffmpeg could not write a RoQ file";
    const std::string reference = DecodeWithFfmpeg(dir, "test.roq");
    const size_t frameBytes = 64 * 48 * 4;
    // The reference is the raw frames one after another, 4 bytes a pixel: 30 * 12288 = 368640
    // bytes. The indexing below relies on this size.
    ASSERT_EQ(reference.size(), 30 * frameBytes);

    RoqVideo video;
    video.name = "test";
    video.Open(roq);
    int compared = 0;
    while (video.state == VideoState::PLAYING) {
        const int before = video.lastFrame;
        video.ReadChunk();
        // Not every chunk yields a picture; a codebook, for example, only prepares later ones.
        // Only a chunk that raised lastFrame is compared.
        if (video.lastFrame <= before || video.lastFrame < 1) continue;
        ASSERT_EQ(video.Frame().size(), frameBytes);
        // lastFrame counts from 1, the reference frames from 0.
        const int frame = video.lastFrame - 1;
        int worst = 0;
        long total = 0;
        for (size_t i = 0; i < frameBytes; i++) {
            // Alpha is left out, which is why the mean below divides by 3 channels a pixel and not
            // 4.
            if (i % 4 == 3) continue;
            // The reference is a string of char, which may be signed: without the uint8_t cast a
            // byte of 200 could read as -56.
            const int d = std::abs(int(video.Frame()[i]) - int(uint8_t(reference[frame * frameBytes + i])));
            worst = std::max(worst, d);
            total += d;
        }
        // Two limits work together: no channel may be off by more than 6, and the mean must stay
        // below 1.5, so small errors spread over the whole picture fail too.
        EXPECT_LE(worst, 6) << "frame " << frame;
        EXPECT_LT(double(total) / (64 * 48 * 3), 1.5) << "frame " << frame;
        compared++;
    }
    // Without this count the test would also pass if the loop compared few frames or none.
    EXPECT_EQ(compared, 30);
    EXPECT_EQ(video.state, VideoState::ENDED);
}

TEST_F(CinematicTest, LoopsWithoutANewInfoChunkAndResumesAfterAPause) {
    const std::string roq = MakeVideo(dir, 64, 48, 10);
    ASSERT_FALSE(roq.empty());
    paks.Write(0, "video/loop.roq", roq);
    paks.Load(1);

    const int handle = CIN_OpenVideo("loop");
    ASSERT_EQ(handle, 0);
    RoqVideo* video = CIN_Video(handle);
    ASSERT_EQ(video->state, VideoState::PLAYING);
    EXPECT_EQ(video->name, "video/loop.roq");

    int start = video->startTime;
    std::vector<uint8_t> firstFrame;
    for (int k = 1; k <= 10; k++) {
        ASSERT_TRUE(CIN_RunVideo(handle, FrameTime(start, k))) << k;
        ASSERT_EQ(video->lastFrame, k);
        if (k == 1) firstFrame = video->Frame();
    }
    // The tenth frame was still shown, so the call returned true although the video has ended; it
    // is the next due frame that starts it over.
    EXPECT_EQ(video->state, VideoState::ENDED);

    // Three more loops: each starts over at frame 1 with the first frame's picture.
    for (int loop = 0; loop < 3; loop++) {
        const int restartTime = FrameTime(start, 11);
        ASSERT_TRUE(CIN_RunVideo(handle, restartTime)) << "loop " << loop << testing::PrintToString(log.Lines());
        ASSERT_EQ(video->lastFrame, 1);
        EXPECT_EQ(video->Frame(), firstFrame);
        start = video->startTime;
        // The new loop is timed from the call that restarted it. With start at 0 that is 367 ms,
        // and frame 2 then follows at 367 + 67 = 434 ms.
        EXPECT_EQ(start, restartTime);
        for (int k = 2; k <= 10; k++) {
            ASSERT_TRUE(CIN_RunVideo(handle, FrameTime(start, k))) << "loop " << loop << " frame " << k;
            ASSERT_EQ(video->lastFrame, k);
        }
    }

    // Unseen for ten seconds, then drawn again: the next frame, not a jump.
    ASSERT_TRUE(CIN_RunVideo(handle, FrameTime(start, 11)));
    ASSERT_TRUE(CIN_RunVideo(handle, FrameTime(video->startTime, 3)));
    ASSERT_EQ(video->lastFrame, 3);
    // Ten seconds are 300 frame times, or thirty rounds of this clip, yet playback goes on from
    // frame 3 to frame 4.
    ASSERT_TRUE(CIN_RunVideo(handle, FrameTime(video->startTime, 3) + 10000));
    EXPECT_EQ(video->lastFrame, 4);
    EXPECT_EQ(log.Count("error"), 0);
}

// Sixteen by sixteen pixels: four 8x8 blocks.
std::string SmallFrame(const std::string& codesAndArguments) { return Chunk(0x1011, 0, codesAndArguments); }

TEST_F(CinematicTest, MalformedVideosStopWithAWarning) {
    const std::string h = FileHeader();
    // A frame that decodes, placed after the chunk under test in the cases that must play:
    // reaching lastFrame 1 shows that the chunk before it was accepted.
    const std::string solid = SmallFrame(Le16(0xAA00) + std::string(4, '\0'));   // four 8x8 cells
    struct Case {
        const char* name;
        std::string file;
        const char* warning;   // empty: the video plays
    };
    // Chunk's optional last argument is the size written in the chunk header, which can differ
    // from the data that follow: "truncated" announces 2560 bytes and supplies 100. A codebook's
    // argument holds two counts, of 6-byte and of 4-byte entries, so 0x0102 calls for 6 + 2 * 4 =
    // 14 bytes where "wrongcodebook" has 10. An argument of 0 means 256 of each, the 2560 bytes of
    // "fullcodebook".
    const Case cases[] = {
        {"noframes", h + Info(64, 48), "video video/noframes.roq has no frames"},
        {"dimensions", h + Info(320, 200), "invalid dimensions"},
        {"toolarge", h + Info(4112, 16), "invalid dimensions"},
        {"twice", h + Info(16, 16) + Info(16, 16), "ROQ_QUAD_INFO may not appear twice"},
        {"early", h + SmallFrame(Le16(0)), "ROQ_QUAD_INFO must appear before first frame"},
        {"zerosize", h + Info(16, 16) + Chunk(0x1012, 0, "", 0), "bad frame data size"},
        {"oversize", h + Info(16, 16) + Chunk(0x1012, 0, "", 65537), "bad frame data size"},
        {"unknown", h + Info(16, 16) + Chunk(0x1234, 0, "x"), "unknown roq_id command"},
        {"packet", h + Info(16, 16) + Chunk(0x1030, 0, "x"), "ROQ_PACKET not implemented"},
        {"hang", h + Info(16, 16) + Chunk(0x1013, 0, "x"), "ROQ_QUAD_HANG not implemented"},
        {"truncated", h + Info(16, 16) + Chunk(0x1002, 0, std::string(100, '\0'), 2560), "file truncated"},
        {"shortinfo", h + Chunk(0x1001, 0, "ab"), "not enough data for ROQ_QUAD_INFO"},
        {"shortcodebook", h + Info(16, 16) + Chunk(0x1002, 0x0200, std::string(6, '\0')),
         "not enough data for codebook"},
        {"wrongcodebook", h + Info(16, 16) + Chunk(0x1002, 0x0102, std::string(10, '\0')),
         "wrong data size for codebook"},
        {"motion", h + Info(16, 16) + SmallFrame(Le16(0x4000) + "\xFF"), "checked_memcpy out of bounds"},
        {"shortframe", h + Info(16, 16) + SmallFrame(std::string(1, '\0')), "frame chunk too short"},
        {"fullcodebook", h + Info(16, 16) + Chunk(0x1002, 0, std::string(2560, '\0')) + solid, ""},
        {"sound", h + Info(16, 16) + Chunk(0x1020, 0, "abcd") + solid, ""},
    };
    for (const Case& c : cases) paks.Write(0, std::string("video/") + c.name + ".roq", c.file);
    paks.Load(1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a warning left by an earlier file can't satisfy this one.
        log.Clear();
        const int handle = CIN_OpenVideo(c.name);
        RoqVideo* video = CIN_Video(handle);
        ASSERT_NE(video, nullptr);
        // The warning is looked for after both opening and running, so it doesn't matter which of
        // the two finds the fault.
        const bool playing = CIN_RunVideo(handle, FrameTime(video->startTime, 1));
        if (!*c.warning) {
            EXPECT_TRUE(playing);
            EXPECT_EQ(video->lastFrame, 1);
            EXPECT_EQ(log.Count("error"), 0);
            continue;
        }
        EXPECT_FALSE(playing);
        EXPECT_EQ(video->state, VideoState::STOPPED);
        EXPECT_TRUE(log.Contains(c.warning)) << testing::PrintToString(log.Lines());
        // Stopped for good: later frames show nothing and log nothing more.
        log.Clear();
        EXPECT_FALSE(CIN_RunVideo(handle, FrameTime(video->startTime, 5)));
        EXPECT_EQ(log.Lines().size(), 0u);
    }
}

TEST_F(CinematicTest, OpeningRefusesFilesThatAreNoVideos) {
    paks.Write(0, "video/notroq.roq", "RIFF1234WAVEfmt ");
    paks.Write(0, "video/tiny.roq", "\x84\x10");
    paks.Write(0, "video/rate.roq", FileHeader(15) + Info(16, 16) + SmallFrame(Le16(0xAA00) + std::string(4, '\0')));
    paks.Load(1);

    // Opening a bad file gives a handle to a stopped video, not an error value, so CIN_Video can
    // be dereferenced here.
    EXPECT_EQ(CIN_Video(CIN_OpenVideo("notroq"))->state, VideoState::STOPPED);
    EXPECT_TRUE(log.Contains("couldn't load video video/notroq.roq: file format appears not to be ROQ"));
    // A name that already has the directory and extension is used as it is; "notroq" above had
    // both added.
    EXPECT_EQ(CIN_Video(CIN_OpenVideo("video/tiny.roq"))->state, VideoState::STOPPED);
    EXPECT_TRUE(log.Contains("couldn't load video video/tiny.roq: file truncated"));
    EXPECT_EQ(CIN_Video(CIN_OpenVideo("missing"))->state, VideoState::STOPPED);
    EXPECT_TRUE(log.Contains("couldn't open video video/missing.roq"));
    // A rate of 15 is reported but does not stop the video, unlike the failures above.
    const int rate = CIN_OpenVideo("rate");
    EXPECT_TRUE(log.Contains("video/rate.roq: FPS must be 30"));
    EXPECT_TRUE(CIN_RunVideo(rate, FrameTime(CIN_Video(rate)->startTime, 1)));
}

TEST_F(CinematicTest, ALevelHoldsThirtyTwoVideos) {
    paks.Load(1);
    // None of these files exist, which shows that failed videos use up handles too.
    for (int i = 0; i < MAX_CINEMATICS; i++) ASSERT_EQ(CIN_OpenVideo(("v" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(CIN_OpenVideo("one too many"), -1);
    EXPECT_TRUE(log.Contains("exceeded limit of 32 videos in level"));
    // Names already known are found even when the table is full, and the short and the full form
    // of a name lead to the same handle.
    EXPECT_EQ(CIN_OpenVideo("v5"), 5);
    EXPECT_EQ(CIN_OpenVideo("video/v7.roq"), 7);
    // The handle that a refused open returns can be run without harm; it just shows nothing.
    EXPECT_FALSE(CIN_RunVideo(-1, 0));
}

} // namespace
