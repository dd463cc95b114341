// Shared by the renderer's screenshot, video-frame and texture-export code and its tests: frame-buffer
// read-back and the JPEG and PNG writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ScreenshotFormat : int { TGA = 0, JPEG = 1, PNG = 2 };

// gap bytes, then width x height tightly packed RGB pixels from the bottom row up (GL order);
// empty when the size cannot be read back.
std::vector<uint8_t> RB_ReadPixels(int x, int y, int width, int height, std::size_t gap);

// Encodes bottom-up RGB rows as an upright JPEG (quality 90, no chroma subsampling) into dest;
// the number of bytes written, or 0 with a warning when the result does not fit.
std::size_t SaveJPGToBuffer(uint8_t* dest, std::size_t size, int width, int height, const uint8_t* pixels);
// The same into a buffer of its own that grows as needed; empty on an encoder error.
std::vector<uint8_t> EncodeJPG(int width, int height, const uint8_t* pixels);
// Reads the area back and encodes it as EncodeJPG does its pixels, strip by strip from the top, so
// no copy of the whole frame is made; the size, with data pointing at the bytes, which stay valid
// until the next picture is encoded on this thread (0 and null when the size cannot be read back).
std::size_t RB_ReadJPG(int x, int y, int width, int height, const uint8_t** data);
// Encodes bottom-up RGB rows as an upright PNG; empty on an encoder error.
std::vector<uint8_t> EncodePNG(int width, int height, const uint8_t* pixels);
// Encodes and writes the file below the home path; false when nothing was written (encoder or file error).
bool SavePNG(const char* fileName, const uint8_t* pixels, int width, int height);

// Rows of a raw video frame: width x 3 bytes padded to a multiple of 4.
constexpr std::size_t VideoFrameRowBytes(int width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3); }

// "screenshots/ashgrove-NAME.EXT", or empty when the name fails the file system's path rules.
std::string ScreenshotFileName(const std::string& name, const char* extension);
