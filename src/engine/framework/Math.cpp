/*
 * Computes geometry on plain values: results are returned or written to the caller's objects, and
 * no state is kept between calls. Angles become axes in AnglesToVectors, axes become matrix
 * columns, and QuaternionFromMatrix turns such a matrix into a quaternion; PitchYaw leads back
 * from a direction to angles. The Matrix4Multiply helpers work on the right, so the new step acts
 * on a point before what the matrix already holds. RSqrtFast needs a positive argument, so its
 * callers first test for a zero length. Quaternions used for rotating must have unit length.
 */
#include "framework/Math.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Unit vector, or zeros for a zero vector.
Vec3f FastNormalized(Vec3f v) {
    float lengthSq = DotProduct(v, v);
    if (lengthSq == 0) return {};
    return v * RSqrtFast(lengthSq);
}

Vec3f Column(const Matrix4& m, int column) {
    return {m[4 * column], m[4 * column + 1], m[4 * column + 2]};
}

Vec3f Translation(const Matrix4& m) {
    return Column(m, 3);
}

// Moves atan2's range of -180 to 180 up to 0 to 360 by adding a turn to negative angles: -90
// becomes 270.
float PositiveDegrees(float radians) {
    float degrees = RadiansToDegrees(radians);
    return degrees < 0 ? degrees + 360 : degrees;
}

// Pitch and yaw of a direction; false when it points straight up or down (roll is then 0 too).
bool PitchYaw(Vec3f d, float& pitch, float& yaw) {
    if (d.y != 0 && d.x == 0) {
        yaw = d.y > 0 ? 90 : 270;
    } else if (d.x == 0) {
        // Positive pitch points down, so straight up is -90, and straight down is -270, the same
        // angle as 90. A zero vector also ends here and reads as straight down.
        pitch = d.z > 0 ? -90 : -270;
        yaw = 0;
        return false;
    } else {
        yaw = PositiveDegrees(std::atan2(d.y, d.x));
    }
    // The result lies between -360 and 0. For d = (1, 0, -1) atan2 gives -45, which becomes 315
    // and then -315, equal to 45 degrees downward.
    pitch = -PositiveDegrees(std::atan2(d.z, std::sqrt(d.x * d.x + d.y * d.y)));
    return true;
}

// Expects orthonormal columns. Each branch derives one component from the diagonal and divides by
// it to get the others, choosing one that is not near zero.
Quaternion QuaternionFromMatrix(const Matrix4& m) {
    float t = m[0] + m[5] + m[10];
    if (t > 0) {
        // For a rotation matrix t + 1 equals 4w², so s is 1 / (4w) and (t + 1) * s is w itself.
        float s = 0.5f / std::sqrt(t + 1);
        return {(m[6] - m[9]) * s, (m[8] - m[2]) * s, (m[1] - m[4]) * s, (t + 1) * s};
    }
    // Strict comparisons: ties fall to the later cases.
    if (m[0] > m[5] && m[0] > m[10]) {
        // Here r is 4x², and x is the largest of the three vector components; the two cases below
        // do the same for y and z.
        float r = 1 + m[0] - m[5] - m[10];
        float s = 0.5f / std::sqrt(r);
        return {r * s, (m[1] + m[4]) * s, (m[2] + m[8]) * s, (m[6] - m[9]) * s};
    }
    if (m[5] > m[10]) {
        float r = 1 + m[5] - m[0] - m[10];
        float s = 0.5f / std::sqrt(r);
        return {(m[1] + m[4]) * s, r * s, (m[6] + m[9]) * s, (m[8] - m[2]) * s};
    }
    // A half turn about z has the diagonal -1, -1, 1: t is -1, r is 4, s is 0.25, and the result
    // is (0, 0, 1, 0).
    float r = 1 + m[10] - m[0] - m[5];
    float s = 0.5f / std::sqrt(r);
    return {(m[2] + m[8]) * s, (m[6] + m[9]) * s, r * s, (m[1] - m[4]) * s};
}

} // namespace

