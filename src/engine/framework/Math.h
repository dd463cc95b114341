// Single-precision geometry: vectors and Euler angles, column-major 4x4 matrices, quaternions,
// rigid transforms with uniform scale, boxes and planes. Angles are degrees (pitch, yaw, roll).
// The axis frame is forward, left, up; rotation matrices hold it as columns 0, 1 and 2.
#pragma once

#include <array>
#include <cstdint>

struct Vec3f {
    float x = 0, y = 0, z = 0;

    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vec3f&) const = default;
};

inline Vec3f operator+(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3f operator-(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3f operator-(Vec3f a) { return {-a.x, -a.y, -a.z}; }
inline Vec3f operator*(Vec3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3f operator*(float s, Vec3f a) { return a * s; }
inline float DotProduct(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f CrossProduct(Vec3f a, Vec3f b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A four-component vector, or a plane written as normal and distance.
using Vec4f = std::array<float, 4>;

// Element m[4 * column + row]; the translation is m[12], m[13], m[14].
using Matrix4 = std::array<float, 16>;

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    bool operator==(const Quaternion&) const = default;
};

// Applied to p: rotation(p) * scale + translation.
struct Transform {
    Quaternion rotation;
    Vec3f translation;
    float scale = 1;
};

struct Bounds {
    Vec3f mins, maxs;
};

// type 0, 1, 2: the normal is the x, y or z axis; any other value: a general plane.
// signbits: bit i set when normal component i is negative.
struct Plane {
    Vec3f normal;
    float distance = 0;
    uint8_t type = 3;
    uint8_t signbits = 0;
};

constexpr double DEG2RAD = 0.017453292519943295;
constexpr double INV_PI = 0.3183098861837907;
inline float DegreesToRadians(float degrees) { return static_cast<float>(degrees * DEG2RAD); }
inline float RadiansToDegrees(float radians) { return static_cast<float>(radians * 180.0 * INV_PI); }

// Reciprocal square root with the fixed seed and two refinement steps; x must be > 0.
float RSqrtFast(float x);

// Matrices.
Matrix4 Matrix4Identity();
void Matrix4Copy(const Matrix4& in, Matrix4& out);
bool Matrix4Compare(const Matrix4& a, const Matrix4& b); // exact equality of all elements
Matrix4 Matrix4Multiply(const Matrix4& a, const Matrix4& b); // a * b
void Matrix4MultiplyInPlace(Matrix4& a, const Matrix4& b);   // a := a * b
void Matrix4MultiplyScale(Matrix4& m, float x, float y, float z);
void Matrix4MultiplyTranslation(Matrix4& m, float x, float y, float z);
void Matrix4MultiplyZRotation(Matrix4& m, float degrees);
float Matrix3Determinant(const std::array<float, 9>& m); // column-major 3x3
// The 3x3 matrix left after removing one column and one row.
std::array<float, 9> Matrix4Minor(const Matrix4& m, int column, int row);
void Matrix4Inverse(Matrix4& m); // a singular matrix yields non-finite elements
Matrix4 Matrix4AffineInverse(const Matrix4& m); // for rotation plus translation only
Matrix4 Matrix4FromAxisAndOrigin(const Vec3f axis[3], Vec3f origin);
Matrix4 Matrix4FromAngles(float pitch, float yaw, float roll);
Matrix4 Matrix4FromQuaternion(Quaternion q);
Vec3f Matrix4ToAngles(const Vec3f axis[3]);
Matrix4 Matrix4LookAt(Vec3f origin, Vec3f forward, Vec3f up);
Matrix4 Matrix4Orthographic(float left, float right, float bottom, float top, float near, float far);
Matrix4 Matrix4OrthographicZeroToOne(float left, float right, float bottom, float top, float near, float far);
// Depth 0 at near, 1 at far.
Matrix4 Matrix4PerspectiveFovXY(float fovX, float fovY, float near, float far);
Vec4f Matrix4TransformVector4(const Matrix4& m, const Vec4f& v);
Vec3f Matrix4TransformPoint(const Matrix4& m, Vec3f point);
Vec3f Matrix4TransformNormal(const Matrix4& m, Vec3f direction);
Vec4f Matrix4TransformPlane(const Matrix4& m, const Vec4f& plane);
Bounds Matrix4TransformBounds(const Matrix4& m, Vec3f mins, Vec3f maxs);

// Quaternions.
Quaternion QuaternionMultiply(Quaternion a, Quaternion b); // a * b: rotate by b, then by a
float QuaternionNormalize(Quaternion& q); // returns the old length; a zero quaternion stays
Vec3f QuaternionRotateVector(Quaternion q, Vec3f v);
void QuaternionToAxis(Quaternion q, Vec3f axis[3]);
Quaternion QuaternionFromAngles(float pitch, float yaw, float roll);

// Transforms.
void TransformPrependRotation(Quaternion q, Transform& t);
Transform TransformInverse(const Transform& t);
Transform TransformCombine(const Transform& first, const Transform& second); // first, then second
Vec3f TransformApplyToPoint(const Transform& t, Vec3f point);
void TransformAddWeighted(float weight, const Transform& t, Transform& accumulator);
void TransformAddTranslation(Vec3f v, Transform& t);
void TransformScale(Transform& t, float factor);

// Vectors and angles.
float Vec3Normalize(Vec3f& v); // returns the old length; a zero vector stays
float VectorDistance(Vec3f a, Vec3f b);
Vec3f VectorPerpendicular(Vec3f unit);
Vec3f VectorRotateAroundAxis(Vec3f unitAxis, Vec3f point, float degrees);
// Any output may be null.
void AnglesToVectors(Vec3f angles, Vec3f* forward, Vec3f* right, Vec3f* up);
Vec3f VectorToAngles(Vec3f direction);

// Boxes.
void BoundsAddPoint(Vec3f point, Vec3f& mins, Vec3f& maxs);
void BoundsUnion(Vec3f& mins, Vec3f& maxs, Vec3f otherMins, Vec3f otherMaxs);
bool BoundsIntersect(Vec3f mins1, Vec3f maxs1, Vec3f mins2, Vec3f maxs2); // touching boxes intersect
float BoundsMaxExtent(Vec3f mins, Vec3f maxs);
float BoundsRadius(Vec3f mins, Vec3f maxs);
// Bit 1: some of the box is in front; bit 2: some is behind.
int BoundsOnPlaneSide(Vec3f mins, Vec3f maxs, const Plane& plane);

// Planes.
// 0, 1, 2 for a normal along +x, +y, +z; 4 for a zero normal; 3 otherwise.
uint8_t PlaneTypeForNormal(const Vec3f& normal);
// Bit i set when component i of the normal is negative.
uint8_t SignbitsForNormal(const Vec3f& normal);
void PlaneSetSignbits(Plane& plane);
// False for collinear points; the distance is set only on success.
bool PlaneFromPoints(Plane& plane, Vec3f a, Vec3f b, Vec3f c);
float PlaneNormalize(Vec4f& plane); // returns the old normal length
Vec3f PlaneRayIntersection(Vec3f origin, Vec3f direction, const Plane& plane);
// False (and the origin) when the planes do not meet in one point.
bool PlanesIntersectionPoint(const Plane& p1, const Plane& p2, const Plane& p3, Vec3f& point);

int ClampToSignedByte(int value);
