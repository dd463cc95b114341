// Poses from animations: two frames sampled and interpolated (RE_BuildSkeleton), two poses blended
// (RE_BlendSkeleton), a model's bones matched to an animation's (RE_CheckSkeleton), and the skinning
// bones and vertexes of a skeletal model in an entity's pose.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/model/tr_md5_text.h"
#include "renderer/assets/model/tr_model.h"

namespace {

// An empty sum for TransformAddWeighted: rotation and scale start at 0 so that nothing but the
// weighted inputs ends up in the result.
Transform ZeroTransform() {
    Transform t;
    t.rotation = {0, 0, 0, 0};
    t.scale = 0;
    return t;
}

float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Quaternion Slerp(Quaternion from, Quaternion to, float frac) {
    // The ends are returned exactly, and a fraction outside 0 to 1 holds the nearer end instead of
    // turning past it.
    if (frac <= 0.0f) return from;
    if (frac >= 1.0f) return to;
    if (from == to) return from;
    float cosom = Dot(from, to);
    // The shorter arc: the end's sign follows the dot product.
    if (cosom < 0.0f) {
        cosom = -cosom;
        to = {-to.x, -to.y, -to.z, -to.w};
    }
    // Plain linear weights serve when the rotations nearly coincide: the sine of the angle would
    // be close to 0 there and the division below would break down.
    float scale0 = 1.0f - frac, scale1 = frac;
    if (cosom < 0.999999f) {
        float omega = std::acos(cosom), sinom = std::sin(omega);
        // For a dot product of 0.5 the angle is 60 degrees; halfway, both weights are sin 30 / sin
        // 60, about 0.577, which keeps the result at unit length.
        scale0 = std::sin((1.0f - frac) * omega) / sinom;
        scale1 = std::sin(frac * omega) / sinom;
    }
    return {scale0 * from.x + scale1 * to.x, scale0 * from.y + scale1 * to.y, scale0 * from.z + scale1 * to.z,
            scale0 * from.w + scale1 * to.w};
}

bool BuildMD5(refSkeleton_t* skel, const md5Animation_t* anim, int startFrame, int endFrame, float frac, bool clearOrigin) {
    // Refused before anything is written, so skel is unchanged on failure. The channel limit
    // protects skel->bones, which the loop fills by channel number.
    if (!anim->frames || !anim->poses || anim->numFrames <= 0 || anim->numChannels > MAX_BONES) return false;
    // MD5 frames are clamped, not wrapped, so a caller that wants a loop has to wrap them itself.
    startFrame = std::clamp(startFrame, 0, anim->numFrames - 1);
    endFrame = std::clamp(endFrame, 0, anim->numFrames - 1);
    const md5Frame_t& start = anim->frames[startFrame];
    const md5Frame_t& end = anim->frames[endFrame];
    Vec3f bounds[2] = {start.bounds[0], start.bounds[1]};
    BoundsUnion(bounds[0], bounds[1], end.bounds[0], end.bounds[1]);
    // The poses lie in one array, frame after frame, with numChannels entries each: with 50
    // channels, frame 2 starts at entry 100.
    const Transform* from = anim->poses + size_t(startFrame) * size_t(anim->numChannels);
    const Transform* to = anim->poses + size_t(endFrame) * size_t(anim->numChannels);
    float a = 1.0f - frac;
    for (int i = 0; i < anim->numChannels; i++) {
        const md5Channel_t& channel = anim->channels[i];
        Transform t;
        t.translation = from[i].translation * a + to[i].translation * frac;
        t.rotation = Slerp(from[i].rotation, to[i].rotation, frac);
        t.scale = 1;
        // A channel without a parent is a root. Clearing it takes out the animation's own
        // movement, and the box is shifted back by the same translation so that it still surrounds
        // the pose.
        if (clearOrigin && channel.parentIndex < 0) {
            bounds[0] = bounds[0] - t.translation;
            bounds[1] = bounds[1] - t.translation;
            t.translation = {};
            t.rotation = {};
        }
        skel->bones[i].parentIndex = int16_t(channel.parentIndex);
        R_SetBoneTransform(skel->bones[i].t, t);
    }
    // The bounds are stored after the loop because clearing the origin may still move them there.
    R_SetVec3(skel->bounds[0], bounds[0]);
    R_SetVec3(skel->bounds[1], bounds[1]);
    // The bones are relative to their parents at this point; R_SetupSkinningBones uses a pose only
    // once its type is SK_ABSOLUTE.
    skel->type = SK_RELATIVE;
    skel->numBones = uint16_t(anim->numChannels);
    return true;
}

// With 10 frames, frame 12 becomes 2 in a looping animation and 9 in one that stops at its end.
int FrameIndex(int frame, int count, bool loops) {
    if (!loops) return std::clamp(frame, 0, count - 1);
    int wrapped = frame % count;
    return wrapped < 0 ? wrapped + count : wrapped;
}

bool BuildIQM(refSkeleton_t* skel, const IQAnim_t* anim, int startFrame, int endFrame, float frac) {
    if (!anim->poses || anim->numFrames <= 0 || anim->numJoints > MAX_BONES) return false;
    // The lowest flag bit marks a looping animation, and it governs both frames alike.
    bool loops = anim->flags & 1;
    startFrame = FrameIndex(startFrame, anim->numFrames, loops);
    endFrame = FrameIndex(endFrame, anim->numFrames, loops);
    // Bounds are optional in an animation. Without them the skeleton keeps those it came with, so
    // the caller's values matter.
    if (anim->bounds) {
        // Each frame has six floats, mins then maxs, so frame 3 starts at float 18.
        const float* b0 = anim->bounds + 6 * startFrame;
        const float* b1 = anim->bounds + 6 * endFrame;
        Vec3f mins{b0[0], b0[1], b0[2]}, maxs{b0[3], b0[4], b0[5]};
        BoundsUnion(mins, maxs, {b1[0], b1[1], b1[2]}, {b1[3], b1[4], b1[5]});
        R_SetVec3(skel->bounds[0], mins);
        R_SetVec3(skel->bounds[1], maxs);
    }
    const Transform* start = anim->poses + size_t(startFrame) * size_t(anim->numJoints);
    const Transform* end = anim->poses + size_t(endFrame) * size_t(anim->numJoints);
    for (int i = 0; i < anim->numJoints; i++) {
        Transform t = ZeroTransform();
        TransformAddWeighted(1.0f - frac, start[i], t);
        TransformAddWeighted(frac, end[i], t);
        // A weighted sum of two unit rotations is shorter than 1: two at a dot product of 0, mixed
        // half and half, give about 0.707. Bones need a pure rotation, so the length is restored.
        QuaternionNormalize(t.rotation);
        R_SetBoneTransform(skel->bones[i].t, t);
        skel->bones[i].parentIndex = int16_t(anim->jointParents[i]);
    }
    skel->type = SK_RELATIVE;
    skel->numBones = uint16_t(anim->numJoints);
    return true;
}

bool CheckIQM(refSkeleton_t* skel, const model_t* model, const skelAnimation_t* anim) {
    const IQModel_t* iqm = model->iqm;
    if (iqm->num_joints <= 0) {
        Log::Warn("R_IQMCheckSkeleton: '%s' has no bones", model->name);
        return false;
    }
    if (iqm->num_joints > MAX_BONES) {
        Log::Warn("RE_CheckSkeleton: '%s' has more than %i bones (%i)", model->name, MAX_BONES, iqm->num_joints);
        return false;
    }
    if (anim->type != AT_IQM || !anim->iqm) {
        Log::Warn("R_IQMCheckSkeleton: bad animation");
        return false;
    }
    const IQAnim_t* data = anim->iqm;
    // Sharing the very same name block shows that the animation belongs to this model's joints, so
    // the names need no comparison and the parents are copied at once.
    if (data->jointNames == iqm->jointNames) {
        for (int i = 0; i < iqm->num_joints; i++) skel->bones[i].parentIndex = int16_t(iqm->jointParents[i]);
        return true;
    }
    // Checked before the names, because the walk below steps through both lists by the model's
    // count.
    if (data->numJoints != iqm->num_joints) {
        Log::Warn("R_IQMCheckSkeleton: model '%s' has different number of bones than animation '%s': %d != %d",
                  model->name, anim->name, iqm->num_joints, data->numJoints);
        return false;
    }
    // The names are packed back to back, each ended by a zero byte, so they can only be reached in
    // order.
    const char* a = iqm->jointNames;
    const char* b = data->jointNames;
    for (int i = 0; i < iqm->num_joints; i++) {
        // Matching goes by position as well as by name: the same joints in another order fail. A
        // mismatch returns without a warning, and the parents of the joints before it have already
        // been written.
        if (std::strcmp(a, b)) return false;
        skel->bones[i].parentIndex = int16_t(iqm->jointParents[i]);
        // Steps over the name and its zero byte to the start of the next one.
        a += std::strlen(a) + 1;
        b += std::strlen(b) + 1;
    }
    return true;
}

bool CheckMD5(refSkeleton_t* skel, const model_t* model, const skelAnimation_t* anim) {
    const md5Model_t* md5 = model->md5;
    if (md5->numBones <= 0) {
        Log::Warn("RE_CheckSkeleton: '%s' has no bones", model->name);
        return false;
    }
    if (md5->numBones > MAX_BONES) {
        Log::Warn("RE_CheckSkeleton: '%s' has more than %i bones (%i)", model->name, MAX_BONES, md5->numBones);
        return false;
    }
    if (anim->type != AT_MD5 || !anim->md5) return false;
    const md5Animation_t* data = anim->md5;
    // Equal counts let one index run over the model's bones and the animation's channels below.
    if (data->numChannels != md5->numBones) {
        Log::Warn("RE_CheckSkeleton: model '%s' has different number of bones than animation '%s': %d != %d",
                  model->name, anim->name, md5->numBones, data->numChannels);
        return false;
    }
    for (int i = 0; i < md5->numBones; i++) {
        // Bone and channel must agree at the same index, since poses are applied by number. On a
        // mismatch the earlier parents stay written, so the skeleton is of use only after a true
        // result.
        if (Br_stricmp(md5->bones[i].name, data->channels[i].name)) return false;
        skel->bones[i].parentIndex = int16_t(md5->bones[i].parentIndex);
    }
    return true;
}

} // namespace