float RSqrtFast(float x) {
    float y = std::bit_cast<float>(0x5f3759dfu - (std::bit_cast<uint32_t>(x) >> 1));
    // A Newton step, which leaves y alone once x * y * y is 1. With x = 4 and y = 0.49 the factor
    // is 1.0198 and y becomes about 0.4997, close to the exact 0.5.
    y = y * (1.5f - 0.5f * x * y * y);
    y = y * (1.5f - 0.5f * x * y * y);
    return y;
}

Matrix4 Matrix4Identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void Matrix4Copy(const Matrix4& in, Matrix4& out) {
    out = in;
}

bool Matrix4Compare(const Matrix4& a, const Matrix4& b) {
    return a == b;
}

// Each output column is a applied to the same column of b. The sum is built in a separate matrix,
// since writing into an operand would spoil elements still to be read; this lets
// Matrix4MultiplyInPlace assign the result to a.
Matrix4 Matrix4Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 out{};
    for (int column = 0; column < 4; column++) {
        for (int row = 0; row < 4; row++) {
            float sum = 0;
            for (int k = 0; k < 4; k++) sum += a[4 * k + row] * b[4 * column + k];
            out[4 * column + row] = sum;
        }
    }
    return out;
}

void Matrix4MultiplyInPlace(Matrix4& a, const Matrix4& b) {
    a = Matrix4Multiply(a, b);
}

// Computes m * scale by scaling the first three columns; the translation column stays, because the
// scale acts before it.
void Matrix4MultiplyScale(Matrix4& m, float x, float y, float z) {
    for (int row = 0; row < 4; row++) {
        m[row] *= x;
        m[4 + row] *= y;
        m[8 + row] *= z;
    }
}

// Computes m * translation: the offset is first carried through the matrix's own axes. If m scales
// x by 2, an x of 3 adds 6 to m[12]. The fourth row takes part too, so projections work as well.
void Matrix4MultiplyTranslation(Matrix4& m, float x, float y, float z) {
    for (int row = 0; row < 4; row++) m[12 + row] += x * m[row] + y * m[4 + row] + z * m[8 + row];
}

void Matrix4MultiplyZRotation(Matrix4& m, float degrees) {
    float s = std::sin(DegreesToRadians(degrees));
    float c = std::cos(DegreesToRadians(degrees));
    for (int row = 0; row < 4; row++) {
        // Both old values are saved because the second assignment still needs column 0 after the
        // first has overwritten it.
        float column0 = m[row];
        float column1 = m[4 + row];
        m[row] = c * column0 + s * column1;
        m[4 + row] = -s * column0 + c * column1;
    }
}

