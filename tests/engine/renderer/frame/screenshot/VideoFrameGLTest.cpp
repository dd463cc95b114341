// Video frames and the frame-buffer read-back, drawn with clears into a hidden window's back buffer
// and handed to a recording stand-in of the client's AVI import.
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "GLContext.h"
#include "renderer/frame/Frame.h"
#include "renderer/frame/screenshot/tr_screenshot.h"

namespace {

// Exercises video-frame capture, frame-buffer read-back and JPEG encoding, and checks the bytes
// that come out. The globals here are shared between the tests and the callbacks that SetUp
// installs in ri: recording is the answer given when the renderer asks whether the client records,
// and frames collects the frames handed over. A capture test clears the back buffer to known
// colours, passes a command built by Frame to RB_TakeVideoFrameCmd and then inspects frames. SetUp
// resets both globals, so no test sees another's frames.
bool recording = true;
std::vector<std::vector<uint8_t>> frames;

bool VideoRecording() { return recording; }
// Copies the bytes, so a recorded frame does not depend on the buffers of the command that
// produced it.
void WriteAVIVideoFrame(const unsigned char* data, int size) { frames.emplace_back(data, data + size); }

class VideoFrameGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.Ok()) << gl.Error();
        ri.CL_VideoRecording = VideoRecording;
        ri.CL_WriteAVIVideoFrame = WriteAVIVideoFrame;
        recording = true;
        frames.clear();
        // GL's default; a test that wants another alignment sets it after this.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    // The lower half (GL rows 0 .. height/2 - 1) in one colour, the upper half in another.
    static void ClearHalves(int width, int height, const float lower[3], const float upper[3]) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, width, height / 2);
        glClearColor(lower[0], lower[1], lower[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The upper part takes the odd row: a height of 5 gives 2 lower and 3 upper rows.
        glScissor(0, height / 2, width, height - height / 2);
        glClearColor(upper[0], upper[1], upper[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    static VideoFrameCommand Frame(int width, int height, std::vector<uint8_t>& capture, std::vector<uint8_t>& encode, bool jpeg) {
        // Each row gets 8 spare bytes, enough for padding under any pack alignment: 641 pixels are
        // 1923 bytes, 1928 at alignment 8, and 1931 are reserved. The 0xee filler shows whether a
        // byte was written.
        capture.assign(static_cast<std::size_t>(height) * (width * 3 + 8) + 8, 0xee);
        encode.assign(static_cast<std::size_t>(height) * VideoFrameRowBytes(width), 0xee);
        VideoFrameCommand cmd;
        cmd.width = width;
        cmd.height = height;
        // The command holds plain pointers into the caller's vectors, which must outlive it and
        // not be resized before it runs.
        cmd.captureBuffer = capture.data();
        cmd.encodeBuffer = encode.data();
        cmd.motionJpeg = jpeg;
        return cmd;
    }

    // Wide enough for the 641-pixel rows, whose odd length forces padding.
    TestSupport::GLContext gl{704, 64};
};

TEST_F(VideoFrameGLTest, RawFramesAreBottomUpBGRRowsPaddedToFourBytes) {
    const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    ClearHalves(641, 4, red, blue);
    std::vector<uint8_t> capture, encode;
    // At alignment 8 GL itself would pad a row to 1928 bytes, yet the frame must still come out
    // with rows of 1924.
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    RB_TakeVideoFrameCmd(Frame(641, 4, capture, encode, false));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(VideoFrameRowBytes(641), 1924u);
    const std::vector<uint8_t>& frame = frames[0];
    ASSERT_EQ(frame.size(), 1924u * 4);
    for (int row = 0; row < 4; ++row) {
        const uint8_t* line = frame.data() + row * 1924;
        // Rows 0 and 1 are the red lower half, so the expected bytes are 0, 0, 255; rows 2 and 3
        // are blue and give 255, 0, 0.
        const uint8_t expected[3] = {uint8_t(row < 2 ? 0 : 255), 0, uint8_t(row < 2 ? 255 : 0)};   // B, G, R
        for (int x : {0, 320, 640}) {
            EXPECT_EQ(line[x * 3 + 0], expected[0]) << row << " " << x;
            EXPECT_EQ(line[x * 3 + 1], expected[1]) << row << " " << x;
            EXPECT_EQ(line[x * 3 + 2], expected[2]) << row << " " << x;
        }
        // The one padding byte after 1923 bytes of colour. The buffers were filled with 0xee, so a
        // zero here was written on purpose.
        EXPECT_EQ(line[1923], 0) << row;
    }
}

// pub must stay the first member: libjpeg only knows the jpeg_error_mgr, and JumpOut casts that
// pointer back to the whole struct to reach jump.
struct JpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// Replaces libjpeg's default handler, which would exit the test process. libjpeg expects
// error_exit not to return, so this jumps back to the setjmp in DecodeJpeg.
[[noreturn]] void JumpOut(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

// Decodes to RGB rows from the top; empty when libjpeg refuses the data.
std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& data, int& width, int& height) {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = JumpOut;
    std::vector<uint8_t> pixels;
    // Zero on the first pass, 1 when JumpOut lands here. It is set before the first decoder call
    // so that an error in a later one has a valid place to jump to.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), data.size());
    jpeg_read_header(&cinfo, TRUE);
    // Has to come after jpeg_read_header, which fills in the default output format, and before
    // jpeg_start_decompress, which fixes it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    pixels.resize(static_cast<std::size_t>(width) * height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline advances with each row read, so it both places the row and ends the
        // loop.
        JSAMPROW row = pixels.data() + cinfo.output_scanline * width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

TEST_F(VideoFrameGLTest, MotionJpegFramesDecodeUpright) {
    const float green[3] = {0, 1, 0}, white[3] = {1, 1, 1};
    ClearHalves(64, 32, green, white);
    std::vector<uint8_t> capture, encode;
    RB_TakeVideoFrameCmd(Frame(64, 32, capture, encode, true));
    ASSERT_EQ(frames.size(), 1u);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels = DecodeJpeg(frames[0], width, height);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 32);
    // The top of the picture is the upper half of the screen.
    auto near = [](int value, int expected) { return std::abs(value - expected) <= 8; };
    // Rows 2 and 29 lie well inside their halves, away from the edge at row 16 where JPEG blurs
    // the colours. The tolerance of 8 allows for lossy coding.
    const uint8_t* top = pixels.data() + (2 * 64 + 10) * 3;
    const uint8_t* bottom = pixels.data() + (29 * 64 + 10) * 3;
    EXPECT_TRUE(near(top[0], 255) && near(top[1], 255) && near(top[2], 255)) << int(top[0]) << " " << int(top[1]) << " " << int(top[2]);
    EXPECT_TRUE(near(bottom[0], 0) && near(bottom[1], 255) && near(bottom[2], 0)) << int(bottom[0]) << " " << int(bottom[1]) << " " << int(bottom[2]);
}

TEST_F(VideoFrameGLTest, NothingIsCapturedWhileTheClientDoesNotRecord) {
    recording = false;
    std::vector<uint8_t> capture, encode;
    RB_TakeVideoFrameCmd(Frame(16, 16, capture, encode, false));
    RB_TakeVideoFrameCmd(Frame(16, 16, capture, encode, true));
    EXPECT_TRUE(frames.empty());
    // The filler from the second Frame call is still there, so no pixels were read back either.
    EXPECT_EQ(capture[0], 0xee);
}

TEST_F(VideoFrameGLTest, ReadBackRowsArePackedWhateverThePackAlignment) {
    const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    ClearHalves(3, 2, red, blue);
    for (int alignment : {1, 4, 8}) {
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        // The last argument reserves 5 bytes ahead of the pixels. Packed rows are 9 bytes, so the
        // block is 5 + 18 = 23; alignment 4 would pad rows to 12 and alignment 8 to 16.
        std::vector<uint8_t> block = RB_ReadPixels(0, 0, 3, 2, 5);
        ASSERT_EQ(block.size(), 5u + 2 * 9) << alignment;
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(block[5 + x * 3 + 0], 255) << alignment;   // the bottom row first: red
            EXPECT_EQ(block[5 + 9 + x * 3 + 2], 255) << alignment;   // then blue
        }
    }
    EXPECT_TRUE(RB_ReadPixels(0, 0, 0, 4, 0).empty());
    // 3 * 2^40 bytes, far beyond a 32-bit size, must give an empty block like the zero width
    // above.
    EXPECT_TRUE(RB_ReadPixels(0, 0, 1 << 20, 1 << 20, 0).empty());
}

TEST_F(VideoFrameGLTest, ScreenshotJpegsReadBackInStripsMatchTheWholeFrameEncoded) {
    // Stripes of a colour per row band, so a strip out of place changes the picture.
    glEnable(GL_SCISSOR_TEST);
    for (int row = 0; row < 64; row += 3) {
        glScissor(0, row, 704, 3);
        glClearColor(static_cast<float>(row % 7) / 6, static_cast<float>(row % 5) / 4, static_cast<float>(row) / 63, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    struct Area {
        int x, y, width, height;
    };
    for (int alignment : {1, 4, 8}) {
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        // The whole window, then an offset area whose 297-byte rows are no multiple of 4 or 8,
        // then a single row, lower than one 8-row JPEG block.
        for (Area area : {Area{0, 0, 704, 64}, Area{5, 3, 99, 45}, Area{1, 2, 7, 1}}) {
            std::vector<uint8_t> pixels = RB_ReadPixels(area.x, area.y, area.width, area.height, 0);
            // The reference: the same area read in one packed block and encoded at once. The
            // comparison is byte for byte, so both paths must use the same encoder settings.
            const std::vector<uint8_t> whole = EncodeJPG(area.width, area.height, pixels.data());
            const uint8_t* data = nullptr;
            const std::size_t size = RB_ReadJPG(area.x, area.y, area.width, area.height, &data);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(data, data + size), whole) << alignment << " " << area.width << "x" << area.height;
        }
    }
    const uint8_t* data = nullptr;
    EXPECT_EQ(RB_ReadJPG(0, 0, 0, 4, &data), 0u);
    EXPECT_EQ(data, nullptr);
}

TEST_F(VideoFrameGLTest, JpegsOfNoiseOutgrowTheFirstGuessAndStillDecode) {
    std::vector<uint8_t> noise(96 * 64 * 3);
    uint32_t state = 7;
    // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run; noise
    // compresses badly, which keeps the JPEG large.
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
    std::vector<uint8_t> room(noise.size() * 2);
    const std::size_t size = SaveJPGToBuffer(room.data(), room.size(), 96, 64, noise.data());
    // 96 * 64 / 2 + 4096 is 7168 bytes. A smaller result would not reach the case this test is
    // about.
    ASSERT_GT(size, 96u * 64 / 2 + 4096);
    room.resize(size);
    EXPECT_EQ(EncodeJPG(96, 64, noise.data()), room);
    int width = 0, height = 0;
    // Only the size is compared, 96 * 64 * 3 = 18432 bytes, since lossy coding changes the noise
    // itself.
    EXPECT_EQ(DecodeJpeg(room, width, height).size(), noise.size());
}

TEST_F(VideoFrameGLTest, AJpegLargerThanItsBufferIsSkippedNotFatal) {
    std::vector<uint8_t> noise(32 * 32 * 3);
    uint32_t state = 1;
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
    std::vector<uint8_t> dest(64);
    // 64 bytes cannot hold even a JPEG's tables, so the encoder must report 0 and return.
    EXPECT_EQ(SaveJPGToBuffer(dest.data(), dest.size(), 32, 32, noise.data()), 0u);
    std::vector<uint8_t> room(32 * 32 * 3 * 2);
    // The same picture with enough room still encodes after the failed attempt, and starts with
    // the JPEG start-of-image marker.
    std::size_t size = SaveJPGToBuffer(room.data(), room.size(), 32, 32, noise.data());
    ASSERT_GT(size, 64u);
    EXPECT_EQ(room[0], 0xff);
    EXPECT_EQ(room[1], 0xd8);
}

} // namespace
