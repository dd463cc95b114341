// Shared by the effects tests: RoQ files made by ffmpeg, ffmpeg's own decoding of them, and
// hand-written chunk sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "assets/image/ImagePaks.h"

namespace RoqTest {

// A RoQ video of ffmpeg's test pattern (30 fps); "" when ffmpeg failed.
inline std::string MakeVideo(const TestSupport::TempDir& dir, int width, int height, int frames,
                             const std::string& file = "test.roq") {
    TestSupport::ProcessOptions options;
    options.program = "/usr/bin/ffmpeg";
    options.args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30",
                    "-frames:v", std::to_string(frames), "-c:v", "roqvideo", dir / file};
    options.timeout = std::chrono::milliseconds(60000);
    TestSupport::ProcessResult result = TestSupport::RunProcess(options);
    if (result.exitStatus != 0) return "";
    return ImageTest::ReadBytes(dir / file);
}

// ffmpeg's decoding of a video file as RGBA frames, one after the other.
inline std::string DecodeWithFfmpeg(const TestSupport::TempDir& dir, const std::string& file) {
    TestSupport::ProcessOptions options;
    options.program = "/usr/bin/ffmpeg";
    options.args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", dir / file,
                    "-f", "rawvideo", "-pix_fmt", "rgba", dir / (file + ".rgba")};
    options.timeout = std::chrono::milliseconds(60000);
    TestSupport::RunProcess(options);
    return ImageTest::ReadBytes(dir / (file + ".rgba"));
}

inline std::string Le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// The file header: id 0x1084, size 0xFFFFFFFF, the frame rate.
inline std::string FileHeader(int fps = 30) { return "\x84\x10\xFF\xFF\xFF\xFF" + Le16(fps); }

inline std::string Chunk(int id, int argument, const std::string& payload, int sizeOverride = -1) {
    const uint32_t size = sizeOverride >= 0 ? uint32_t(sizeOverride) : uint32_t(payload.size());
    std::string out = Le16(id);
    out += char(size & 0xFF);
    out += char((size >> 8) & 0xFF);
    out += char((size >> 16) & 0xFF);
    out += char(0);
    out += Le16(argument);
    return out + payload;
}

inline std::string Info(int width, int height) {
    return Chunk(0x1001, 0, Le16(width) + Le16(height) + Le16(8) + Le16(4));
}

} // namespace RoqTest