// Expands along the first row, whose elements are m[0], m[3] and m[6] in column-major order.
float Matrix3Determinant(const std::array<float, 9>& m) {
    return m[0] * (m[4] * m[8] - m[7] * m[5])
         - m[3] * (m[1] * m[8] - m[7] * m[2])
         + m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// Walks the elements in storage order, so the nine that are kept form a column-major matrix, as
// Matrix3Determinant expects.
std::array<float, 9> Matrix4Minor(const Matrix4& m, int column, int row) {
    std::array<float, 9> out{};
    int i = 0;
    for (int c = 0; c < 4; c++) {
        if (c == column) continue;
        for (int r = 0; r < 4; r++) {
            if (r == row) continue;
            out[i++] = m[4 * c + r];
        }
    }
    return out;
}

// Inverts a general matrix through cofactors. The determinant is expanded down column 0, and the
// result is collected in out because each cofactor reads the original elements.
void Matrix4Inverse(Matrix4& m) {
    float det = 0;
    for (int row = 0; row < 4; row++) {
        float sign = row % 2 ? -1.0f : 1.0f;
        det += sign * m[row] * Matrix3Determinant(Matrix4Minor(m, 0, row));
    }
    // The element at (row, column) of the inverse is the cofactor at (column, row) over det.
    Matrix4 out{};
    for (int column = 0; column < 4; column++) {
        for (int row = 0; row < 4; row++) {
            float sign = (row + column) % 2 ? -1.0f : 1.0f;
            out[4 * column + row] = sign * Matrix3Determinant(Matrix4Minor(m, row, column)) / det;
        }
    }
    m = out;
}

// Transposes the 3x3 part, which inverts it only while the columns are orthonormal; a matrix with
// scale needs Matrix4Inverse.
Matrix4 Matrix4AffineInverse(const Matrix4& m) {
    Matrix4 out{};
    for (int column = 0; column < 3; column++) {
        for (int row = 0; row < 3; row++) out[4 * column + row] = m[4 * row + column];
    }
    Vec3f t = Translation(m);
    // The new translation is the old one negated and rotated back, which takes a dot product with
    // each original column.
    for (int row = 0; row < 3; row++) out[12 + row] = -DotProduct(Column(m, row), t);
    out[15] = 1;
    return out;
}

Matrix4 Matrix4FromAxisAndOrigin(const Vec3f axis[3], Vec3f origin) {
    Matrix4 m{};
    for (int column = 0; column < 3; column++) {
        for (int row = 0; row < 3; row++) m[4 * column + row] = axis[column][row];
    }
    for (int row = 0; row < 3; row++) m[12 + row] = origin[row];
    m[15] = 1;
    return m;
}

// Positive pitch lowers forward: at pitch 90 it is (0, 0, -1). Roll turns about forward and so
// leaves it unchanged.
void AnglesToVectors(Vec3f angles, Vec3f* forward, Vec3f* right, Vec3f* up) {
    float sp = std::sin(DegreesToRadians(angles.x)), cp = std::cos(DegreesToRadians(angles.x));
    float sy = std::sin(DegreesToRadians(angles.y)), cy = std::cos(DegreesToRadians(angles.y));
    float sr = std::sin(DegreesToRadians(angles.z)), cr = std::cos(DegreesToRadians(angles.z));
    if (forward) *forward = {cp * cy, cp * sy, -sp};
    if (right) *right = -Vec3f{sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp};
    if (up) *up = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
}

Matrix4 Matrix4FromAngles(float pitch, float yaw, float roll) {
    Vec3f axis[3];
    Vec3f right;
    AnglesToVectors({pitch, yaw, roll}, &axis[0], &right, &axis[2]);
    // AnglesToVectors gives right, but column 1 of the axis frame is left.
    axis[1] = -right;
    return Matrix4FromAxisAndOrigin(axis, {});
}

Matrix4 Matrix4FromQuaternion(Quaternion q) {
    Matrix4 m{};
    m[0] = 1 - 2 * q.y * q.y - 2 * q.z * q.z;
    m[1] = 2 * q.x * q.y + 2 * q.w * q.z;
    m[2] = 2 * q.x * q.z - 2 * q.w * q.y;
    m[4] = 2 * q.x * q.y - 2 * q.w * q.z;
    m[5] = 1 - 2 * q.x * q.x - 2 * q.z * q.z;
    m[6] = 2 * q.y * q.z + 2 * q.w * q.x;
    m[8] = 2 * q.x * q.z + 2 * q.w * q.y;
    m[9] = 2 * q.y * q.z - 2 * q.w * q.x;
    m[10] = 1 - 2 * q.x * q.x - 2 * q.y * q.y;
    m[15] = 1;
    return m;
}

Vec3f Matrix4ToAngles(const Vec3f axis[3]) {
    Vec3f angles;
    if (!PitchYaw(axis[0], angles.x, angles.y)) return angles;
    // Left.z is sin(roll) * cos(pitch) and up.z is cos(roll) * cos(pitch), so atan2 cancels the
    // common positive factor.
    angles.z = PositiveDegrees(std::atan2(axis[1].z, axis[2].z));
    return angles;
}

// Builds a view matrix whose rows are side, up and back, so the viewer looks along -z. The last
// column moves origin to zero. Up need not be perpendicular to forward, since upward is
// recomputed, but it must not be parallel to it or side vanishes.
Matrix4 Matrix4LookAt(Vec3f origin, Vec3f forward, Vec3f up) {
    Vec3f side = FastNormalized(CrossProduct(forward, up));
    Vec3f upward = FastNormalized(CrossProduct(side, forward));
    Vec3f back = -FastNormalized(forward);
    Matrix4 m{};
    for (int i = 0; i < 3; i++) {
        m[4 * i] = side[i];
        m[4 * i + 1] = upward[i];
        m[4 * i + 2] = back[i];
    }
    m[12] = -DotProduct(side, origin);
    m[13] = -DotProduct(upward, origin);
    m[14] = -DotProduct(back, origin);
    m[15] = 1;
    return m;
}

// Maps z = -near to depth -1 and z = -far to 1. Opposite limits must differ, because their
// differences are divisors.
Matrix4 Matrix4Orthographic(float left, float right, float bottom, float top, float near, float far) {
    Matrix4 m{};
    m[0] = 2 / (right - left);
    m[5] = 2 / (top - bottom);
    m[10] = -2 / (far - near);
    m[12] = (right + left) / (left - right);
    m[13] = (top + bottom) / (bottom - top);
    m[14] = (far + near) / (near - far);
    m[15] = 1;
    return m;
}

Matrix4 Matrix4OrthographicZeroToOne(float left, float right, float bottom, float top, float near, float far) {
    Matrix4 m = Matrix4Orthographic(left, right, bottom, top, near, far);
    // Only the depth terms change: z = -near now gives (near - near) / (near - far) = 0, and z =
    // -far gives 1.
    m[10] = 1 / (near - far);
    m[14] = near / (near - far);
    return m;
}

Matrix4 Matrix4PerspectiveFovXY(float fovX, float fovY, float near, float far) {
    Matrix4 m{};
    m[0] = 1 / std::tan(DegreesToRadians(fovX * 0.5f));
    m[5] = 1 / std::tan(DegreesToRadians(fovY * 0.5f));
    m[10] = far / (near - far);
    // Puts -z into w, so the later division by w shrinks distant points. At z = -far both clip z
    // and w equal far, giving depth 1.
    m[11] = -1;
    m[14] = near * far / (near - far);
    return m;
}

Vec4f Matrix4TransformVector4(const Matrix4& m, const Vec4f& v) {
    Vec4f out{};
    for (int row = 0; row < 4; row++) {
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    }
    return out;
}

// Leaves out the translation, as suits a direction, but keeps the matrix's scale, so the result
// may not have unit length.
Vec3f Matrix4TransformNormal(const Matrix4& m, Vec3f d) {
    return Column(m, 0) * d.x + Column(m, 1) * d.y + Column(m, 2) * d.z;
}

Vec3f Matrix4TransformPoint(const Matrix4& m, Vec3f point) {
    return Matrix4TransformNormal(m, point) + Translation(m);
}

// Expects a unit input normal and a matrix of rotation, uniform scale and translation; the squared
// length of the new normal then supplies the squared scale. For x = 5, scale 2 and translation 3
// the result is 2x = 5 * 4 + 6 = 26, so x = 13. The output normal keeps the scale.
Vec4f Matrix4TransformPlane(const Matrix4& m, const Vec4f& plane) {
    Vec3f normal = Matrix4TransformNormal(m, {plane[0], plane[1], plane[2]});
    float distance = plane[3] * DotProduct(normal, normal) + DotProduct(normal, Translation(m));
    return {normal.x, normal.y, normal.z, distance};
}

// Finds the enclosing box without transforming eight corners: for each output axis, every input
// axis adds its smaller product to mins and its larger to maxs. Taking min and max is needed
// because a negative element swaps the two ends.
Bounds Matrix4TransformBounds(const Matrix4& m, Vec3f mins, Vec3f maxs) {
    Bounds out{Translation(m), Translation(m)};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float a = m[4 * j + i] * mins[j];
            float b = m[4 * j + i] * maxs[j];
            out.mins[i] += std::min(a, b);
            out.maxs[i] += std::max(a, b);
        }
    }
    return out;
}

