// The size rules of the upload: picmip, fit-screen, material dimension limits and the GL limit.
#include "renderer/gl/tr_upload.h"

#include <algorithm>
#include <climits>

namespace {

// How many times the image is halved before upload.
int ReductionCount(int width, int height, uint32_t& bits, const ImageParams& params, const ImageSizeRules& rules) {
    if (bits & IF_FITSCREEN) {
        if (rules.imageFitScreen == 0) {
            // Mode 0 trades the flag for IF_NOPICMIP. As bits is a reference, the change reaches
            // the caller in UploadSize::bits.
            bits = (bits & ~IF_FITSCREEN) | IF_NOPICMIP;
            return 0;
        }
        if (bits & IF_NOPICMIP) return 0;
        int d = std::max(width, height), s = std::max(rules.vidWidth, rules.vidHeight);
        if (d <= s) return 0;
        int g = 0;
        // A 4096 texel side against a 1920 screen goes to 2048 and then 1024, so g is 2; mode 1
        // then steps back to 1 and keeps 2048.
        while (d > s) {
            d >>= 1;
            g++;
        }
        // Mode 1 keeps the image at least as large as the screen.
        if (d < s && rules.imageFitScreen == 1) g--;
        return g;
    }
    if (bits & IF_NOPICMIP) return 0;

    int minDim = params.minDimension < 1 ? 1 : params.minDimension;
    int maxDim = params.maxDimension < 1 ? INT_MAX : params.maxDimension;
    if (rules.ignoreMaterialMinDimension) minDim = 1;
    if (rules.ignoreMaterialMaxDimension) maxDim = INT_MAX;
    if (rules.replaceMinDimensionWithMax && params.minDimension >= 1 && !rules.ignoreMaterialMinDimension) {
        if (maxDim == INT_MAX) return 0;
        // Set before imageMaxDimension is applied: with a material maximum of 512 and
        // imageMaxDimension 256, a 2048 image still stops at 512.
        minDim = maxDim;
    }
    if (rules.imageMaxDimension > 0) maxDim = std::min(maxDim, rules.imageMaxDimension);
    int d = std::max(width, height);
    int g = 0;
    // Halves until both the maximum and picMip are met, but the minimum wins: 1024 with picMip 2
    // and minimum 512 gives 1. As minDim is at least 1, d reaching 0 ends the loop.
    for (;;) {
        if (d <= maxDim && g >= rules.picMip) break;
        d /= 2;
        if (d < minDim) break;
        g++;
    }
    return g;
}

} // namespace

UploadSize R_ImageUploadSize(int width, int height, int numMips, uint32_t bits, bool cubeMap, const ImageParams& params,
                             const ImageSizeRules& rules) {
    UploadSize size{width, height, 0, std::max(numMips, 1), bits};
    int g = ReductionCount(width, height, size.bits, params, rules);
    // Sizes shrink here by dropping supplied levels, and one must remain: g = 3 with two levels
    // gives skip 1.
    size.skip = std::min(g, size.levels - 1);
    if (size.skip > 0) {
        size.width >>= size.skip;
        size.height >>= size.skip;
        size.levels -= size.skip;
    }
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    const int limit = cubeMap ? rules.maxCubeMapTextureSize : rules.maxTextureSize;
    if (limit > 0) {
        while (size.width > limit || size.height > limit) {
            size.width = std::max(size.width >> 1, 1);
            size.height = std::max(size.height >> 1, 1);
        }
    }
    return size;
}
