// demo_video in the real executable: a demo recorded on the built-in map, played back into "videos/v1.avi",
// which ffprobe reads with the frame count, size and rate expected, in Motion JPEG and raw form.
#include <gtest/gtest.h>

#include "EngineSession.h"
#include "ProcessRunner.h"
#include "SessionSteps.h"
#include "TempDir.h"

namespace {

std::unique_ptr<TestSupport::EngineSession> StartEngine(const TestSupport::TempDir& home, std::vector<std::string> args) {
    args.insert(args.begin(), {"-set", "net_enabled", "0"});
    return std::make_unique<TestSupport::EngineSession>(home.Path(), args, home / "out.txt");
}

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
    {
        auto recorder = StartEngine(home, {"+devmap", "plaza"});
        ASSERT_TRUE(recorder->WaitForLevel()) << recorder->Output();
        // Seconds of play, more than the video and the wait for its start take from the demo.
        recorder->Send("demo_record d1; delay 5s demo_record_stop");
        ASSERT_TRUE(recorder->WaitFor("Stopped demo.")) << recorder->Output();
        ASSERT_EQ(recorder->Quit(), 0) << recorder->Output();
    }

    struct Case {
        const char* motionJpeg;
        const char* codec;
    };
    for (const Case& c : {Case{"1", "codec_name=mjpeg"}, Case{"0", "codec_name=rawvideo"}}) {
        SCOPED_TRACE(c.motionJpeg);
        auto player = StartEngine(home, {"-set", "r_mode", "-1", "-set", "r_customwidth", "320", "-set", "r_customheight", "240", "-set",
                                         "cl_aviMotionJpeg", c.motionJpeg, "-set", "cl_aviFrameRate", "30", "+demo_play", "d1"});
        EXPECT_TRUE(TestSupport::AskUntil(*player, "clientinfo", "state: 8\n")) << player->Output();
        // Thirty frames of the video's rate: the demo moves on by a frame's time at each.
        player->Send("demo_video v1; delay 30f demo_video_stop");
        EXPECT_TRUE(player->WaitFor("frames to videos/v1.avi")) << player->Output();
        EXPECT_EQ(player->Quit(), 0) << player->Output();
        std::string out = player->Output();
        EXPECT_NE(out.find("Writing demo video to videos/v1.avi"), std::string::npos) << out;
        EXPECT_NE(out.find("Wrote 30:0 frames to videos/v1.avi"), std::string::npos) << out;
        std::string probe = Probe(home / "videos/v1.avi", c.motionJpeg[0] == '1');
        EXPECT_NE(probe.find(c.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=320\nheight=240"), std::string::npos) << probe;
        EXPECT_NE(probe.find("r_frame_rate=30/1"), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.motionJpeg[0] == '1' ? "nb_read_frames=30" : "nb_read_packets=30"), std::string::npos) << probe;
    }
}

} // namespace