Quaternion QuaternionMultiply(Quaternion a, Quaternion b) {
    return {
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}

float QuaternionNormalize(Quaternion& q) {
    float lengthSq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (lengthSq == 0) return 0;
    float inverse = RSqrtFast(lengthSq);
    q = {q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse};
    // The squared length times the reciprocal length is the length, which avoids a separate square
    // root.
    return lengthSq * inverse;
}

// Equals q * v * conjugate(q) for a unit quaternion, written with two cross products instead of
// two full quaternion products.
Vec3f QuaternionRotateVector(Quaternion q, Vec3f v) {
    Vec3f u{q.x, q.y, q.z};
    Vec3f t = 2.0f * CrossProduct(u, v);
    return v + q.w * t + CrossProduct(u, t);
}

void QuaternionToAxis(Quaternion q, Vec3f axis[3]) {
    Matrix4 m = Matrix4FromQuaternion(q);
    for (int i = 0; i < 3; i++) axis[i] = Column(m, i);
}

Quaternion QuaternionFromAngles(float pitch, float yaw, float roll) {
    return QuaternionFromMatrix(Matrix4FromAngles(pitch, yaw, roll));
}

// Applies q after t, so the translation is turned along with the rotation; the scale is
// unaffected.
void TransformPrependRotation(Quaternion q, Transform& t) {
    t.translation = QuaternionRotateVector(q, t.translation);
    t.rotation = QuaternionMultiply(q, t.rotation);
}

// Solves p' = rotation(p) * scale + translation for p. The conjugate is the inverse rotation only
// for a unit quaternion, and the scale must not be zero.
Transform TransformInverse(const Transform& t) {
    Transform out;
    out.rotation = {-t.rotation.x, -t.rotation.y, -t.rotation.z, t.rotation.w};
    out.scale = 1 / t.scale;
    out.translation = QuaternionRotateVector(out.rotation, t.translation * -out.scale);
    return out;
}

Transform TransformCombine(const Transform& first, const Transform& second) {
    Transform out;
    out.rotation = QuaternionMultiply(second.rotation, first.rotation);
    out.translation = TransformApplyToPoint(second, first.translation);
    out.scale = first.scale * second.scale;
    return out;
}

Vec3f TransformApplyToPoint(const Transform& t, Vec3f point) {
    return QuaternionRotateVector(t.rotation, point) * t.scale + t.translation;
}

// Adds one term of a blend. A default Transform already holds w = 1 and scale = 1, which count as
// part of the sum. The summed rotation is not normalized here, so it needs QuaternionNormalize
// before it can rotate vectors.
void TransformAddWeighted(float weight, const Transform& t, Transform& accumulator) {
    const Quaternion& q = t.rotation;
    Quaternion& a = accumulator.rotation;
    // Take the rotation's nearer sign so that blending goes the short way round.
    float w = q.x * a.x + q.y * a.y + q.z * a.z + q.w * a.w < 0 ? -weight : weight;
    // Only the rotation takes the flipped weight, since q and -q are the same rotation;
    // translation and scale have no such twin.
    a = {a.x + w * q.x, a.y + w * q.y, a.z + w * q.z, a.w + w * q.w};
    accumulator.translation = accumulator.translation + t.translation * weight;
    accumulator.scale += weight * t.scale;
}

void TransformAddTranslation(Vec3f v, Transform& t) {
    t.translation = t.translation + v;
}

// Scales the output of t, so the translation grows too.
void TransformScale(Transform& t, float factor) {
    t.translation = t.translation * factor;
    t.scale *= factor;
}

float Vec3Normalize(Vec3f& v) {
    float lengthSq = DotProduct(v, v);
    if (lengthSq == 0) return 0;
    float inverse = RSqrtFast(lengthSq);
    v = v * inverse;
    return lengthSq * inverse;
}

float VectorDistance(Vec3f a, Vec3f b) {
    Vec3f d = b - a;
    return std::sqrt(DotProduct(d, d));
}

// Takes the coordinate axis least aligned with the input and removes its part along the input.
// That axis cannot be parallel to a unit vector, so something remains to normalize. For (0.6, 0,
// 0.8) the y axis is chosen and returned, up to rounding.
Vec3f VectorPerpendicular(Vec3f unit) {
    float smallest = 1;
    int index = 0;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(unit[i]) < smallest) {
            smallest = std::fabs(unit[i]);
            index = i;
        }
    }
    Vec3f axis;
    axis[index] = 1;
    return FastNormalized(axis - unit * DotProduct(unit, axis));
}