int RE_BuildSkeleton(refSkeleton_t* skel, int handle, int startFrame, int endFrame, float frac, bool clearOrigin) {
    const skelAnimation_t* anim = R_GetAnimationByHandle(handle);
    if (!skel) return false;
    // clearOrigin is not passed on here: an IQM animation keeps its root movement whatever the
    // caller asks for.
    if (anim->type == AT_IQM && anim->iqm) return BuildIQM(skel, anim->iqm, startFrame, endFrame, frac);
    if (anim->type == AT_MD5 && anim->md5) return BuildMD5(skel, anim->md5, startFrame, endFrame, frac, clearOrigin);
    return false;
}

int RE_BlendSkeleton(refSkeleton_t* skel, const refSkeleton_t* blend, float frac) {
    if (!skel || !blend) return false;
    // With equal counts, the one limit check below covers both skeletons.
    if (skel->numBones != blend->numBones) {
        Log::Warn("RE_BlendSkeleton: different number of bones %d != %d", skel->numBones, blend->numBones);
        return false;
    }
    // Bone counts come from the cgame.
    if (skel->numBones > MAX_BONES) {
        Log::Warn("RE_BlendSkeleton: %d bones is more than %d", skel->numBones, MAX_BONES);
        return false;
    }
    for (int i = 0; i < skel->numBones; i++) {
        Transform t = ZeroTransform();
        // The result overwrites skel while blend stays as it is. A frac of 0.25 keeps three
        // quarters of skel's pose, and the parents and the type remain skel's own.
        TransformAddWeighted(1.0f - frac, R_BoneTransform(skel->bones[i].t), t);
        TransformAddWeighted(frac, R_BoneTransform(blend->bones[i].t), t);
        QuaternionNormalize(t.rotation);
        R_SetBoneTransform(skel->bones[i].t, t);
    }
    Vec3f mins = R_Vec3(skel->bounds[0]), maxs = R_Vec3(skel->bounds[1]);
    // The box takes in both poses in full, whatever the fraction, so it can be larger than the
    // blended pose needs but does not shrink with the weights.
    BoundsUnion(mins, maxs, R_Vec3(blend->bounds[0]), R_Vec3(blend->bounds[1]));
    R_SetVec3(skel->bounds[0], mins);
    R_SetVec3(skel->bounds[1], maxs);
    return true;
}

