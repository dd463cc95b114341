// Shared by the renderer's own files: its copy of a scene entity in its own vector types, which
// RE_AddRefEntityToScene fills from the shared record, and the conversions its entry points use.
#pragma once

#include <cstdint>

#include "common/CGameSceneRecords.h"
#include "framework/Math.h"

using qhandle_t = int;

struct trBone_t {
    int16_t parentIndex;   // -1 for a root
    Transform t;
};

struct trSkeleton_t {
    int type;
    uint16_t numBones;     // bones past it are not read
    Vec3f bounds[2];
    float scale;
    trBone_t bones[MAX_BONES];
};

struct trEntity_t {
    int reType;
    int renderfx;
    qhandle_t hModel;
    Vec3f lightingOrigin;
    Vec3f axis[3];   // forward, left, up
    bool nonNormalizedAxes;
    Vec3f origin;
    int frame;
    Vec3f oldorigin;
    int oldframe;
    float backlerp;
    int skinNum;
    qhandle_t customSkin;
    qhandle_t customShader;
    uint8_t shaderRGBA[4];
    float shaderTexCoord[2];
    float shaderTime;
    float radius;
    float rotation;
    int altShaderIndex;
    trSkeleton_t skeleton;
};

inline Vec3f R_Vec3(const float v[3]) { return {v[0], v[1], v[2]}; }
inline void R_SetVec3(float out[3], Vec3f v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

inline Transform R_BoneTransform(const transform_t& t) {
    return {{t.rot[0], t.rot[1], t.rot[2], t.rot[3]}, {t.trans[0], t.trans[1], t.trans[2]}, t.scale};
}
inline void R_SetBoneTransform(transform_t& out, const Transform& t) {
    out.rot[0] = t.rotation.x;
    out.rot[1] = t.rotation.y;
    out.rot[2] = t.rotation.z;
    out.rot[3] = t.rotation.w;
    R_SetVec3(out.trans, t.translation);
    out.scale = t.scale;
}
