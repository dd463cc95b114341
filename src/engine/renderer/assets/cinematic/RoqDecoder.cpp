// The RoQ decoder: chunks of a video file into RGBA frames, every copy checked against its buffer.
#include "renderer/assets/cinematic/RoqDecoder.h"

#include <algorithm>
#include <cstring>

#include "framework/Log.h"
#include "renderer/assets/cinematic/RoqFormat.h"

// Decodes a RoQ video held whole in memory. Open checks the file header, then each ReadChunk call
// takes one chunk: an info chunk sizes the two frames and lists their blocks, a codebook chunk
// turns YUV cells into RGBA tables, and a frame chunk assembles a picture from those tables and
// the previous picture. The info chunk has to come before the first frame. frames[0] is the newest
// finished picture and frames[1] the one written next. Input that fails a check throws
// BadROQException.
Log::Logger videoLogger("renderer.video");

namespace {

constexpr const char* TRUNCATED = "file truncated";
constexpr const char* OUT_OF_BOUNDS = "checked_memcpy out of bounds";

// Colour parts in fixed point with 6 fraction bits, so one step of brightness is 64. Luma runs
// from 0 to 64 * 255 + 63 = 16383, just inside the range ClampColor shifts down without clamping.
struct YuvTables {
    int y[256], ug[256], vg[256], ub[256], vr[256];
    YuvTables() {
        for (int i = 0; i < 256; i++) {
            const float x = float(2 * i - 255);
            y[i] = 64 * i + (i >> 2);
            // No rounding term here: green adds ug and vg, and the half step of 32 is already in
            // vg.
            ug[i] = int(x * -11.51248f);
            vg[i] = int(x * -23.35248f + 32.0f);
            ub[i] = int(x * 57.204f + 32.0f);
            vr[i] = int(x * 45.364f + 32.0f);
        }
    }
};

const YuvTables& Tables() {
    static const YuvTables tables;
    return tables;
}

uint8_t ClampColor(int c) {
    if (c < 0) return 0;
    // 16384 is 256 * 64, the first value whose shifted result would no longer fit a byte.
    if (c < 16384) return uint8_t(c >> 6);
    return 255;
}

// A block of n x n pixels of a frame, given by the byte offset of its top-left pixel, must lie inside it.
void CheckBlock(const std::vector<uint8_t>& frame, long offset, int n, int stride) {
    if (frame.empty()) throw BadROQException("ROQ checked_memcpy: zero-length buffer");
    if (offset < 0) throw BadROQException(OUT_OF_BOUNDS);
    // One past the last byte of the bottom row. In a 16 x 16 picture (stride 64, 1024 bytes) the 8
    // x 8 block at offset 544 ends at 544 + 7 * 64 + 32 = 1024, which still fits.
    const long end = offset + long(n - 1) * stride + long(n) * 4;
    if (end > long(frame.size())) throw BadROQException(OUT_OF_BOUNDS);
}

// The 2-bit codes and their argument bytes of one frame chunk.
class QuadStream {
public:
    QuadStream(const uint8_t* payload, uint32_t size_) : p(payload), size(size_) {}
    // Codes come eight to a little-endian 16-bit word, highest bits first: bytes 00 E4 give the
    // word E400 and start with codes 3, 2, 1, 0. Argument bytes share the same read position, so
    // Code and Byte must be called in exactly the order the stream was written.
    int Code() {
        if (left == 0) {
            // pos never passes size, so the unsigned subtraction cannot wrap.
            if (size - pos < 2) throw BadROQException("frame chunk too short");
            word = uint16_t(p[pos] | p[pos + 1] << 8);
            pos += 2;
            left = 8;
        }
        int code = (word >> 14) & 3;
        word = uint16_t(word << 2);
        left--;
        return code;
    }
    uint8_t Byte() {
        if (pos >= size) throw BadROQException("frame chunk too short");
        return p[pos++];
    }

private:
    const uint8_t* p;
    uint32_t size;
    uint32_t pos = 0;
    uint16_t word = 0;
    int left = 0;
};

} // namespace