// Rodrigues' formula: the part of point along the axis is kept and the rest turns around it. The
// axis must have unit length.
Vec3f VectorRotateAroundAxis(Vec3f axis, Vec3f point, float degrees) {
    float s = std::sin(DegreesToRadians(degrees));
    float c = std::cos(DegreesToRadians(degrees));
    return point * c + CrossProduct(axis, point) * s + axis * (DotProduct(axis, point) * (1 - c));
}

Vec3f VectorToAngles(Vec3f direction) {
    Vec3f angles;
    PitchYaw(direction, angles.x, angles.y);
    return angles;
}

// The two tests are independent, so one point can set both limits, as happens when a box starts
// with mins above maxs.
void BoundsAddPoint(Vec3f point, Vec3f& mins, Vec3f& maxs) {
    for (int i = 0; i < 3; i++) {
        if (point[i] < mins[i]) mins[i] = point[i];
        if (point[i] > maxs[i]) maxs[i] = point[i];
    }
}

void BoundsUnion(Vec3f& mins, Vec3f& maxs, Vec3f otherMins, Vec3f otherMaxs) {
    for (int i = 0; i < 3; i++) {
        mins[i] = std::min(mins[i], otherMins[i]);
        maxs[i] = std::max(maxs[i], otherMaxs[i]);
    }
}

