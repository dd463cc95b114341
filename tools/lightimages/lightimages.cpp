// Writes the default light attenuation images into the folder given: the falloff of a point light
// across its box, 1 / (1 + 2.57 r)^2 with r the distance from the middle in radii (1 at the outer
// texel centres, held beyond), the falloff the tiled light renderer computes.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "BspWriter.h"

namespace {

constexpr int SIZE = 128;

std::string Falloff() {
    return BspWriter::EncodeTga(SIZE, SIZE, [](int x, int y) {
        auto axis = [](int i) { return std::fabs(float(2 * i + 1 - SIZE) / float(SIZE - 1)); };
        const float r = std::fmin(1.0f, std::sqrt(axis(x) * axis(x) + axis(y) * axis(y)));
        const float t = 1.0f + 2.57f * r;
        const auto v = static_cast<uint8_t>(std::lround(255.0f / (t * t)));
        return std::array<uint8_t, 3>{v, v, v};
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lightimages DIR\n");
        return 2;
    }
    const std::string image = Falloff();
    for (const char* name : {"defaultPointLight", "defaultProjectedLight", "defaultDynamicLight"}) {
        const std::string path = std::string(argv[1]) + "/" + name + ".tga";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        if (!out) {
            std::fprintf(stderr, "lightimages: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
