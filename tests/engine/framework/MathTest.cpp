/*
 * Checks the math library with hand-computed results for matrices, quaternions, angles,
 * transforms, bounds and planes. Results are compared within a tolerance where roots or
 * trigonometry are involved, and exactly where the inputs allow it. Where two functions describe
 * the same rotation, one is tested against the other, so a changed convention in either shows up
 * as a disagreement. The conventions pinned here are column-major storage, angles in degrees
 * ordered pitch, yaw, roll, and a frame with x forward, y left and z up. Tests share only
 * constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "framework/Math.h"

namespace {

// Loose enough for the fast reciprocal square root (about 5e-6 relative), far below any formula error.
constexpr float EPS = 1e-4f;

void ExpectNear(Vec3f actual, Vec3f expected, float eps = EPS) {
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

void ExpectNear(Quaternion actual, Quaternion expected, float eps = EPS) {
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
    EXPECT_NEAR(actual.w, expected.w, eps);
}

// N is deduced from the argument, so the same helper serves 16-element matrices and 4-element
// vectors. For a matrix, the reported element i lies in column i / 4, row i % 4.
template <std::size_t N> void ExpectNear(const std::array<float, N>& actual, const std::array<float, N>& expected, float eps = EPS) {
    for (std::size_t i = 0; i < N; i++) EXPECT_NEAR(actual[i], expected[i], eps) << "element " << i;
}

// Elements 12 to 14 are the top of the last column, which is where a column-major matrix keeps its
// translation. Element 15 keeps the 1 from the identity.
Matrix4 Translation(float x, float y, float z) {
    Matrix4 m = Matrix4Identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// A rotation quaternion holds the sine and cosine of half its angle. For a 90 degree turn both are
// those of 45 degrees, sqrt(0.5), with w as the last component.
const float HALF_SQRT2 = std::sqrt(0.5f);
const Quaternion Z90{0, 0, HALF_SQRT2, HALF_SQRT2};
const Quaternion X90{HALF_SQRT2, 0, 0, HALF_SQRT2};

TEST(MathTest, FastReciprocalSquareRoot) {
    for (float x : {1e-6f, 0.25f, 1.0f, 2.0f, 4.0f, 12345.0f, 1e8f}) {
        // The product of a root and its reciprocal is 1 for any positive x, so the tolerance is a
        // relative error and one bound fits inputs from 1e-6 to 1e8.
        EXPECT_NEAR(RSqrtFast(x) * std::sqrt(x), 1.0f, 1e-5f) << x;
    }
}

TEST(MathTest, MatrixProducts) {
    Matrix4 a, b;
    for (int i = 0; i < 16; i++) {
        // With a = 1..16 and b = 17..32 the two product orders differ. Element 0 of a * b is row 0
        // of a times column 0 of b: 1*17 + 5*18 + 9*19 + 13*20 = 538, whereas b * a would start
        // with 250.
        a[i] = i + 1.0f;
        b[i] = i + 17.0f;
    }
    // Column-major: element 4 * column + row.
    Matrix4 expected{538, 612, 686, 760, 650, 740, 830, 920, 762, 868, 974, 1080, 874, 996, 1118, 1240};
    EXPECT_TRUE(Matrix4Compare(Matrix4Multiply(a, b), expected));
    // The in-place form leaves a * b in its first argument, so the operand order matches the call
    // above.
    Matrix4MultiplyInPlace(a, b);
    EXPECT_TRUE(Matrix4Compare(a, expected));

    Matrix4 scaled = Translation(1, 2, 3);
    // The scale is multiplied on the right and so acts on points before the translation. The
    // offset 1, 2, 3 therefore stays unscaled.
    Matrix4MultiplyScale(scaled, 2, 3, 4);
    EXPECT_TRUE(Matrix4Compare(scaled, (Matrix4{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1})));
    Matrix4 translated = Matrix4Identity();
    Matrix4MultiplyScale(translated, 2, 3, 4);
    // Here the translation is on the right, so the existing scale acts on it: 2*1, 3*2 and 4*3
    // give 2, 6, 12.
    Matrix4MultiplyTranslation(translated, 1, 2, 3);
    EXPECT_TRUE(Matrix4Compare(translated, (Matrix4{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1})));

    Matrix4 rotated = Matrix4FromAngles(10, 20, 30);
    Matrix4MultiplyZRotation(rotated, 40);
    // A z rotation equals a yaw, the second angle, multiplied on the right.
    ExpectNear(rotated, Matrix4Multiply(Matrix4FromAngles(10, 20, 30), Matrix4FromAngles(0, 40, 0)));

    Matrix4 copy{};
    Matrix4Copy(expected, copy);
    EXPECT_TRUE(Matrix4Compare(copy, expected));
    // Near 1240 neighbouring floats are about 0.00012 apart, so adding 0.001 really changes the
    // element. The comparison must notice a difference that small.
    copy[15] += 1e-3f;
    EXPECT_FALSE(Matrix4Compare(copy, expected));
}

TEST(MathTest, MatrixInverses) {
    Matrix4 identity = Matrix4Identity();
    Matrix4Inverse(identity);
    EXPECT_TRUE(Matrix4Compare(identity, Matrix4Identity()));

    // Rows (1 2 0 0), (0 1 0 0), (0 0 2 0), (0 0 0 1): the inverse has -2 and 0.5.
    Matrix4 shear = Matrix4Identity();
    shear[4] = 2;
    shear[10] = 2;
    Matrix4Inverse(shear);
    ExpectNear(shear, Matrix4{1, 0, 0, 0, -2, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1});

    // The bottom row is 3, 0, 2, 9 rather than 0, 0, 0, 1, so a shortcut meant for affine matrices
    // would not pass here.
    Matrix4 general{4, 0, 2, 3, 7, 5, 1, 0, 2, 1, 8, 2, 3, 6, 0, 9};
    Matrix4 inverse = general;
    Matrix4Inverse(inverse);
    ExpectNear(Matrix4Multiply(general, inverse), Matrix4Identity(), 1e-5f);

    Matrix4 singular{};
    Matrix4Inverse(singular);
    // A matrix without an inverse gives no usable result: element 0 becomes infinite or NaN, which
    // a caller can test for.
    EXPECT_FALSE(std::isfinite(singular[0]));

    Matrix4 rigid = Matrix4FromAngles(30, 60, 20);
    rigid[12] = 1;
    rigid[13] = 2;
    rigid[14] = 3;
    // The input is a rotation plus a translation, without scale. The inverse has to turn the
    // offset back as well as negate it, which the pure translation below cannot show.
    ExpectNear(Matrix4Multiply(Matrix4AffineInverse(rigid), rigid), Matrix4Identity());
    EXPECT_TRUE(Matrix4Compare(Matrix4AffineInverse(Translation(1, 2, 3)), Translation(-1, -2, -3)));
}

TEST(MathTest, AnglesAndAxes) {
    // The zero case fixes the frame: right is -y. A yaw of 90 turns forward from x to y, and a
    // roll of 90 tips up over to the right side.
    const struct { Vec3f angles, forward, right, up; } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 90, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{90, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},  // pitch down
        {{0, 0, 90}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    };
    for (const auto& c : cases) {
        Vec3f forward, right, up;
        AnglesToVectors(c.angles, &forward, &right, &up);
        ExpectNear(forward, c.forward);
        ExpectNear(right, c.right);
        ExpectNear(up, c.up);
        Vec3f onlyUp;
        // Each output pointer may be null when that vector is not wanted. The remaining one must
        // come out the same as in the full call.
        AnglesToVectors(c.angles, nullptr, nullptr, &onlyUp);
        ExpectNear(onlyUp, c.up);

        Matrix4 m = Matrix4FromAngles(c.angles.x, c.angles.y, c.angles.z);
        // The y column of the matrix points left, hence the minus sign against the right vector.
        ExpectNear(Matrix4TransformNormal(m, {0, 1, 0}), -c.right);
    }
}

TEST(MathTest, DirectionsToAngles) {
    // Pitch comes back between -360 and 0 in these cases and yaw between 0 and 360. Looking 45
    // degrees down is thus -315 instead of 45, and code comparing such angles must allow for the
    // full turn.
    const struct { Vec3f direction, angles; } cases[] = {
        {{0, 0, 1}, {-90, 0, 0}},
        {{0, 0, -1}, {-270, 0, 0}},
        {{0, 1, 0}, {0, 90, 0}},
        {{0, -1, 0}, {0, 270, 0}},
        {{1, 0, 1}, {-45, 0, 0}},
        {{1, 0, -1}, {-315, 0, 0}},
        {{-1, 0, 0}, {0, 180, 0}},
        {{1, -1, 0}, {0, 315, 0}},
    };
    for (const auto& c : cases) ExpectNear(VectorToAngles(c.direction), c.angles, 1e-4f);

    Vec3f axis[3];
    Matrix4 m = Matrix4FromAngles(30, 60, 20);
    // The axes are the first three columns of the matrix: forward, left and up.
    for (int i = 0; i < 3; i++) axis[i] = {m[4 * i], m[4 * i + 1], m[4 * i + 2]};
    // Pitch comes back as -(360 - 30), the same direction.
    ExpectNear(Matrix4ToAngles(axis), {-330, 60, 20}, 1e-3f);
    Vec3f straightUp[3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
    // With forward vertical, yaw and roll turn about the same line and cannot be told apart. The
    // result settles on zero for both.
    ExpectNear(Matrix4ToAngles(straightUp), {-90, 0, 0});
}

TEST(MathTest, QuaternionsFromAngles) {
    EXPECT_EQ(QuaternionFromAngles(0, 0, 0), (Quaternion{0, 0, 0, 1}));
    // One case per branch of the matrix conversion: positive trace, then x, y and z dominant.
    const struct { Vec3f angles; Quaternion q; } cases[] = {
        {{0, 90, 0}, Z90},
        {{0, 0, 180}, {1, 0, 0, 0}},
        {{180, 0, 0}, {0, 1, 0, 0}},
        {{0, 180, 0}, {0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        Quaternion q = QuaternionFromAngles(c.angles.x, c.angles.y, c.angles.z);
        ExpectNear(q, c.q);
    }
    Quaternion q = QuaternionFromAngles(30, 60, 20);
    // Angles go to a quaternion and back to a matrix, which must equal the one built directly.
    // Comparing matrices avoids the sign question, since q and -q are the same rotation.
    ExpectNear(Matrix4FromQuaternion(q), Matrix4FromAngles(30, 60, 20));
    Vec3f axis[3];
    QuaternionToAxis(q, axis);
    Matrix4 m = Matrix4FromAngles(30, 60, 20);
    // The axes taken from a quaternion are the columns of the equivalent matrix, in the same
    // order.
    for (int i = 0; i < 3; i++) ExpectNear(axis[i], {m[4 * i], m[4 * i + 1], m[4 * i + 2]});
}

TEST(MathTest, QuaternionProductsAndRotation) {
    ExpectNear(QuaternionRotateVector(Z90, {1, 0, 0}), {0, 1, 0});
    ExpectNear(QuaternionMultiply(Z90, Z90), {0, 0, 1, 0});
    // a * b rotates by b first: x90 leaves the x axis alone, then z90 turns it to y.
    ExpectNear(QuaternionRotateVector(QuaternionMultiply(Z90, X90), {1, 0, 0}), {0, 1, 0});
    // Swapping the operands changes the result: z90 first takes x to y, then x90 takes y to z.
    ExpectNear(QuaternionRotateVector(QuaternionMultiply(X90, Z90), {1, 0, 0}), {0, 0, 1});

    Quaternion q = QuaternionFromAngles(30, 60, 20);
    ExpectNear(QuaternionRotateVector(q, {1, 2, 3}), Matrix4TransformNormal(Matrix4FromQuaternion(q), {1, 2, 3}));

    Quaternion unnormalized{0, 0, 3, 4};
    // The return value is the length before normalising, here sqrt(9 + 16) = 5, and the argument
    // is changed in place.
    EXPECT_NEAR(QuaternionNormalize(unnormalized), 5, 1e-4f);
    ExpectNear(unnormalized, {0, 0, 0.6f, 0.8f});
    Quaternion zero{0, 0, 0, 0};
    // A zero quaternion is reported by a length of 0 and left as it was, so no division by zero
    // turns it into NaN.
    EXPECT_EQ(QuaternionNormalize(zero), 0);
    EXPECT_EQ(zero, (Quaternion{0, 0, 0, 0}));
}

TEST(MathTest, Transforms) {
    Transform t{Z90, {1, 2, 3}, 2};
    // The order is scale, rotate, translate: (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then (1,
    // 4, 3).
    ExpectNear(TransformApplyToPoint(t, {1, 0, 0}), {1, 4, 3});
    Transform inverse = TransformInverse(t);
    EXPECT_FLOAT_EQ(inverse.scale, 0.5f);
    ExpectNear(TransformApplyToPoint(inverse, {1, 4, 3}), {1, 0, 0});

    Transform second{X90, {0, 0, 5}, 3};
    Vec3f p{1, 2, 3};
    // TransformCombine applies its first argument first, the reverse of QuaternionMultiply, where
    // the right operand acts first.
    ExpectNear(TransformApplyToPoint(TransformCombine(t, second), p), TransformApplyToPoint(second, TransformApplyToPoint(t, p)), 1e-4f);
    ExpectNear(TransformApplyToPoint(TransformCombine(t, inverse), p), p, 1e-4f);

    Transform prepended = t;
    TransformPrependRotation(X90, prepended);
    // The added rotation acts after the whole transform and about the origin, so it turns the
    // translation too.
    ExpectNear(TransformApplyToPoint(prepended, p), QuaternionRotateVector(X90, TransformApplyToPoint(t, p)), 1e-4f);

    Transform moved = t;
    // The offset is added as given, without being scaled or rotated by the transform: 1, 2, 3
    // becomes 2, 3, 4.
    TransformAddTranslation({1, 1, 1}, moved);
    ExpectNear(moved.translation, {2, 3, 4});
    // Scaling afterwards enlarges the translation along with the scale factor, and the rotation
    // stays exactly as it was.
    TransformScale(moved, 2);
    ExpectNear(moved.translation, {4, 6, 8});
    EXPECT_FLOAT_EQ(moved.scale, 4);
    EXPECT_EQ(moved.rotation, Z90);
}

TEST(MathTest, TransformAddWeightedTakesTheNearerSign) {
    // The accumulator starts with every field zero, not with an identity rotation, because
    // weighted terms are summed into it. An initial w of 1 would bias the blend.
    Transform acc{{0, 0, 0, 0}, {}, 0};
    // A zero dot product is not negative: the rotation is added as it is.
    TransformAddWeighted(0.5f, {Z90, {2, 0, 0}, 2}, acc);
    ExpectNear(acc.rotation, {0, 0, 0.5f * HALF_SQRT2, 0.5f * HALF_SQRT2});
    // The same rotation written with the other sign is subtracted.
    TransformAddWeighted(0.5f, {{0, 0, -HALF_SQRT2, -HALF_SQRT2}, {0, 4, 0}, 4}, acc);
    ExpectNear(acc.rotation, Z90);
    ExpectNear(acc.translation, {1, 2, 0});
    // Translation and scale are plain weighted sums: 0.5*2 + 0.5*4 = 3. Had the second rotation
    // been added instead of subtracted, the two halves would have cancelled to zero.
    EXPECT_FLOAT_EQ(acc.scale, 3);
}

TEST(MathTest, Vectors) {
    Vec3f v{3, 4, 0};
    EXPECT_NEAR(Vec3Normalize(v), 5, 1e-4f);
    ExpectNear(v, {0.6f, 0.8f, 0});
    Vec3f zero{};
    // As with quaternions, a zero vector returns length 0 and is not modified.
    EXPECT_EQ(Vec3Normalize(zero), 0);
    EXPECT_EQ(zero, Vec3f{});
    EXPECT_EQ(VectorDistance({1, 2, 3}, {4, 6, 3}), 5);

    const float third = 1 / std::sqrt(3.0f);
    // The result is the axis with the smallest component, projected onto the plane across v and
    // normalised. For the diagonal, x minus its projection is (2/3, -1/3, -1/3), whose length is
    // sqrt(6)/3.
    const struct { Vec3f v, perpendicular; } cases[] = {
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 0, 1}, {1, 0, 0}},
        {{third, third, third}, {2 / std::sqrt(6.0f), -1 / std::sqrt(6.0f), -1 / std::sqrt(6.0f)}},  // ties keep x
    };
    for (const auto& c : cases) ExpectNear(VectorPerpendicular(c.v), c.perpendicular);

    ExpectNear(VectorRotateAroundAxis({0, 0, 1}, {1, 0, 0}, 90), {0, 1, 0});
    // A third of a turn about the diagonal cycles the axes, x to y to z. The axis comes first in
    // the argument list and the angle is in degrees.
    ExpectNear(VectorRotateAroundAxis({third, third, third}, {1, 0, 0}, 120), {0, 1, 0});
}

TEST(MathTest, MatrixTransforms) {
    Matrix4 m = Matrix4FromAngles(0, 90, 0);
    m[12] = 10;
    ExpectNear(Matrix4TransformPoint(m, {1, 0, 0}), {10, 1, 0});
    ExpectNear(Matrix4TransformNormal(m, {1, 0, 0}), {0, 1, 0});
    // The fourth component decides whether the translation counts: with 1 the vector moves like a
    // point, with 0 it turns like a direction.
    ExpectNear(Matrix4TransformVector4(m, {1, 0, 0, 1}), Vec4f{10, 1, 0, 1});
    ExpectNear(Matrix4TransformVector4(m, {1, 0, 0, 0}), Vec4f{0, 1, 0, 0});
    // The plane x = 1 turns into y = 1; under a scale of 2 it becomes 2x = 4.
    ExpectNear(Matrix4TransformPlane(m, {1, 0, 0, 1}), Vec4f{0, 1, 0, 1});
    Matrix4 scale = Matrix4Identity();
    Matrix4MultiplyScale(scale, 2, 2, 2);
    // The transformed plane is not normalised. Dividing by the normal's length of 2 gives the
    // plane x = 2.
    ExpectNear(Matrix4TransformPlane(scale, {1, 0, 0, 1}), Vec4f{2, 0, 0, 4});

    // The turn sends (x, y) to (-y, x), so y from 0 to 2 becomes x from -2 to 0, then 8 to 10
    // after the offset. Mins and maxs have to be sorted again, as rotating the two corners alone
    // would mix them.
    Bounds b = Matrix4TransformBounds(m, {0, 0, 0}, {1, 2, 3});
    ExpectNear(b.mins, {8, 0, 0});
    ExpectNear(b.maxs, {10, 1, 3});

    Vec3f axis[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    ExpectNear(Matrix4FromAxisAndOrigin(axis, {10, 0, 0}), m);
}

TEST(MathTest, Projections) {
    // Dividing by the fourth clip component gives the final depth. The view looks down -z, so
    // points in front have a negative z.
    auto depth = [](const Matrix4& m, float z) {
        Vec4f clip = Matrix4TransformVector4(m, {0, 0, z, 1});
        return clip[2] / clip[3];
    };
    Matrix4 perspective = Matrix4PerspectiveFovXY(90, 60, 1, 100);
    EXPECT_NEAR(depth(perspective, -1), 0, EPS);
    EXPECT_NEAR(depth(perspective, -100), 1, EPS);
    // The first two diagonal terms are 1 / tan(half the field of view): tan 45 gives 1 and tan 30
    // gives sqrt(3). Element 11 copies -z into the divisor.
    EXPECT_NEAR(perspective[0], 1, EPS);
    EXPECT_NEAR(perspective[5], std::sqrt(3.0f), EPS);
    EXPECT_EQ(perspective[11], -1);
    EXPECT_EQ(perspective[15], 0);

    Matrix4 ortho = Matrix4Orthographic(-2, 2, -1, 1, 1, 10);
    EXPECT_NEAR(depth(ortho, -1), -1, EPS);
    EXPECT_NEAR(depth(ortho, -10), 1, EPS);
    // The point lies on the right and bottom edges, giving 1 and -1. Its depth is -1 + 2*(5 - 1)/9
    // = -1/9, linear in z.
    ExpectNear(Matrix4TransformPoint(ortho, {2, -1, -5}), {1, -1, -1.0f / 9});
    Matrix4 zeroToOne = Matrix4OrthographicZeroToOne(-2, 2, -1, 1, 1, 10);
    EXPECT_NEAR(depth(zeroToOne, -1), 0, EPS);
    EXPECT_NEAR(depth(zeroToOne, -10), 1, EPS);
}

TEST(MathTest, LookAt) {
    Vec3f origin{1, 2, 3};
    // The second argument is a direction, not a target point. The rows are right, up and minus
    // forward, and the last column holds minus each row's dot product with the origin, for example
    // 2 for right (0, -1, 0).
    Matrix4 view = Matrix4LookAt(origin, {1, 0, 0}, {0, 0, 1});
    ExpectNear(view, Matrix4{0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 2, -3, 1, 1});
    ExpectNear(Matrix4TransformPoint(view, {2, 2, 3}), {0, 0, -1});  // ahead: down the -z axis
    ExpectNear(Matrix4TransformPoint(view, {1, 1, 3}), {1, 0, 0});   // to the right: +x

    // A zero forward vector leaves the rotation part zero.
    Matrix4 degenerate = Matrix4LookAt(origin, {0, 0, 0}, {0, 0, 1});
    // The translation vanishes as well, although the origin is (1, 2, 3), leaving just element 15.
    EXPECT_TRUE(Matrix4Compare(degenerate, (Matrix4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
}

TEST(MathTest, Bounds) {
    // The box starts inside out, so the first point becomes both corners. Starting from zero would
    // wrongly include the origin.
    Vec3f mins{1e9f, 1e9f, 1e9f}, maxs{-1e9f, -1e9f, -1e9f};
    BoundsAddPoint({1, 2, 3}, mins, maxs);
    EXPECT_EQ(mins, (Vec3f{1, 2, 3}));
    EXPECT_EQ(maxs, (Vec3f{1, 2, 3}));
    BoundsAddPoint({-1, 5, 3}, mins, maxs);
    // The first pair is both input and output: (-1, 2, 3)-(1, 5, 3) grows to take in the second
    // box.
    BoundsUnion(mins, maxs, {0, 0, 4}, {0, 0, 6});
    EXPECT_EQ(mins, (Vec3f{-1, 0, 3}));
    EXPECT_EQ(maxs, (Vec3f{1, 5, 6}));

    const struct { Vec3f mins2, maxs2; bool intersect; } cases[] = {
        {{1, 0, 0}, {2, 1, 1}, true},     // shares the face x = 1
        {{0.5f, 0.5f, 0.5f}, {3, 3, 3}, true},
        {{1.01f, 0, 0}, {2, 1, 1}, false},
        {{0, 0, -2}, {1, 1, -0.5f}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(BoundsIntersect({0, 0, 0}, {1, 1, 1}, c.mins2, c.maxs2), c.intersect);

    // This is the largest absolute coordinate, not the width: x reaches from -5 to 3, which gives
    // 5 rather than 8.
    EXPECT_EQ(BoundsMaxExtent({-5, 1, 2}, {3, 4, -1}), 5);
    // The radius is measured from the origin to the farthest corner: 3 in x and 4 in y give 5.
    EXPECT_EQ(BoundsRadius({-3, -1, 0}, {1, 4, 0}), 5);
}

TEST(MathTest, BoundsOnPlaneSide) {
    // Types 0 to 2 name the axis a normal lies along, and 3 marks a slanted one. The sign bits are
    // filled in here, before the plane is used for a side test.
    auto plane = [](Vec3f normal, float distance, uint8_t type) {
        Plane p{normal, distance, type, 0};
        PlaneSetSignbits(p);
        return p;
    };
    const float r = std::sqrt(0.5f);
    // Side 1 is in front, 2 is behind and 3 is both, so the box crosses the plane. With normal
    // (-0.6, 0.8, 0) the foremost corner takes x from mins and y from maxs: for the first such box
    // -0.6*1 + 0.8*-0.5 = -1, so it is behind.
    const struct { Plane plane; Vec3f mins, maxs; int side; } cases[] = {
        {plane({1, 0, 0}, 0, 0), {0, 0, 0}, {1, 1, 1}, 1},   // distance equal to mins: in front
        {plane({1, 0, 0}, 1, 0), {0, 0, 0}, {1, 1, 1}, 2},   // equal to maxs: behind
        {plane({0, 0, 1}, 0.5f, 2), {0, 0, 0}, {1, 1, 1}, 3},
        {plane({r, r, 0}, 0, 3), {0, 0, -1}, {0, 0, 1}, 0},   // a flat box lying in the plane
        {plane({r, r, 0}, 0, 3), {1, 1, 0}, {2, 2, 1}, 1},
        {plane({r, r, 0}, 0, 3), {-2, -2, 0}, {-1, -1, 1}, 2},
        {plane({r, r, 0}, 0, 3), {-1, -1, -1}, {1, 1, 1}, 3},
        {plane({-0.6f, 0.8f, 0}, 0, 3), {1, -1, 0}, {2, -0.5f, 0}, 2},
        {plane({-0.6f, 0.8f, 0}, 0, 3), {-2, 0.5f, 0}, {-1, 1, 0}, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const auto& c = cases[i];
        EXPECT_EQ(BoundsOnPlaneSide(c.mins, c.maxs, c.plane), c.side) << "case " << i;
    }
}

TEST(MathTest, Planes) {
    const struct { Vec3f normal; uint8_t signbits; } signs[] = {
        {{1, 2, 3}, 0}, {{-1, 2, -3}, 5}, {{0, -1, 0}, 2}, {{-1, -1, -1}, 7},
    };
    for (const auto& s : signs) {
        // Starting at 0xff shows that old bits are cleared. Negative x, y and z set 1, 2 and 4, so
        // (-1, 2, -3) gives 5, and a zero component counts as not negative.
        Plane p{s.normal, 0, 3, 0xff};
        PlaneSetSignbits(p);
        EXPECT_EQ(p.signbits, s.signbits);
    }

    Plane p;
    // The winding sets the direction: these points run clockwise when seen from the side the
    // normal faces.
    ASSERT_TRUE(PlaneFromPoints(p, {0, 0, 5}, {0, 1, 5}, {1, 0, 5}));
    ExpectNear(p.normal, {0, 0, 1});
    EXPECT_NEAR(p.distance, 5, EPS);
    Plane collinear{{9, 9, 9}, 42, 3, 0};
    EXPECT_FALSE(PlaneFromPoints(collinear, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
    EXPECT_EQ(collinear.normal, Vec3f{});
    // On failure the normal is zeroed but the distance keeps its old value, so callers must check
    // the result before using the plane.
    EXPECT_EQ(collinear.distance, 42);

    Vec4f raw{0, 3, 4, 10};
    EXPECT_NEAR(PlaneNormalize(raw), 5, 1e-4f);
    // The distance is divided by the normal's length too, 10 / 5 = 2, which keeps the plane in the
    // same place.
    ExpectNear(raw, Vec4f{0, 0.6f, 0.8f, 2});
    Vec4f flat{0, 0, 0, 7};
    EXPECT_EQ(PlaneNormalize(flat), 0);
    EXPECT_EQ(flat, (Vec4f{0, 0, 0, 7}));

    ExpectNear(PlaneRayIntersection({0, 0, 10}, {0, 0, -1}, Plane{{0, 0, 1}, 2}), {0, 0, 2});
}

TEST(MathTest, PlanesIntersectionPoint) {
    Vec3f point{9, 9, 9};
    // Normals are normalised but distances are used as given.
    ASSERT_TRUE(PlanesIntersectionPoint(Plane{{2, 0, 0}, 1}, Plane{{0, 1, 0}, 2}, Plane{{0, 0, 1}, 3}, point));
    // Solving 2x = 1 would give x = 0.5; the expected 1 shows that the first distance is not
    // divided by its normal's length.
    ExpectNear(point, {1, 2, 3});

    point = {9, 9, 9};
    EXPECT_FALSE(PlanesIntersectionPoint(Plane{{1, 0, 0}, 1}, Plane{{1, 0, 0}, 2}, Plane{{0, 0, 1}, 3}, point));
    // Two parallel planes share no single point, so the call fails and overwrites the output with
    // zero instead of leaving the 9s.
    EXPECT_EQ(point, Vec3f{});
    EXPECT_FALSE(PlanesIntersectionPoint(Plane{{1, 0, 0}, 1}, Plane{{0, 1, 0}, 2}, Plane{{0, 0, 0}, 3}, point));
}

TEST(MathTest, ClampToSignedByte) {
    // Out-of-range values stop at the limits. Plain narrowing would wrap 200 to -56.
    const struct { int in, out; } cases[] = {{200, 127}, {-200, -128}, {127, 127}, {-128, -128}, {5, 5}};
    for (const auto& c : cases) EXPECT_EQ(ClampToSignedByte(c.in), c.out);
}

} // namespace
