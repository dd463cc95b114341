// Tangent frames: triangle tangents and normals, and the quaternion packing of a vertex's frame.
#include "renderer/assets/tr_tangent.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float NEAR_ZERO = 0.001f;

float LengthSquared(Vec3f v) { return DotProduct(v, v); }

// A zero vector comes back unchanged, so degenerate triangles give zero tangents that
// R_PackTangentFrame can detect and rebuild.
Vec3f Normalized(Vec3f v) {
    float lengthSquared = LengthSquared(v);
    if (lengthSquared == 0.0f) return v;
    return v * RSqrtFast(lengthSquared);
}

// Clamping to 32767 on both sides keeps -32768 out, so a packed value can be negated within int16.
// 0.5 gives 16383.5, which rounds to 16384.
int16_t PackComponent(float c) {
    // Round to nearest, ties to even (the default rounding mode).
    long value = std::lrint(double(c) * 32767.0);
    return int16_t(std::clamp(value, -32767L, 32767L));
}

} // namespace

void R_FastNormalize(Vec3f& v) {
    v = v * RSqrtFast(LengthSquared(v));
}

void R_CalcTriangleTangents(Vec3f& tangent, Vec3f& binormal, Vec3f p0, Vec3f p1, Vec3f p2, const float st0[2],
                            const float st1[2], const float st2[2]) {
    float du1 = st1[0] - st0[0], dv1 = st1[1] - st0[1];
    float du2 = st2[0] - st0[0], dv2 = st2[1] - st0[1];
    // Negating all four deltas flips both results but not the determinant. That supplies the sign
    // a division by the determinant would give; its size is irrelevant because the results are
    // normalised.
    if (dv2 * du1 - du2 * dv1 < 0.0f) {
        du1 = -du1;
        dv1 = -dv1;
        du2 = -du2;
        dv2 = -dv2;
    }
    Vec3f e1 = p1 - p0, e2 = p2 - p0;
    tangent = Normalized(dv2 * e1 - dv1 * e2);
    binormal = Normalized(du1 * e2 - du2 * e1);
}

Vec3f R_CalcTriangleNormal(Vec3f p0, Vec3f p1, Vec3f p2) {
    return Normalized(CrossProduct(p2 - p0, p1 - p0));
}

void R_PackTangentFrame(Vec3f t, Vec3f b, Vec3f n, int16_t out[4]) {
    // Only a rebuilt normal is normalised here. The projections below assume a unit n, so callers
    // must pass one.
    if (LengthSquared(n) < NEAR_ZERO) n = Normalized(CrossProduct(t, b));
    t = t - DotProduct(n, t) * n;
    b = b - DotProduct(n, b) * n;

    bool smallT = LengthSquared(t) < NEAR_ZERO;
    bool smallB = LengthSquared(b) < NEAR_ZERO;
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
        // Orthogonalise symmetrically about the bisector, so neither vector is favoured.
        t = Normalized(t);
        b = Normalized(b);
        // h is the unit bisector. The parts of t and b across it are made unit length and h is
        // added back, which puts each vector 45 degrees from h and so 90 degrees from the other.
        // Opposite or parallel inputs leave no bisector or no cross part, so n supplies the
        // missing direction.
        Vec3f h = t + b;
        h = LengthSquared(h) < NEAR_ZERO ? CrossProduct(b, n) : Normalized(h);
        Vec3f t2 = t - DotProduct(t, h) * h;
        Vec3f b2 = b - DotProduct(b, h) * h;
        if (LengthSquared(t2) < NEAR_ZERO) {
            t2 = CrossProduct(h, n);
            b2 = CrossProduct(n, h);
        }
        t2 = Normalized(t2);
        b2 = Normalized(b2);
        t = Normalized(t2 + h);
        b = Normalized(b2 + h);
    }

    // A quaternion can only hold a rotation, so a left-handed frame is stored with t reversed and
    // the fact is kept in the sign of w.
    bool mirrored = DotProduct(t, CrossProduct(b, n)) < 0.0f;
    if (mirrored) t = -t;

    // Columns t, b, n: m[row][column].
    float m00 = t.x, m10 = t.y, m20 = t.z;
    float m01 = b.x, m11 = b.y, m21 = b.z;
    float m02 = n.x, m12 = n.y, m22 = n.z;
    float x, y, z, w;
    float trace = m00 + m11 + m22;
    // Each branch divides by its largest safe term, so s stays well above zero. With t = -x, b =
    // -y, n = z the trace is -1 and the last branch gives s = 4, z = 1, w = 0, packed as (0, 0,
    // 32767, 1), or all negated when mirrored.
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (m21 - m12) / s;
        y = (m02 - m20) / s;
        z = (m10 - m01) / s;
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        w = (m21 - m12) / s;
        x = 0.25f * s;
        y = (m01 + m10) / s;
        z = (m02 + m20) / s;
    } else if (m11 > m22) {
        float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        w = (m02 - m20) / s;
        x = (m01 + m10) / s;
        y = 0.25f * s;
        z = (m12 + m21) / s;
    } else {
        float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        w = (m10 - m01) / s;
        x = (m02 + m20) / s;
        y = (m12 + m21) / s;
        z = 0.25f * s;
    }
    // q and -q are the same rotation, so w can be made non-negative and its sign is free for the
    // mirror flag.
    if (w < 0.0f) {
        x = -x;
        y = -y;
        z = -z;
        w = -w;
    }
    int16_t packed[4] = {PackComponent(x), PackComponent(y), PackComponent(z), PackComponent(w)};
    if (packed[3] == 0) packed[3] = 1;   // w carries the mirror flag in its sign
    for (int i = 0; i < 4; i++) out[i] = mirrored ? int16_t(-packed[i]) : packed[i];
}

Quaternion R_UnpackTangentFrame(const int16_t packed[4]) {
    auto decode = [](int16_t c) { return std::max(float(c) / 32767.0f, -1.0f); };
    return {decode(packed[0]), decode(packed[1]), decode(packed[2]), decode(packed[3])};
}
