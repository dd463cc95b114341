// Shared by the renderer's own files: per-triangle tangent space and the packed tangent frame
// (4 x int16 quaternion, w < 0 for a mirrored frame, w never 0) every vertex carries.
#pragma once

#include <cstdint>

#include "framework/Math.h"

// Scales v by the fast inverse square root of its squared length; v must not be zero.
void R_FastNormalize(Vec3f& v);
// Tangent and binormal of a triangle from its positions and texture coordinates (mirrored texture
// space flipped to match the unmirrored one); zero results stay zero.
void R_CalcTriangleTangents(Vec3f& tangent, Vec3f& binormal, Vec3f p0, Vec3f p1, Vec3f p2, const float st0[2],
                            const float st1[2], const float st2[2]);
// (p2 - p0) x (p1 - p0), normalised unless zero.
Vec3f R_CalcTriangleNormal(Vec3f p0, Vec3f p1, Vec3f p2);
// Orthonormalises the frame and packs it; a zero normal is rebuilt from tangent x binormal.
void R_PackTangentFrame(Vec3f tangent, Vec3f binormal, Vec3f normal, int16_t out[4]);
// Decodes a packed frame into its quaternion (components / 32767, clamped at -1).
Quaternion R_UnpackTangentFrame(const int16_t packed[4]);
