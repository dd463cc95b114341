// RGBE ".hdr" lightmap files: a text header naming the format and the size, then raw float pixels.
#include <cmath>
#include <cstdlib>

#include "framework/LegacyString.h"
#include "framework/Parse.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// Pixels are three little-endian floats; a larger image than this is not a lightmap.
constexpr int64_t MAX_RGBE_SIDE = 16384;

// Reads the next token and warns when it is not the expected one; true when it was.
bool Expect(const char* name, const char** cursor, const char* expected) {
    const char* token = COM_ParseExt(cursor, true);
    if (!std::strcmp(token, expected)) return true;
    Log::defaultLogger.Warn("RGBE image '%s' has expected '%s' but found '%s' instead", name, expected, token);
    return false;
}

uint8_t ToByte(float value) {
    if (!(value > 0)) return 0;
    return static_cast<uint8_t>(std::min(value, 255.0f));
}

} // namespace

rgbeImage_t R_DecodeRGBE(const char* name, const std::string& data) {
    // The tokenizer needs a terminated text; the copy ends where the file does.
    const char* text = data.c_str();
    const char* cursor = text;
    bool formatFound = false;
    int64_t width = 0, height = 0;
    bool sizeFound = false;
    while (cursor && !sizeFound) {
        char token[MAX_TOKEN_CHARS];
        Br_strncpyz(token, COM_ParseExt(&cursor, true), sizeof(token));
        if (!token[0]) break;
        if (!std::strcmp(token, "FORMAT")) {
            if (Expect(name, &cursor, "=") && Expect(name, &cursor, "32") && Expect(name, &cursor, "-") &&
                Expect(name, &cursor, "bit_rle_rgbe")) {
                formatFound = true;
            }
            continue;
        }
        if (!std::strcmp(token, "-")) {
            if (!Expect(name, &cursor, "Y")) continue;
            width = std::atoll(COM_ParseExt(&cursor, true));
            if (!Expect(name, &cursor, "+")) continue;
            if (!Expect(name, &cursor, "X")) continue;
            height = std::atoll(COM_ParseExt(&cursor, true));
            sizeFound = true;
        }
    }
    if (!formatFound) Sys::Drop("RGBE image '%s' has no format", name);

    size_t start = data.size();
    if (cursor) {
        const char* newline = std::strchr(cursor, '\n');
        start = newline ? static_cast<size_t>(newline + 1 - text) : data.size();
    }
    int64_t available = static_cast<int64_t>(data.size() - std::min(start, data.size()));
    if (!sizeFound || width <= 0 || height <= 0 || width > MAX_RGBE_SIDE || height > MAX_RGBE_SIDE ||
        width * height * 12 > available) {
        Sys::Drop("RGBE image '%s' has an invalid image size", name);
    }

    rgbeImage_t image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    size_t pixels = static_cast<size_t>(width * height);
    image.pixels.resize(pixels * 4);
    const char* source = text + start;
    for (size_t p = 0; p < pixels; p++) {
        float rgb[3];
        std::memcpy(rgb, source + 12 * p, 12);
        for (float& c : rgb) c = c / 255.0f * 255.0f;
        float max = std::max({rgb[0], rgb[1], rgb[2]});
        if (max > 255) {
            for (float& c : rgb) c *= 255.0f / max;
        }
        for (int c = 0; c < 3; c++) image.pixels[4 * p + c] = ToByte(rgb[c]);
        image.pixels[4 * p + 3] = 255;
    }
    return image;
}
