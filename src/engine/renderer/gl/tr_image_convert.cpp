// Texel steps of the upload: resampling, mipmap halving, normal renormalisation and BC5 to BC3 transcoding.
#include "renderer/gl/tr_upload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Converts RGBA8 texels and compressed 16-byte blocks in buffers the caller owns and sizes. For
// normal maps, Signed and Unsigned map bytes to vector components and back, with 128 as 0 and 255
// as 1. Resampling renormalises normals itself, whereas halving only averages, so a normal map's
// mip level needs R_RenormalizeTexels afterwards. The block transcoder works alone and keeps all
// its state in locals.
float Signed(byte value) { return (static_cast<float>(value) - 128.0f) / 127.0f; }

// Subtracting 128 and keeping the low byte equals adding 128 modulo 256: component 1 gives 127,
// then -1, then 255.
byte Unsigned(float component) {
    int value = static_cast<int>(std::trunc(component * 127.0f + 0.5f)) - 128;
    return static_cast<byte>(value & 0xFF);
}

} // namespace

// Each output texel combines four samples, taken a quarter and three quarters of the way across
// its footprint in both directions. Output sizes must be above zero.
void R_ResampleTexture(const byte* in, int inWidth, int inHeight, byte* out, int outWidth, int outHeight, bool normalMap) {
    // Column tables sized to the destination: any width the GL accepts is fine.
    std::vector<size_t> left(outWidth), right(outWidth);
    // The step is 16.16 fixed point, in 64 bits because a width of 32768 would overflow an int.
    // Going from 4 to 2 texels, the step is 2.0, so left picks texels 0 and 2 and right picks 1
    // and 3, stored as byte offsets.
    const uint64_t step = static_cast<uint64_t>(inWidth) * 65536 / outWidth;
    uint64_t frac = step >> 2;
    for (int x = 0; x < outWidth; x++, frac += step) left[x] = 4 * (frac >> 16);
    frac = 3 * (step >> 2);
    for (int x = 0; x < outWidth; x++, frac += step) right[x] = 4 * (frac >> 16);

    const size_t inRow = static_cast<size_t>(inWidth) * 4;
    for (int y = 0; y < outHeight; y++) {
        const byte* row1 = in + inRow * static_cast<size_t>((y + 0.25) * inHeight / outHeight);
        const byte* row2 = in + inRow * static_cast<size_t>((y + 0.75) * inHeight / outHeight);
        byte* dest = out + static_cast<size_t>(y) * outWidth * 4;
        for (int x = 0; x < outWidth; x++, dest += 4) {
            const byte* samples[4] = {row1 + left[x], row1 + right[x], row2 + left[x], row2 + right[x]};
            if (!normalMap) {
                for (int c = 0; c < 4; c++) {
                    dest[c] = static_cast<byte>((samples[0][c] + samples[1][c] + samples[2][c] + samples[3][c]) >> 2);
                }
                continue;
            }
            // The sum is not divided by four, since normalising removes the scale.
            float v[3] = {0, 0, 0};
            for (const byte* s : samples) {
                for (int c = 0; c < 3; c++) v[c] += Signed(s[c]);
            }
            float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Normals that cancel out have no direction, so the result is straight up, (0, 0, 1).
            if (length == 0.0f) {
                dest[0] = 128, dest[1] = 128, dest[2] = 255;
            } else {
                for (int c = 0; c < 3; c++) dest[c] = Unsigned(v[c] / length);
            }
            dest[3] = 255;
        }
    }
}

namespace {

// Where the driver's linear blit samples a side halved to `outSize`: the two texels and the 8-bit
// weight of the second, at each output texel's centre.
struct Tap {
    // Both indices are the same at the far edge, where there is no next texel.
    size_t first, second;
    int weight;
};

std::vector<Tap> HalvingTaps(int inSize, int outSize) {
    std::vector<Tap> taps(static_cast<size_t>(outSize));
    for (int i = 0; i < outSize; i++) {
        Tap& tap = taps[static_cast<size_t>(i)];
        if (inSize == 2 * outSize) {
            // Exactly between two texels.
            tap = {static_cast<size_t>(2 * i), static_cast<size_t>(2 * i + 1), 128};
            continue;
        }
        // Odd sides land between texels unevenly. Halving 5 to 2 gives centres 0.75 and 3.25, so
        // texels 0 and 1 with weight 192, then 3 and 4 with weight 64.
        const float centre = (static_cast<float>(i) + 0.5f) / static_cast<float>(outSize) * static_cast<float>(inSize) - 0.5f;
        // The position in 8.8 fixed point, rounded to nearest.
        const int fixed = std::max(static_cast<int>(std::lrint(centre * 256.0f)), 0);
        const int first = std::min(fixed >> 8, inSize - 1);
        tap = {static_cast<size_t>(first), static_cast<size_t>(std::min(first + 1, inSize - 1)), fixed & 255};
    }
    return taps;
}

// The weights add up to 256 and the 128 rounds to nearest: 10 and 13 at weight 128 give 12.
int Lerp(int a, int b, int weight) { return (a * (256 - weight) + b * weight + 128) >> 8; }

} // namespace

