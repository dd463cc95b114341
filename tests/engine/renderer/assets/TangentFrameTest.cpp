// Packing of tangent frames into the int16 quaternion and the triangle tangents they come from.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "renderer/assets/tr_tangent.h"

namespace {

struct Packed {
    int16_t q[4];
};

Packed Pack(Vec3f t, Vec3f b, Vec3f n) {
    Packed p{};
    R_PackTangentFrame(t, b, n, p.q);
    return p;
}

TEST(TangentFrame, KnownFramesPackAsExpected) {
    struct Case {
        const char* what;
        Vec3f t, b, n;
        int16_t expected[4];
    } cases[] = {
        {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0, 32767}},
        // Mirrored frames store the frame with the tangent turned round (a half turn about z here),
        // all negated, so the shaders' decode gives back +x, -y, +z.
        {"binormal reversed is mirrored", {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -32767, -1}},
        {"zero normal rebuilt from t x b", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0, 32767}},
        // A half turn about z has w exactly 0: it is stored as 1.
        {"w of zero stored as one", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 32767, 1}},
        {"mirrored half turn", {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0, -32767}},
    };
    for (const Case& c : cases) {
        Packed p = Pack(c.t, c.b, c.n);
        for (int i = 0; i < 4; i++) EXPECT_EQ(p.q[i], c.expected[i]) << c.what << ", component " << i;
    }
}

// The rotation of a quaternion applied to the basis vectors.
void Columns(Quaternion q, Vec3f out[3]) {
    const Vec3f basis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; i++) out[i] = QuaternionRotateVector(q, basis[i]);
}

TEST(TangentFrame, RandomFramesRoundTripWithHandedness) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    for (int i = 0; i < 2000; i++) {
        Quaternion q = QuaternionFromAngles(angle(random), angle(random), angle(random));
        if (q.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
        Vec3f axes[3];
        Columns(q, axes);
        bool mirror = i % 2;
        Vec3f t = mirror ? -axes[0] : axes[0];
        Packed p = Pack(t, axes[1], axes[2]);
        EXPECT_EQ(p.q[3] < 0, mirror) << i;
        EXPECT_NE(p.q[3], 0) << i;
        int16_t unsign[4];
        for (int c = 0; c < 4; c++) unsign[c] = mirror ? int16_t(-p.q[c]) : p.q[c];
        Quaternion back = R_UnpackTangentFrame(unsign);
        const float expected[4] = {q.x, q.y, q.z, q.w};
        const float got[4] = {back.x, back.y, back.z, back.w};
        for (int c = 0; c < 4; c++) {
            // w == 0 is stored as 1, which stays within the tolerance as well.
            EXPECT_NEAR(got[c], expected[c], 1.0f / 32767.0f + 1e-5f) << i << " component " << c;
        }
    }
}

TEST(TangentFrame, MirroredTextureCoordinatesFlipOnlyTheTangent) {
    Vec3f p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0};
    const float st[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    const float mirrored[3][2] = {{1, 0}, {0, 0}, {1, 1}};
    Vec3f t1, b1, t2, b2;
    R_CalcTriangleTangents(t1, b1, p0, p1, p2, st[0], st[1], st[2]);
    R_CalcTriangleTangents(t2, b2, p0, p1, p2, mirrored[0], mirrored[1], mirrored[2]);
    EXPECT_NEAR(t1.x, 1.0f, 1e-4f);
    EXPECT_NEAR(b1.y, 1.0f, 1e-4f);
    // s runs the other way: the tangent turns round, the binormal stays, so the frame packs mirrored.
    EXPECT_NEAR(t2.x, -1.0f, 1e-4f);
    EXPECT_NEAR(b2.y, 1.0f, 1e-4f);
    EXPECT_LT(Pack(t2, b2, {0, 0, 1}).q[3], 0);

    Vec3f n = R_CalcTriangleNormal(p0, p1, p2);
    EXPECT_NEAR(n.z, -1.0f, 1e-4f);
    Vec3f zero = R_CalcTriangleNormal(p0, p0, p1);
    EXPECT_EQ(zero, Vec3f{});
}

} // namespace
