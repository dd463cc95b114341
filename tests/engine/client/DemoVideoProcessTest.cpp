// demo_video in the real executable: a demo recorded on the built-in map, played back into "videos/v1.avi",
// which ffprobe reads with the frame count, size and rate expected, in Motion JPEG and raw form.
#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// Records a demo in one engine run, then plays it back in a fresh run per video format. The runs
// share nothing but the home directory, so the recording has to succeed before playback has
// anything to read. Each playback is judged twice: by the engine's own console lines, and by what
// an independent tool finds in the file.
TestSupport::ProcessResult RunEngine(const std::string& home, std::vector<std::string> args) {
    TestSupport::ProcessOptions options;
    options.program = TestSupport::BinPath("ashgrove");
    options.args = {"-homepath", home, "-set", "net_enabled", "0", "-set", "r_lazyShaders", "2", "-set", "logs.suppression.enabled", "0"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {{"SDL_VIDEODRIVER", "offscreen"}, {"ALSOFT_DRIVERS", "null"}};
    options.timeout = 120000ms;
    return TestSupport::RunProcess(options);
}

// Both output streams are joined so a failed probe shows its error in the expectation message. The
// flag decides which counter gets filled: decoding fills nb_read_frames, counting without decoding
// fills nb_read_packets.
std::string Probe(const std::string& path, bool decode) {
    TestSupport::ProcessOptions options;
    options.program = "/usr/bin/ffprobe";
    options.args = {"-v", "error", decode ? "-count_frames" : "-count_packets", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,width,height,r_frame_rate,nb_read_packets,nb_read_frames", "-of", "default=noprint_wrappers=1", path};
    TestSupport::ProcessResult result = TestSupport::RunProcess(options);
    return result.out + result.err;
}

TEST(DemoVideoProcessTest, DemoPlaysIntoAnAvi) {
    TestSupport::TempDir home;
    TestSupport::ProcessResult recorded = RunEngine(home.Path(), {"+devmap", "plaza", "+delay", "100f", "demo_record", "d1", "+delay", "200f",
                                                            "demo_record_stop", "+delay", "210f", "quit"});
    // Fatal, because without a demo both playbacks would fail for a reason unrelated to video.
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;

    struct Case {
        const char* motionJpeg;
        const char* codec;
    };
    for (const Case& c : {Case{"1", "codec_name=mjpeg"}, Case{"0", "codec_name=rawvideo"}}) {
        SCOPED_TRACE(c.motionJpeg);
        // The delays all count from startup, not from one another: video starts at frame 20 and
        // stops at frame 50, giving the 30 frames expected below.
        TestSupport::ProcessResult played =
            RunEngine(home.Path(), {"-set", "r_mode", "-1", "-set", "r_customwidth", "320", "-set", "r_customheight", "240", "-set", "cl_aviMotionJpeg",
                              c.motionJpeg, "-set", "cl_aviFrameRate", "30", "+demo_play", "d1", "+delay", "20f", "demo_video", "v1", "+delay",
                              "50f", "demo_video_stop", "+delay", "60f", "quit"});
        std::string out = played.out + played.err;
        EXPECT_EQ(played.exitStatus, 0) << out;
        EXPECT_NE(out.find("Writing demo video to videos/v1.avi"), std::string::npos) << out;
        EXPECT_NE(out.find("Wrote 30:0 frames to videos/v1.avi"), std::string::npos) << out;
        std::string probe = Probe(home / "videos/v1.avi", c.motionJpeg[0] == '1');
        // Both passes write the same file name, so this also shows that the second pass replaced
        // the first one's video.
        EXPECT_NE(probe.find(c.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=320\nheight=240"), std::string::npos) << probe;
        EXPECT_NE(probe.find("r_frame_rate=30/1"), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.motionJpeg[0] == '1' ? "nb_read_frames=30" : "nb_read_packets=30"), std::string::npos) << probe;
    }
}

} // namespace