// On success just the parent indexes have been filled in; the transforms, type and bone count are
// left to RE_BuildSkeleton.
int RE_CheckSkeleton(refSkeleton_t* skel, int modelHandle, int animHandle) {
    const model_t* model = R_GetModelByHandle(modelHandle);
    const skelAnimation_t* anim = R_GetAnimationByHandle(animHandle);
    if (!skel) return false;
    if (model->type == MOD_IQM && model->iqm) return CheckIQM(skel, model, anim);
    if (model->type == MOD_MD5 && model->md5) return CheckMD5(skel, model, anim);
    Log::Warn("RE_CheckSkeleton: '%s' is not a skeletal model", model->name);
    return false;
}

// Writes one transform for each output slot up to count or MAX_BONES, also for bones that have no
// pose, so a vertex may refer to any slot in that range.
void R_SetupSkinningBones(Transform* out, int count, const Transform* bindJoints, float internalScale,
                          const trSkeleton_t* skeleton, bool skipTangents, const int* remap) {
    const float s = skeleton ? skeleton->scale : 1.0f;
    // Only the bones the cgame sent are read.
    const int sent = skeleton ? std::min<int>(skeleton->numBones, MAX_BONES) : 0;
    for (int i = 0; i < count && i < MAX_BONES; i++) {
        // With a remap, slot i serves bone remap[i]: a remap of 7, 2 puts bone 7 in slot 0 and
        // bone 2 in slot 1. Joint and pose are both read by the bone's number, not the slot's.
        const int bone = remap ? remap[i] : i;
        if (skeleton && skeleton->type == SK_ABSOLUTE && bone >= 0 && bone < sent) {
            // The inverse bind joint takes a vertex from the model's bind pose into the bone's
            // space, and the pose then takes it out to where the bone is now. A bone still in its
            // bind pose therefore moves nothing.
            out[i] = TransformCombine(TransformInverse(bindJoints[bone]), skeleton->bones[bone].t);
            // Scaling the finished transform applies the entity's and the model's scale to the
            // vertexes without a separate step in the skinning loops.
            out[i].scale *= s * internalScale;
        } else if (skipTangents && bone >= 0) {
            out[i] = bindJoints[bone];
            out[i].scale *= internalScale;
        } else {
            // A bone with no absolute pose gets no movement, just the size, so its vertexes stay
            // in the bind pose.
            out[i] = Transform{};
            out[i].scale = s * internalScale;
        }
    }
}

