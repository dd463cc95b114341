// Shared by the cinematic files: one RoQ video, decoded chunk by chunk into RGBA frames. No GL here:
// the player (tr_cinematic.cpp) uploads the frames.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Malformed video data; the message says what was wrong.
class BadROQException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class VideoState : int { STOPPED = 0, PLAYING = 1, ENDED = 2 };

class RoqVideo {
public:
    std::string name;
    VideoState state = VideoState::STOPPED;
    int startTime = 0;
    int lastFrame = -1;   // -1 until the info chunk
    bool frameUpdated = false;

    // Takes the whole file and reads its header; throws BadROQException. A frame rate other than 30
    // is reported through fpsWarning and played at 30.
    void Open(std::string fileData, bool* fpsWarning = nullptr);
    // Reads and handles the next chunk; throws BadROQException. At the end of the data the state
    // becomes ENDED.
    void ReadChunk();
    // Back to the first chunk; the frame size survives, so the info chunk is then only skipped.
    void Restart();
    // Empties the data and stops.
    void Stop();

    int Width() const { return width; }
    int Height() const { return height; }
    // The latest decoded frame, width x height RGBA; empty before the info chunk.
    const std::vector<uint8_t>& Frame() const { return frames[0]; }
    bool AtEnd() const { return readPos >= data.size(); }

private:
    using Pixel = std::array<uint8_t, 4>;

    std::string data;
    uint64_t readPos = 0;
    int width = 0, height = 0, stride = 0;
    std::vector<int> blockOffsets;   // 20 per macroblock: each 8x8 block, then its four 4x4 blocks
    std::vector<uint8_t> frames[2];  // [0] the latest frame, [1] the one before
    int motionTable[256] = {};
    Pixel cells2x2[256][4] = {};
    Pixel cells4x4[256][16] = {};
    Pixel cells8x8[256][64] = {};

    void ReadFileHeader(bool* fpsWarning);
    const uint8_t* Payload(uint32_t size);
    void ReadInfo(const uint8_t* payload, uint32_t size);
    void ReadCodebook(const uint8_t* payload, uint32_t size, uint16_t argument);
    void ReadFrame(const uint8_t* payload, uint32_t size, uint16_t argument);
    void ClearPictures();
};

// The YUV sample of a codebook cell as an RGBA pixel, with the fixed-point tables of the format.
std::array<uint8_t, 4> CIN_YUVToRGBA(int y, int u, int v);