// The masks keep the indexes inside the tables. For y, u and v of 128 the luma is 8224; red
// becomes 8301 >> 6 = 129, green 8221 >> 6 = 128 and blue 8313 >> 6 = 129.
std::array<uint8_t, 4> CIN_YUVToRGBA(int y, int u, int v) {
    const YuvTables& t = Tables();
    const int luma = t.y[y & 255];
    return {ClampColor(luma + t.vr[v & 255]), ClampColor(luma + t.ug[u & 255] + t.vg[v & 255]),
            ClampColor(luma + t.ub[u & 255]), 255};
}

void RoqVideo::Open(std::string fileData, bool* fpsWarning) {
    data = std::move(fileData);
    readPos = 0;
    // Throws on a bad header, before the state is set to PLAYING.
    ReadFileHeader(fpsWarning);
    state = VideoState::PLAYING;
    lastFrame = -1;
    frameUpdated = false;
}

// Frees the file but keeps the frames, so the last picture stays available. Restart then throws,
// because the header is gone.
void RoqVideo::Stop() {
    data.clear();
    data.shrink_to_fit();
    readPos = 0;
    state = VideoState::STOPPED;
}

void RoqVideo::Restart() {
    readPos = 0;
    frameUpdated = false;
    ReadFileHeader(nullptr);
    // -1 means that no info chunk has been read in this run; without it ReadInfo would reject the
    // chunk as a repeat.
    lastFrame = -1;
    state = VideoState::PLAYING;
    // Blocks a frame leaves untouched or copies by motion would otherwise show pictures from the
    // earlier run.
    ClearPictures();
}

void RoqVideo::ClearPictures() {
    std::memset(motionTable, 0, sizeof(motionTable));
    std::memset(cells2x2, 0, sizeof(cells2x2));
    std::memset(cells4x4, 0, sizeof(cells4x4));
    std::memset(cells8x8, 0, sizeof(cells8x8));
    for (std::vector<uint8_t>& frame : frames) std::fill(frame.begin(), frame.end(), 0);
}

void RoqVideo::ReadFileHeader(bool* fpsWarning) {
    if (data.size() < size_t(Roq::CHUNK_HEADER_SIZE)) throw BadROQException(TRUNCATED);
    const Roq::ChunkHeader header = Roq::ReadChunkHeader(reinterpret_cast<const uint8_t*>(data.data()));
    if (header.id != Roq::ROQ_FILE) throw BadROQException("file format appears not to be ROQ");
    // An argument of 0 counts as no stated rate and gives no warning.
    if (fpsWarning) *fpsWarning = header.argument != 0 && header.argument != Roq::FRAME_RATE;
    readPos = Roq::CHUNK_HEADER_SIZE;
}

const uint8_t* RoqVideo::Payload(uint32_t size) {
    // Comparing with the bytes left avoids an overflow of readPos + size, and the first test keeps
    // the subtraction from wrapping.
    if (readPos > data.size() || data.size() - readPos < size) throw BadROQException(TRUNCATED);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(data.data()) + readPos;
    readPos += size;
    return payload;
}

void RoqVideo::ReadChunk() {
    const uint8_t* head = Payload(Roq::CHUNK_HEADER_SIZE);
    const Roq::ChunkHeader header = Roq::ReadChunkHeader(head);
    // A second file header ends the video; its size field is not a chunk size.
    if (header.id == Roq::ROQ_FILE) {
        state = VideoState::ENDED;
        return;
    }
    if (header.size < 1 || header.size > uint32_t(Roq::MAX_CHUNK_SIZE)) throw BadROQException("bad frame data size");
    switch (header.id) {
    case Roq::ROQ_QUAD_INFO:
        ReadInfo(Payload(header.size), header.size);
        break;
    case Roq::ROQ_QUAD_CODEBOOK:
        ReadCodebook(Payload(header.size), header.size, header.argument);
        break;
    case Roq::ROQ_QUAD_VQ:
        ReadFrame(Payload(header.size), header.size, header.argument);
        break;
    case Roq::ROQ_QUAD_JPEG:
        // Called just to move past the payload, so that the next header is read from the right
        // place.
        Payload(header.size);
        break;
    case Roq::ROQ_QUAD_HANG:
        throw BadROQException("ROQ_QUAD_HANG not implemented");
    case Roq::ROQ_SOUND_MONO:
    case Roq::ROQ_SOUND_STEREO:
        videoLogger.Notice("sound not allowed in in-game video");
        Payload(header.size);
        break;
    case Roq::ROQ_PACKET:
        throw BadROQException("ROQ_PACKET not implemented");
    default:
        throw BadROQException("unknown roq_id command");
    }
    if (AtEnd()) state = VideoState::ENDED;
}