bool BoundsIntersect(Vec3f mins1, Vec3f maxs1, Vec3f mins2, Vec3f maxs2) {
    for (int i = 0; i < 3; i++) {
        if (maxs1[i] < mins2[i] || mins1[i] > maxs2[i]) return false;
    }
    return true;
}

// Measures from the origin, not across the box: the result is half the edge of the smallest
// origin-centred cube that holds it.
float BoundsMaxExtent(Vec3f mins, Vec3f maxs) {
    float extent = 0;
    for (int i = 0; i < 3; i++) extent = std::max({extent, std::fabs(mins[i]), std::fabs(maxs[i])});
    return extent;
}

// Radius of the origin-centred sphere around the box. Mins (-3, 0, 0) and maxs (1, 4, 0) give the
// corner (3, 4, 0) and radius 5.
float BoundsRadius(Vec3f mins, Vec3f maxs) {
    Vec3f corner;
    for (int i = 0; i < 3; i++) corner[i] = std::max(std::fabs(mins[i]), std::fabs(maxs[i]));
    return std::sqrt(DotProduct(corner, corner));
}

int BoundsOnPlaneSide(Vec3f mins, Vec3f maxs, const Plane& plane) {
    // For an axial plane the distance is a coordinate on that axis, so it is compared with the box
    // directly.
    if (plane.type < 3) {
        if (plane.distance <= mins[plane.type]) return 1;
        if (plane.distance >= maxs[plane.type]) return 2;
        return 3;
    }
    float far = 0, near = 0;
    for (int i = 0; i < 3; i++) {
        // Picks the corners farthest along and against the normal. This relies on signbits
        // matching the normal, so call PlaneSetSignbits after changing it.
        bool negative = plane.signbits & (1 << i);
        far += plane.normal[i] * (negative ? mins[i] : maxs[i]);
        near += plane.normal[i] * (negative ? maxs[i] : mins[i]);
    }
    return (far > plane.distance ? 1 : 0) + (near < plane.distance ? 2 : 0);
}

