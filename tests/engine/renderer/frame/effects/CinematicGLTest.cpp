// A "videoMap" stage shows the frame the RoQ player decoded for the scene time, and loops.
#include "RoqVideos.h"
#include "renderer/assets/cinematic/tr_cinematic.h"
#include "frame/tess/TessGL.h"

namespace {

constexpr int W = 64, H = 48;

// One renderer serves the whole suite, with a ten-frame clip among its files and a shader whose
// single stage plays it. DrawAt sets the scene time and draws; ExpectShows then compares the
// window with the decoder's own picture, so a decoding error would not show up here.
class CinematicGL : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        videoDir = new TestSupport::TempDir();
        const std::string roq = RoqTest::MakeVideo(*videoDir, W, H, 10);
        StartRenderer({{"scripts/video.shader", "gui/video\n{\n\t{\n\t\tvideoMap clip\n\t}\n}\n"},
                       {"video/clip.roq", roq}},
                      {});
    }
    static void TearDownTestSuite() {
        TessGL::TearDownTestSuite();
        delete videoDir;
    }

    // Draws the video 1:1 at the window's top left at that scene time; the decoder's frame.
    static const std::vector<uint8_t>& DrawAt(int shader, int time) {
        Begin2D(0);
        // Set before the quad is drawn, because this time picks the video frame that the stage
        // shows.
        backEnd.refdef.time = time;
        Quad(shader, 0, 0, W, H);
        const int handle = R_GetShaderByHandle(shader)->stages[0].bundle[0].videoMapHandle;
        // This is a reference, so a caller that needs the picture after another draw must copy it,
        // as the test does with first and sixth.
        return CIN_Video(handle)->Frame();
    }
    // Every probed window pixel shows the frame's texel.
    static void ExpectShows(const std::vector<uint8_t>& frame, const std::string& what) {
        ASSERT_EQ(frame.size(), size_t(W * H * 4));
        // The odd steps give 5 by 5 probes, rows 3 to 47 and columns 5 to 57, at varying places
        // within the 8x8 blocks.
        for (int y = 3; y < H; y += 11) {
            for (int x = 5; x < W; x += 13) {
                const uint8_t* texel = &frame[size_t(y * W + x) * 4];
                ExpectColor(Probe(x, y), {texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f},
                            what + " at " + std::to_string(x) + "," + std::to_string(y));
            }
        }
    }

    static inline TestSupport::TempDir* videoDir = nullptr;
};

TEST_F(CinematicGL, StageShowsTheCurrentFrameAndLoops) {
    const int shader = Shader("gui/video");
    const textureBundle_t& bundle = R_GetShaderByHandle(shader)->stages[0].bundle[0];
    ASSERT_TRUE(bundle.isVideoMap);
    ASSERT_EQ(bundle.videoMapHandle, 0);
    EXPECT_EQ(bundle.image[0], builtinImages.cinematicImage[0]);
    RoqVideo* video = CIN_Video(bundle.videoMapHandle);
    ASSERT_EQ(video->state, VideoState::PLAYING);

    const int start = video->startTime;
    // Frame 1 is due after 33.3 ms, so 34 is the first whole millisecond that shows it.
    const std::vector<uint8_t> first = DrawAt(shader, start + 34);
    EXPECT_EQ(video->lastFrame, 1);
    EXPECT_EQ(builtinImages.cinematicImage[0]->width, W);
    ExpectShows(first, "frame 1");

    const std::vector<uint8_t> sixth = DrawAt(shader, start + 6 * 100 / 3 + 1);
    EXPECT_EQ(video->lastFrame, 6);
    EXPECT_NE(sixth, first);
    ExpectShows(sixth, "frame 6");

    // The last frame, then the first again.
    ExpectShows(DrawAt(shader, start + 10 * 100 / 3 + 1), "frame 10");
    EXPECT_EQ(video->lastFrame, 10);
    // 11 * 100 / 3 + 1 is 367 ms, past the tenth and last frame, so the clip starts over.
    ExpectShows(DrawAt(shader, start + 11 * 100 / 3 + 1), "frame 1 of the second loop");
    EXPECT_EQ(video->lastFrame, 1);
    EXPECT_EQ(video->Frame(), first);
}

TEST_F(CinematicGL, StoppedVideoShowsTheDefaultImage) {
    textureBundle_t bundle{};
    bundle.isVideoMap = true;
    // A file that can't be opened still gets a handle, so binding has to look at the video's state
    // and not just at the handle's sign.
    bundle.videoMapHandle = CIN_OpenVideo("nothere");
    ASSERT_GE(bundle.videoMapHandle, 0);
    EXPECT_EQ(R_BindBundleImage(0, bundle), builtinImages.defaultImage);
    bundle.videoMapHandle = -1;
    EXPECT_EQ(R_BindBundleImage(0, bundle), builtinImages.defaultImage);
}

} // namespace
