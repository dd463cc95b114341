// AVI capture files checked byte for byte and with ffprobe: the header's counts, the frame chunks with their
// padding, the index with offsets from the "movi" tag, raw and Motion JPEG, and an empty capture.
#include <fstream>
#include <sstream>

#include "ConnectionTestSupport.h"
#include "ProcessRunner.h"
#include "client/screen/cl_avi.h"

namespace {

using namespace ConnTest;

// Records captures with AVI_Open, AVI_WriteVideoFrame and AVI_Close, then reads the finished files
// back at fixed offsets and through ffprobe. Other tests cover a capture without frames, refused
// commands and the game time that a captured frame takes. The fixture sets a 64x48 picture at 25
// frames per second, and closes any capture that a test leaves open, since a second one can't be
// opened beside it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads a little-endian number starting with its highest byte: 03 00 00 00 gives 3. The cast stops
// a byte such as 0xff from being sign-extended over the upper bits. The caller must make sure four
// bytes exist at the offset.
uint32_t U32(const std::string& data, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

std::string Probe(const std::string& path) {
    TestSupport::ProcessOptions options;
    options.program = "/usr/bin/ffprobe";
    options.args = {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,width,height,r_frame_rate,nb_read_packets", "-of", "default=noprint_wrappers=1", path};
    TestSupport::ProcessResult result = TestSupport::RunProcess(options);
    // Error output is joined on, so that a complaint from ffprobe shows up in the failure message.
    return result.out + result.err;
}

class AviTest : public ::testing::Test {
protected:
    void SetUp() override {
        cls.glconfig.vidWidth = 64;
        cls.glconfig.vidHeight = 48;
        Cvar_Set("cl_aviFrameRate", "25");
        Terminal().Clear();
    }
    void TearDown() override { CL::AVI_Close(); }
};

TEST_F(AviTest, FramesChunksAndIndex) {
    for (const char* mjpeg : {"0", "1"}) {
        SCOPED_TRACE(mjpeg);
        Cvar_Set("cl_aviMotionJpeg", mjpeg);
        std::string name = std::string("videos/t") + mjpeg + ".avi";
        ASSERT_TRUE(CL::AVI_Open(name));
        // Only one capture can be open at a time, and the refused call must not disturb the
        // running one.
        EXPECT_FALSE(CL::AVI_Open("videos/second.avi"));
        EXPECT_TRUE(CL::CL_VideoRecording());
        // Raw frames are whole 64x48 BGR images; the Motion JPEG stand-ins have odd lengths to show the padding.
        std::vector<std::string> frames;
        // A raw frame is 64 * 48 * 3 = 9216 bytes. The others are 101, 102 and 103 bytes, so the
        // first and third need padding and the second doesn't.
        for (int i = 0; i < 3; i++) frames.push_back(mjpeg[0] == '0' ? std::string(64 * 48 * 3, static_cast<char>(i)) : std::string(101 + i, 'j'));
        for (const std::string& frame : frames) CL::AVI_WriteVideoFrame(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
        EXPECT_TRUE(CL::AVI_Close());
        EXPECT_TRUE(Terminal().Contains("Wrote 3:0 frames to " + name));
        // The separate index file must be gone once the capture is closed.
        EXPECT_FALSE(FS::HomePath::FileExists(name + ".index.dat"));

        std::string data = ReadFile(Home() / name);
        // Asserted because the fixed offsets below need at least this much data.
        ASSERT_GT(data.size(), 224u);
        EXPECT_EQ(data.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own tag and size field, 8 bytes together.
        EXPECT_EQ(U32(data, 4), data.size() - 8);
        EXPECT_EQ(data.substr(8, 4), "AVI ");
        EXPECT_EQ(U32(data, 48), 3u);  // total frames
        EXPECT_EQ(data.substr(212, 4), "LIST");
        EXPECT_EQ(data.substr(220, 4), "movi");
        // The "movi" tag fills bytes 220 to 223, so the first frame chunk starts at 224.
        size_t at = 224;
        std::vector<uint32_t> offsets;
        for (const std::string& frame : frames) {
            EXPECT_EQ(data.substr(at, 4), "00dc");
            EXPECT_EQ(U32(data, at + 4), frame.size());
            // Index offsets count from the "movi" tag, so the first is 224 - 220 = 4.
            offsets.push_back(static_cast<uint32_t>(at - 220));
            at += 8 + frame.size();
            // Chunks are padded to an even length, but the stored size leaves the pad byte out:
            // 101 bytes of data move the position by 8 + 101 + 1 = 110.
            if (frame.size() & 1) { EXPECT_EQ(data[at++], '\0'); }
        }
        EXPECT_EQ(U32(data, 216), at - 220);  // movi size
        EXPECT_EQ(data.substr(at, 4), "idx1");
        // Three entries of 16 bytes each.
        EXPECT_EQ(U32(data, at + 4), 48u);
        for (size_t i = 0; i < frames.size(); i++) {
            size_t entry = at + 8 + 16 * i;
            EXPECT_EQ(data.substr(entry, 4), "00dc");
            // An entry holds tag, flags, offset and size. The flag value 16 is AVI's key frame
            // bit.
            EXPECT_EQ(U32(data, entry + 4), 16u);
            EXPECT_EQ(U32(data, entry + 8), offsets[i]);
            EXPECT_EQ(U32(data, entry + 12), frames[i].size());
        }
        EXPECT_EQ(offsets[0], 4u);
        // The index is the last thing in the file.
        EXPECT_EQ(at + 8 + 48, data.size());

        std::string probe = Probe(Home() / name);
        EXPECT_NE(probe.find(mjpeg[0] == '0' ? "codec_name=rawvideo" : "codec_name=mjpeg"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=64\nheight=48"), std::string::npos) << probe;
        EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos) << probe;
        EXPECT_NE(probe.find("nb_read_packets=3"), std::string::npos) << probe;
    }
}

TEST_F(AviTest, EmptyCaptureAndRefusals) {
    ASSERT_TRUE(CL::AVI_Open("videos/empty.avi"));
    EXPECT_TRUE(CL::AVI_Close());
    // Closing again reports failure, as no capture is open any more.
    EXPECT_FALSE(CL::AVI_Close());
    std::string data = ReadFile(Home() / "videos/empty.avi");
    // The header up to the end of the "movi" tag is 224 bytes, followed by an index chunk of 8
    // bytes with no entries. The "movi" size is then 4, for the tag alone.
    EXPECT_EQ(data.size(), 224u + 8u);
    EXPECT_EQ(U32(data, 216), 4u);
    EXPECT_EQ(data.substr(224, 4), "idx1");
    EXPECT_EQ(U32(data, 228), 0u);

    Cvar_Set("cl_aviFrameRate", "0");
    EXPECT_FALSE(CL::AVI_Open("videos/none.avi"));
    EXPECT_TRUE(Terminal().Contains("cl_aviFrameRate must be ≥ 1"));
    Cvar_Set("cl_aviFrameRate", "25");

    Cmd::ExecuteCommand("demo_video v1");
    EXPECT_TRUE(Terminal().Contains("The demo_video command can only be used when playing back demos"));
    // The usage message appears with no demo playing, so the argument count is checked first.
    Cmd::ExecuteCommand("demo_video a b");
    EXPECT_TRUE(Terminal().Contains("usage: demo_video [filename]"));
}

TEST_F(AviTest, CapturedFramesAdvanceTheGameByOneVideoFrame) {
    ASSERT_TRUE(CL::AVI_Open("videos/clock.avi"));
    cls.state = CL::CA_ACTIVE;
    // At 25 frames per second one frame lasts 1000 / 25 = 40 ms, whatever time really passed. A
    // step of 0 stays 0.
    EXPECT_EQ(CL::CL_CaptureVideoFrame(7), 40);
    EXPECT_EQ(CL::CL_CaptureVideoFrame(123), 40);
    EXPECT_EQ(CL::CL_CaptureVideoFrame(0), 0);
    cls.state = CL::CA_DISCONNECTED;
    // The capture is still open, but outside an active game the time passes through unchanged.
    EXPECT_EQ(CL::CL_CaptureVideoFrame(7), 7);
}

} // namespace