// Fills out[0] to out[numVerts - 1], so the caller must provide that many entries.
void R_SkinMD5Surface(const md5Surface_t& surface, const trSkeleton_t* skeleton, bool skipTangents, skinnedVertex_t* out) {
    const md5Model_t* model = surface.model;
    Transform bindJoints[MAX_BONES], bones[MAX_BONES];
    const int numBones = std::min(model->numBones, MAX_BONES);
    // The joints sit inside the bone records, so they are gathered into the plain array that
    // R_SetupSkinningBones reads.
    for (int i = 0; i < numBones; i++) bindJoints[i] = model->bones[i].joint;
    R_SetupSkinningBones(bones, numBones, bindJoints, model->internalScale, skeleton, skipTangents);
    for (int i = 0; i < surface.numVerts; i++) {
        const md5Vertex_t& v = surface.verts[i];
        skinnedVertex_t& posed = out[i];
        // The loop below adds to these fields, so they must start at zero; a vertex without
        // weights stays there.
        posed = {};
        // Bone indexes were checked against the bone count at load.
        for (uint32_t k = 0; k < v.numWeights && k < 4; k++) {
            const Transform& bone = bones[v.boneIndexes[k]];
            const float w = v.boneWeights[k];
            // Each bone moves the same bind position and the results are averaged by weight: at
            // weights 0.75 and 0.25 the vertex lands a quarter of the way from the first bone's
            // result to the second's.
            posed.position = posed.position + w * TransformApplyToPoint(bone, v.position);
            if (!skipTangents) {
                // Directions are only rotated. The bone's translation and scale would bend or
                // stretch them.
                posed.tangent = posed.tangent + w * QuaternionRotateVector(bone.rotation, v.tangent);
                posed.binormal = posed.binormal + w * QuaternionRotateVector(bone.rotation, v.binormal);
                posed.normal = posed.normal + w * QuaternionRotateVector(bone.rotation, v.normal);
            }
        }
        // Averaging directions that differ shortens them, so they are brought back to unit length.
        // With skipTangents they are left at zero and the caller must not read them.
        if (!skipTangents) {
            Vec3Normalize(posed.tangent);
            Vec3Normalize(posed.binormal);
            Vec3Normalize(posed.normal);
        }
    }
}

