// The lighting bspwriter bakes: an ambient floor and point lights with a linear falloff, no shadows.
#include <algorithm>
#include <cmath>

#include "BspWriter.h"

namespace BspWriter {

namespace {
constexpr float AMBIENT = 0.12f;
}

// Contributions are weighted by falloff and angle. At distance 64 from a light of radius 256 the
// falloff is 0.75, and a unit normal 60 degrees off the light halves that to 0.375.
Vec3 LightAt(const Scene& scene, Vec3 point, Vec3 normal, Vec3* direction) {
    Vec3 total{AMBIENT, AMBIENT, AMBIENT};
    Vec3 towards{};
    bool directional = normal.x != 0 || normal.y != 0 || normal.z != 0;
    for (const Light& light : scene.lights) {
        Vec3 d{light.origin.x - point.x, light.origin.y - point.y, light.origin.z - point.z};
        float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The zero-distance test also guards the divisions by distance below.
        if (distance >= light.radius || distance == 0) continue;
        float falloff = 1 - distance / light.radius;
        float facing = directional ? (d.x * normal.x + d.y * normal.y + d.z * normal.z) / distance : 1;
        if (facing <= 0) continue;
        float amount = falloff * facing;
        for (int c = 0; c < 3; c++) total[c] += light.color[c] * amount;
        for (int c = 0; c < 3; c++) towards[c] += d[c] / distance * amount;
    }
    // Only the colour is capped; the direction stays an unnormalised sum, zero when no light
    // contributes.
    for (int c = 0; c < 3; c++) total[c] = std::min(total[c], 1.0f);
    if (direction) *direction = towards;
    return total;
}

} // namespace BspWriter