void RoqVideo::ReadInfo(const uint8_t* payload, uint32_t size) {
    if (lastFrame != -1) throw BadROQException("ROQ_QUAD_INFO may not appear twice");
    // After a restart the frame size is known already; the video starts over at frame 0 all the same.
    if (width != 0) {
        lastFrame = 0;
        return;
    }
    if (size < 4) throw BadROQException("not enough data for ROQ_QUAD_INFO");
    const int w = payload[0] | payload[1] << 8;
    const int h = payload[2] | payload[3] << 8;
    videoLogger.Verbose("%s dimensions: height %s width %s", name, h, w);
    if (w == 0 || h == 0 || w > Roq::MAX_DIMENSION || h > Roq::MAX_DIMENSION || w % 16 || h % 16) {
        throw BadROQException("invalid dimensions");
    }
    width = w;
    height = h;
    stride = w * 4;
    for (std::vector<uint8_t>& frame : frames) frame.assign(size_t(w) * size_t(h) * 4, 0);
    blockOffsets.clear();
    // A 16 x 16 square gives 20 entries: four groups of an 8 x 8 block followed by its four 4 x 4
    // blocks. With a width of 32 (stride 128) the first group is 0, 0, 16, 512, 528. ReadFrame
    // relies on this order.
    blockOffsets.reserve(size_t(w / 16) * size_t(h / 16) * 20);
    static const int quarters[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int my = 0; my < h; my += 16) {
        for (int mx = 0; mx < w; mx += 16) {
            for (const auto& q8 : quarters) {
                const int block8 = (my + q8[1] * 8) * stride + (mx + q8[0] * 8) * 4;
                blockOffsets.push_back(block8);
                for (const auto& q4 : quarters) blockOffsets.push_back(block8 + q4[1] * 4 * stride + q4[0] * 16);
            }
        }
    }
    lastFrame = 0;
}

void RoqVideo::ReadCodebook(const uint8_t* payload, uint32_t size, uint16_t argument) {
    const int high = argument >> 8, low = argument & 0xFF;
    const int num2x2 = high ? high : 256;
    // A zero count stands for 256, except that a zero low byte beside a non-zero high byte means
    // no 4 x 4 cells. So 0x0000 gives 256 and 256, 0x1004 gives 16 and 4, and 0x1000 gives 16 and
    // 0.
    const int num4x4 = low ? low : (high ? 0 : 256);
    const uint32_t cells2x2Bytes = uint32_t(num2x2) * Roq::CELL2X2_BYTES;
    if (size < cells2x2Bytes) throw BadROQException("not enough data for codebook");
    if (num4x4 && size != cells2x2Bytes + uint32_t(num4x4) * Roq::CELL4X4_BYTES) {
        throw BadROQException("wrong data size for codebook");
    }
    for (int i = 0; i < num2x2; i++) {
        const uint8_t* c = payload + i * Roq::CELL2X2_BYTES;
        // The four pixels have their own luma and share one u and one v.
        for (int s = 0; s < 4; s++) cells2x2[i][s] = CIN_YUVToRGBA(c[s], c[4], c[5]);
    }
    for (int i = 0; i < num4x4; i++) {
        const uint8_t* c = payload + cells2x2Bytes + i * Roq::CELL4X4_BYTES;
        for (int q = 0; q < 4; q++) {
            // The 2 x 2 cells must be converted before this. An index beyond num2x2 picks a cell
            // that this chunk did not replace.
            const Pixel* cell = cells2x2[c[q]];
            const int qx = (q & 1) * 2, qy = (q >> 1) * 2;
            // Places the cell in its quarter of the 4 x 4 block: for q = 3 the four pixels go to
            // indexes 10, 11, 14 and 15.
            for (int s = 0; s < 4; s++) cells4x4[i][(qy + (s >> 1)) * 4 + qx + (s & 1)] = cell[s];
        }
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) cells8x8[i][y * 8 + x] = cells4x4[i][(y >> 1) * 4 + (x >> 1)];
        }
    }
}

