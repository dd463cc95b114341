// Tangent frames of world vertexes: per-triangle tangents and the packed quaternion form.
#include <bit>
#include <cmath>

#include "renderer/world/tr_world.h"

namespace {

float LengthSquared(Vec3f v) { return DotProduct(v, v); }

// Works on a copy. A zero vector comes back as zero, which the length tests in R_PackTangentFrame
// rely on.
Vec3f Normalized(Vec3f v) {
    R_FastNormalize(v);
    return v;
}

// Maps -1 to 1 onto -32767 to 32767. As -32768 does not occur, the sign can later be flipped
// without overflow.
int16_t PackComponent(float c) { return static_cast<int16_t>(std::nearbyint(c * 32767.0f)); }

} // namespace

float R_FastNormalize(Vec3f& v) {
    float length2 = DotProduct(v, v);
    if (length2 == 0) return 0;
    float y = std::bit_cast<float>(0x5f3759df - (std::bit_cast<int32_t>(length2) >> 1));
    y = y * (1.5f - 0.5f * length2 * y * y);
    y = y * (1.5f - 0.5f * length2 * y * y);
    v = v * y;
    return length2 * y;
}

void R_CalcTriangleTangents(Vec3f& tangent, Vec3f& binormal, Vec3f p0, Vec3f p1, Vec3f p2, const float st0[2],
                            const float st1[2], const float st2[2]) {
    float du1 = st1[0] - st0[0], dv1 = st1[1] - st0[1];
    float du2 = st2[0] - st0[0], dv2 = st2[1] - st0[1];
    // A negative determinant means mirrored texture coordinates. Only directions matter, so
    // flipping the four differences replaces the division by it: with u running against x, the
    // tangent comes out along -x.
    if (dv2 * du1 - du2 * dv1 < 0) {
        du1 = -du1;
        dv1 = -dv1;
        du2 = -du2;
        dv2 = -dv2;
    }
    Vec3f e1 = p1 - p0, e2 = p2 - p0;
    // Three equal texture coordinates make both results zero vectors, which then add nothing to a
    // vertex's sum.
    tangent = Normalized(dv2 * e1 - dv1 * e2);
    binormal = Normalized(du1 * e2 - du2 * e1);
}

// Turns a rough frame into an orthonormal one and stores it as a quaternion, with the handedness
// in the sign of w.
void R_PackTangentFrame(Vec3f t, Vec3f b, Vec3f n, int16_t out[4]) {
    constexpr float EPSILON = 0.001f;
    if (LengthSquared(n) < EPSILON) n = Normalized(CrossProduct(t, b));
    // Removes the part along n, which must have unit length for this to work.
    t = t - DotProduct(n, t) * n;
    b = b - DotProduct(n, b) * n;
    bool smallT = LengthSquared(t) < EPSILON, smallB = LengthSquared(b) < EPSILON;
    if (smallT && smallB) {
        t = VectorPerpendicular(n);
        b = CrossProduct(n, t);
    } else if (smallT) {
        b = Normalized(b);
        t = CrossProduct(b, n);
    } else if (smallB) {
        t = Normalized(t);
        b = CrossProduct(n, t);
    } else {
        t = Normalized(t);
        b = Normalized(b);
        // Neither vector is favoured: both are placed 45 degrees from their half-way direction h,
        // on opposite sides, which makes them perpendicular.
        Vec3f h = t + b;
        // Opposite vectors sum to nothing, so h is taken across them in the surface plane.
        if (LengthSquared(h) < EPSILON) h = CrossProduct(b, n);
        h = Normalized(h);
        Vec3f t2 = t - DotProduct(t, h) * h;
        Vec3f b2 = b - DotProduct(b, h) * h;
        // Nearly equal vectors leave no sideways part, so two opposite directions beside h are
        // chosen.
        if (LengthSquared(t2) < EPSILON) {
            t2 = CrossProduct(h, n);
            b2 = CrossProduct(n, h);
        }
        t = Normalized(Normalized(t2) + h);
        b = Normalized(Normalized(b2) + h);
    }

    // A quaternion can only hold a rotation, so a left-handed frame has its tangent flipped first
    // and is marked at the end.
    bool mirrored = DotProduct(t, CrossProduct(b, n)) < 0;
    if (mirrored) t = -t;

    // Rotation matrix with columns t, b, n: m[row][column].
    float m[3][3] = {{t.x, b.x, n.x}, {t.y, b.y, n.y}, {t.z, b.z, n.z}};
    float q[4];  // x, y, z, w
    float trace = m[0][0] + m[1][1] + m[2][2];
    // The branches choose a large component to divide by, which keeps s at about 2 or more. The
    // identity has trace 3, so s is 4 and w is 1.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        q[3] = 0.25f * s;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = (m[0][2] - m[2][0]) / s;
        q[2] = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;
        q[3] = (m[2][1] - m[1][2]) / s;
        q[0] = 0.25f * s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;
        q[3] = (m[0][2] - m[2][0]) / s;
        q[0] = (m[0][1] + m[1][0]) / s;
        q[1] = 0.25f * s;
        q[2] = (m[1][2] + m[2][1]) / s;
    } else {
        float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;
        q[3] = (m[1][0] - m[0][1]) / s;
        q[0] = (m[0][2] + m[2][0]) / s;
        q[1] = (m[1][2] + m[2][1]) / s;
        q[2] = 0.25f * s;
    }
    // q and -q are the same rotation, so w can be made non-negative and its sign left free for the
    // handedness.
    if (q[3] < 0) {
        for (float& c : q) c = -c;
    }
    for (int i = 0; i < 4; i++) out[i] = PackComponent(q[i]);
    // A w of 0 could not carry a sign, so it becomes the smallest step above it.
    if (out[3] == 0) out[3] = 1;
    if (mirrored) {
        // Negating all four keeps the rotation and makes w negative: a mirrored identity frame is
        // stored as 0, 0, 0, -32767.
        for (int i = 0; i < 4; i++) out[i] = static_cast<int16_t>(-out[i]);
    }
}
