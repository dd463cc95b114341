// Shared by the cinematic files: the layout of a RoQ video file.
//
// A file is a sequence of chunks, each an 8-byte header and a payload (little-endian):
//   bytes 0-1  chunk id
//   bytes 2-4  payload size (24 bits; byte 5 is not part of it)
//   bytes 6-7  argument (low byte, high byte)
// The file starts with a header chunk (id ROQ_FILE) whose argument is the frame rate.
#pragma once

#include <cstdint>

namespace Roq {

constexpr int CHUNK_HEADER_SIZE = 8;
constexpr int MAX_CHUNK_SIZE = 65536;
constexpr int MAX_DIMENSION = 4096;
constexpr int FRAME_RATE = 30;

enum ChunkId : uint16_t {
    ROQ_QUAD_INFO = 0x1001,  // uint16 width, uint16 height
    ROQ_QUAD_CODEBOOK = 0x1002,
    ROQ_QUAD_VQ = 0x1011,    // one frame; argument: mean motion y (low), x (high), signed
    ROQ_QUAD_JPEG = 0x1012,
    ROQ_QUAD_HANG = 0x1013,
    ROQ_SOUND_MONO = 0x1020,
    ROQ_SOUND_STEREO = 0x1021,
    ROQ_PACKET = 0x1030,
    ROQ_FILE = 0x1084,
};

// Codebook payload: 2x2 cells of 6 bytes (Y0 Y1 Y2 Y3 U V), then 4x4 cells of 4 bytes (the 2x2 cell
// numbers of the top-left, top-right, bottom-left and bottom-right quarters).
constexpr int CELL2X2_BYTES = 6;
constexpr int CELL4X4_BYTES = 4;

// Codes of the frame quadtree, two bits each.
enum QuadCode : int { RoQ_ID_MOT = 0, RoQ_ID_FCC = 1, RoQ_ID_SLD = 2, RoQ_ID_CCC = 3 };

struct ChunkHeader {
    uint16_t id;
    uint32_t size;
    uint16_t argument;
};

inline ChunkHeader ReadChunkHeader(const uint8_t* p) {
    return {uint16_t(p[0] | p[1] << 8), uint32_t(p[2] | p[3] << 8 | p[4] << 16), uint16_t(p[6] | p[7] << 8)};
}

} // namespace Roq