void R_HalveTexture(const byte* in, int inWidth, int inHeight, byte* out) {
    const int outWidth = std::max(inWidth >> 1, 1), outHeight = std::max(inHeight >> 1, 1);
    // Filtered across and then down with rounding, as the driver's bilinear blit does; an even side
    // takes the rounded mean of two texels. Every output texel reads at or after its own place, so the
    // halving may run in place.
    const std::vector<Tap> across = HalvingTaps(inWidth, outWidth), down = HalvingTaps(inHeight, outHeight);
    const size_t rowBytes = static_cast<size_t>(inWidth) * 4;
    for (const Tap& row : down) {
        const byte* top = in + row.first * rowBytes;
        const byte* bottom = in + row.second * rowBytes;
        for (const Tap& column : across) {
            byte texel[4];
            for (size_t c = 0; c < 4; c++) {
                const int upper = Lerp(top[column.first * 4 + c], top[column.second * 4 + c], column.weight);
                const int lower = Lerp(bottom[column.first * 4 + c], bottom[column.second * 4 + c], column.weight);
                texel[c] = static_cast<byte>(Lerp(upper, lower, row.weight));
            }
            std::memcpy(out, texel, 4);
            out += 4;
        }
    }
}

// Works in place and leaves alpha alone. A zero-length vector is not divided and is written back
// as 128 in all three channels.
void R_RenormalizeTexels(byte* texels, size_t count) {
    for (size_t i = 0; i < count; i++, texels += 4) {
        float v[3] = {Signed(texels[0]), Signed(texels[1]), Signed(texels[2])};
        float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length != 0.0f) {
            for (float& c : v) c /= length;
        }
        for (int c = 0; c < 3; c++) texels[c] = Unsigned(v[c]);
    }
}

// The first channel's block has the same layout as BC3 alpha and is copied unchanged. The second
// channel is decoded and re-encoded as the green of the colour block.
void R_TranscodeBC5ToBC3(const byte* in, byte* out) {
    std::copy(in, in + 8, out);

    const int e0 = in[8], e1 = in[9];
    int palette[8] = {e0, e1};
    // The endpoint order selects the mode: eight interpolated levels, or six plus exact 0 and 255.
    // Endpoints 70 and 0 give 60 for k = 2 and 10 for k = 7.
    if (e0 > e1) {
        for (int k = 2; k < 8; k++) palette[k] = ((8 - k) * e0 + (k - 1) * e1) / 7;
    } else {
        for (int k = 2; k < 6; k++) palette[k] = ((6 - k) * e0 + (k - 1) * e1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    // The 48 index bits are split into two 24-bit halves of eight texels, three bits each, lowest
    // first.
    const uint32_t lowIndices = in[10] | in[11] << 8 | in[12] << 16;
    const uint32_t highIndices = in[13] | in[14] << 8 | in[15] << 16;
    int values[16];
    for (int i = 0; i < 8; i++) {
        values[i] = palette[(lowIndices >> (3 * i)) & 7];
        values[i + 8] = palette[(highIndices >> (3 * i)) & 7];
    }

    const int lo = *std::min_element(values, values + 16), hi = *std::max_element(values, values + 16);
    const int inset = (hi - lo) >> 3;
    // Endpoints move inwards by an eighth of the range and lose their low two bits, as green has
    // six bits. Values 0 to 80 give 8 and 68.
    const int a = (lo + inset) & 0xFC, b = (hi - inset) & 0xFC;
    int high, low;
    if (a != b) {
        high = b | (b >> 6);
        low = a | (a >> 6);
    } else if (a == 252) {
        high = 255;
        low = 251;
    } else {
        // Equal endpoints are pushed one six-bit step apart, keeping high above low and therefore
        // c0 above c1: 100 becomes 105 and 101. At 252 there is no room above, so low moves down
        // instead.
        high = (a + 4) | ((a + 4) >> 6 & 3);
        low = a | (a >> 6);
    }

    // Packs 5:6:5 with red at full and blue at zero; only green varies.
    auto color = [](int green) { return static_cast<uint16_t>(31 << 11 | (green >> 2) << 5); };
    const uint16_t c0 = color(high), c1 = color(low);
    out[8] = static_cast<byte>(c0), out[9] = static_cast<byte>(c0 >> 8);
    out[10] = static_cast<byte>(c1), out[11] = static_cast<byte>(c1 >> 8);

    // Thresholds lie halfway between the four decoded levels. For 203 and 8 they are 170, 105 and
    // 40, so 150 takes index 2, the level nearer high.
    const int mid = (high + low) >> 1, t0 = (5 * high + low) / 6, t1 = (high + 5 * low) / 6;
    uint32_t indices = 0;
    for (int i = 0; i < 16; i++) {
        const int v = values[i];
        uint32_t index = v > t0 ? 0 : v > mid ? 2 : v > t1 ? 3 : 1;
        indices |= index << (2 * i);
    }
    for (int i = 0; i < 4; i++) out[12 + i] = static_cast<byte>(indices >> (8 * i));
}