void R_SkinIQMSurface(const IQSurface_t& surface, const trSkeleton_t* skeleton, bool skipTangents, skinnedVertex_t* out) {
    const IQModel_t* model = surface.data;
    const float k = model->internalScale;
    const float s = skeleton ? skeleton->scale : 1.0f;
    const int joints = std::min(model->num_joints, MAX_BONES);
    Transform bones[MAX_BONES];
    if (joints > 0) R_SetupSkinningBones(bones, joints, model->joints, k, skeleton, skipTangents);
    // Skinning needs joints as well as both blend arrays; if one is absent, the vertexes take the
    // unskinned path and the bones array is not read.
    const bool skinned = joints > 0 && model->blendIndexes && model->blendWeights;
    auto vec3 = [](const float* a, int v) { return Vec3f{a[3 * v], a[3 * v + 1], a[3 * v + 2]}; };
    for (int i = 0; i < surface.num_vertexes; i++) {
        // The source arrays span the whole model, while out starts at 0 for this surface: with
        // first_vertex 100, out[2] is made from vertex 102.
        const int v = surface.first_vertex + i;
        const Vec3f position = vec3(model->positions, v), normal = vec3(model->normals, v);
        const Vec3f tangent = vec3(model->tangents, v), bitangent = vec3(model->bitangents, v);
        skinnedVertex_t& posed = out[i];
        if (!skinned) {
            // No bone carries the scale here, so it is multiplied in directly. The directions are
            // copied even with skipTangents, as they cost no work.
            posed = {position * (k * s), tangent, bitangent, normal};
            continue;
        }
        posed = {};
        for (int slot = 0; slot < 4; slot++) {
            const uint8_t weightByte = model->blendWeights[4 * v + slot];
            // An unused slot has weight 0 and is skipped before its blend index is looked at.
            if (!weightByte) continue;
            // Blend indexes were checked against the joint count at load.
            const Transform& bone = bones[model->blendIndexes[4 * v + slot]];
            // The weights are bytes, 255 standing for 1: a byte of 51 gives 0.2, and four bytes
            // that add up to 255 give a full average.
            const float w = weightByte * (1.0f / 255.0f);
            posed.position = posed.position + w * TransformApplyToPoint(bone, position);
            if (!skipTangents) {
                posed.normal = posed.normal + w * QuaternionRotateVector(bone.rotation, normal);
                posed.tangent = posed.tangent + w * QuaternionRotateVector(bone.rotation, tangent);
                posed.binormal = posed.binormal + w * QuaternionRotateVector(bone.rotation, bitangent);
            }
        }
        // As for MD5, the sums of rotated directions are made unit length again; a skipped set
        // stays zero.
        if (!skipTangents) {
            Vec3Normalize(posed.normal);
            Vec3Normalize(posed.tangent);
            Vec3Normalize(posed.binormal);
        }
    }
}