// An axis pointing the negative way gets 3, because the axial shortcut in BoundsOnPlaneSide
// assumes a positive one. The comparisons are exact, so a nearly axial normal is also general.
uint8_t PlaneTypeForNormal(const Vec3f& n) {
    if (n.x == 1) return 0;
    if (n.y == 1) return 1;
    if (n.z == 1) return 2;
    if (n.x == 0 && n.y == 0 && n.z == 0) return 4;
    return 3;
}

uint8_t SignbitsForNormal(const Vec3f& n) {
    uint8_t bits = 0;
    for (int i = 0; i < 3; i++) {
        if (n[i] < 0) bits |= static_cast<uint8_t>(1 << i);
    }
    return bits;
}

void PlaneSetSignbits(Plane& plane) { plane.signbits = SignbitsForNormal(plane.normal); }

// The normal faces the side from which a, b, c run clockwise: (0,0,0), (0,1,0), (1,0,0) give +z.
// It is overwritten even on failure, while type and signbits keep their old values and must be set
// separately.
bool PlaneFromPoints(Plane& plane, Vec3f a, Vec3f b, Vec3f c) {
    plane.normal = CrossProduct(c - a, b - a);
    float lengthSq = DotProduct(plane.normal, plane.normal);
    if (lengthSq == 0) return false;
    plane.normal = plane.normal * RSqrtFast(lengthSq);
    if (DotProduct(plane.normal, plane.normal) == 0) return false;
    plane.distance = DotProduct(plane.normal, a);
    return true;
}

float PlaneNormalize(Vec4f& plane) {
    float lengthSq = plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2];
    if (lengthSq == 0) return 0;
    float inverse = RSqrtFast(lengthSq);
    // The distance is scaled with the normal so that the plane stays in place: (0, 0, 2, 10)
    // becomes (0, 0, 1, 5) and 2 is returned.
    for (float& f : plane) f *= inverse;
    return lengthSq * inverse;
}

Vec3f PlaneRayIntersection(Vec3f origin, Vec3f direction, const Plane& plane) {
    float t = (plane.distance - DotProduct(plane.normal, origin)) / DotProduct(plane.normal, direction);
    return origin + FastNormalized(direction) * t;
}

// Solves the three plane equations by Cramer's rule. The determinant n1 · (n2 × n3) is zero when
// the normals lie in one plane, as with two parallel planes. For x = 1, y = 2 and z = 3 it is 1
// and the point is (1, 2, 3).
bool PlanesIntersectionPoint(const Plane& p1, const Plane& p2, const Plane& p3, Vec3f& point) {
    point = {};
    Vec3f n1 = FastNormalized(p1.normal);
    Vec3f n2 = FastNormalized(p2.normal);
    if (DotProduct(p3.normal, p3.normal) == 0) return false;
    Vec3f n3 = FastNormalized(p3.normal);
    Vec3f n23 = CrossProduct(n2, n3);
    float det = DotProduct(n1, n23);
    if (det == 0) return false;
    Vec3f sum = n23 * p1.distance + CrossProduct(n3, n1) * p2.distance + CrossProduct(n1, n2) * p3.distance;
    point = {sum.x / det, sum.y / det, sum.z / det};
    return true;
}

int ClampToSignedByte(int value) {
    return std::clamp(value, -128, 127);
}