void RoqVideo::ReadFrame(const uint8_t* payload, uint32_t size, uint16_t argument) {
    if (lastFrame < 0) throw BadROQException("ROQ_QUAD_INFO must appear before first frame");
    const int meanY = int8_t(argument & 0xFF), meanX = int8_t(argument >> 8);
    // The low four bits of b move the source vertically and the high four horizontally, from 8
    // down to -7 pixels before the mean is taken off. With zero means, b = 0x88 gives offset 0,
    // the same place.
    for (int b = 0; b < 256; b++) motionTable[b] = (8 - (b & 15) - meanY) * stride + (8 - (b >> 4) - meanX) * 4;

    // The new frame replaces the one before the previous; motion reads the previous frame.
    std::vector<uint8_t>& out = frames[1];
    const std::vector<uint8_t>& previous = frames[0];
    const int rowStride = stride;
    auto motion = [&](long offset, int n, uint8_t b) {
        const long from = offset + motionTable[b];
        CheckBlock(previous, from, n, rowStride);
        CheckBlock(out, offset, n, rowStride);
        for (int row = 0; row < n; row++) {
            std::memcpy(&out[size_t(offset + long(row) * rowStride)], &previous[size_t(from + long(row) * rowStride)],
                        size_t(n) * 4);
        }
    };
    auto fill = [&](long offset, int n, const Pixel* cell) {
        CheckBlock(out, offset, n, rowStride);
        for (int row = 0; row < n; row++) {
            std::memcpy(&out[size_t(offset + long(row) * rowStride)], cell + row * n, size_t(n) * 4);
        }
    };

    QuadStream stream(payload, size);
    for (size_t i = 0; i + 5 <= blockOffsets.size(); i += 5) {
        const long block8 = blockOffsets[i];
        switch (stream.Code()) {
        case Roq::RoQ_ID_MOT:
            // The block keeps what this buffer already holds, the picture from two frames back,
            // because the buffers swap after each frame.
            break;
        case Roq::RoQ_ID_FCC:
            motion(block8, 8, stream.Byte());
            break;
        case Roq::RoQ_ID_SLD:
            fill(block8, 8, cells8x8[stream.Byte()]);
            break;
        case Roq::RoQ_ID_CCC:
            for (size_t q = 1; q <= 4; q++) {
                const long block4 = blockOffsets[i + q];
                switch (stream.Code()) {
                case Roq::RoQ_ID_MOT:
                    break;
                case Roq::RoQ_ID_FCC:
                    motion(block4, 4, stream.Byte());
                    break;
                case Roq::RoQ_ID_SLD:
                    fill(block4, 4, cells4x4[stream.Byte()]);
                    break;
                case Roq::RoQ_ID_CCC:
                    for (int quarter = 0; quarter < 4; quarter++) {
                        // Quarters lie 2 rows and 2 pixels (8 bytes) apart; with stride 64 the
                        // last one starts at block4 + 136.
                        const long block2 = block4 + (quarter >> 1) * 2 * rowStride + (quarter & 1) * 8;
                        fill(block2, 2, cells2x2[stream.Byte()]);
                    }
                    break;
                }
            }
            break;
        }
    }
    // Reached only when the whole chunk decoded. An exception before this leaves frames[0] and the
    // frame count as they were, though frames[1] may be partly overwritten.
    lastFrame++;
    std::swap(frames[0], frames[1]);
    frameUpdated = true;
}
