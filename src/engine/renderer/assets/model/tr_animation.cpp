// The animation registry: MD5 animation texts read with every count and component range checked,
// IQM animations handed over by their model, lookup by handle and listAnimations.
#include <bit>
#include <cstring>
#include <string>

#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/model/tr_md5_text.h"
#include "renderer/assets/model/tr_model.h"

namespace {

// Keeps animations in a table whose indexes are the handles given out. R_InitAnimations must run
// first: it puts a bad entry in slot 0, so handle 0 doubles as the failure answer.
// RE_RegisterAnimation claims an entry before it reads the file, and ReadMD5Animation then parses
// header, hierarchy and frames in file order and decodes the poses. IQM data arrive through
// RE_RegisterAnimationIQM, which may fill an entry claimed earlier. The frame count and rate
// queries go through R_GetAnimationByHandle, which returns an entry for any handle.
constexpr int MAX_ANIMATION_NAME = 64;
constexpr int MD5_ANIM_VERSION = 10;
constexpr uint8_t MD5_COMPONENT_BITS = 0x3F;  // tx ty tz qx qy qz

// Only the slots below numAnimations are valid, and each entry's index equals its slot.
skelAnimation_t* animations[MAX_ANIMATIONFILES];
int numAnimations;
// Answers handle lookups while the table is still empty, so callers need no null check.
skelAnimation_t unregisteredAnimation{};

// Null when the table is full. Nothing here gives a single entry back, so a name that fails to
// load keeps its slot.
skelAnimation_t* AllocAnimation() {
    if (numAnimations >= MAX_ANIMATIONFILES) return nullptr;
    auto* anim = R_ModelHunkArray<skelAnimation_t>(1);
    anim->index = numAnimations;
    animations[numAnimations++] = anim;
    return anim;
}

bool ValidName(const char* name, const char* emptyMessage) {
    if (!name || !name[0]) {
        Log::Warn("%s", emptyMessage);
        return false;
    }
    // The longest accepted name has 63 characters, which leaves room for the terminator in 64.
    if (std::strlen(name) >= MAX_ANIMATION_NAME) {
        Log::Warn("Animation name exceeds MAX_QPATH");
        return false;
    }
    return true;
}

// The registered entry of a name (case-insensitive), or null.
skelAnimation_t* FindAnimation(const char* name) {
    // Starts at 1, so the default entry is never found by its name.
    for (int i = 1; i < numAnimations; i++) {
        if (!Br_stricmp(animations[i]->name, name)) return animations[i];
    }
    return nullptr;
}

// A channel's position and orientation in one frame: the base pose with the flagged components replaced.
void DecodeChannel(const md5Channel_t& channel, const md5Frame_t& frame, Transform& out) {
    Vec3f position = channel.basePosition;
    Quaternion rotation = channel.baseQuat;
    // Only flagged components are stored, packed in bit order, so c moves on only when one is
    // taken. With bits 0x9 and offset 6, position.x comes from values[6] and rotation.x from
    // values[7]; the rest keep the base pose.
    int c = channel.componentsOffset;
    const float* values = frame.components;
    if (channel.componentsBits & 0x1) position.x = values[c++];
    if (channel.componentsBits & 0x2) position.y = values[c++];
    if (channel.componentsBits & 0x4) position.z = values[c++];
    if (channel.componentsBits & 0x8) rotation.x = values[c++];
    if (channel.componentsBits & 0x10) rotation.y = values[c++];
    if (channel.componentsBits & 0x20) rotation.z = values[c++];
    // w is not stored, so it is derived after x, y and z are final. If these exceed unit length w
    // is 0, and the normalisation brings the quaternion back to length 1.
    rotation.w = Md5QuaternionW(rotation.x, rotation.y, rotation.z);
    QuaternionNormalize(rotation);
    out.rotation = rotation;
    out.translation = position;
    out.scale = 1;
}

bool ReadHierarchy(Md5Text& in, md5Animation_t* anim, const char* name) {
    if (!in.Expect("hierarchy") || !in.Expect("{")) return false;
    for (int i = 0; i < anim->numChannels; i++) {
        md5Channel_t& channel = anim->channels[i];
        Br_strncpyz(channel.name, in.Next(), sizeof(channel.name));
        channel.parentIndex = in.Int();
        int bits = in.Int();
        channel.componentsOffset = in.Int();
        // A parent must come before its child, which rules out cycles; -1 is accepted for a
        // channel without a parent.
        if (channel.parentIndex < -1 || channel.parentIndex >= i) {
            Log::Warn("RE_RegisterAnimation: '%s' has channel '%s' with bad parent index %i while numBones is %i", name,
                      channel.name, channel.parentIndex, anim->numChannels);
            return false;
        }
        // Unknown bits are dropped before counting, so the count matches what DecodeChannel will
        // read.
        channel.componentsBits = uint8_t(bits & MD5_COMPONENT_BITS);
        // The flagged components of every frame are read from this offset on.
        int count = std::popcount(unsigned(channel.componentsBits));
        // Added in 64 bits, since an offset near the int limit would overflow. With all six bits
        // set and offset 6, at least 12 animated components are needed. DecodeChannel relies on
        // this check and makes none of its own.
        if (channel.componentsOffset < 0 || static_cast<long long>(channel.componentsOffset) + count > anim->numAnimatedComponents) {
            Log::Warn("RE_RegisterAnimation: '%s' has channel '%s' with components %i..%i beyond the %i animated ones", name,
                      channel.name, channel.componentsOffset, channel.componentsOffset + count, anim->numAnimatedComponents);
            return false;
        }
    }
    return in.Expect("}");
}

// The sections are taken in the order bounds, baseframe, frames. False on the first mismatch, with
// anim only partly filled.
bool ReadFrames(Md5Text& in, md5Animation_t* anim, const char* name) {
    if (!in.Expect("bounds") || !in.Expect("{")) return false;
    for (int i = 0; i < anim->numFrames; i++) {
        float mins[3], maxs[3];
        if (!in.Vector(mins, 3) || !in.Vector(maxs, 3)) return false;
        anim->frames[i].bounds[0] = {mins[0], mins[1], mins[2]};
        anim->frames[i].bounds[1] = {maxs[0], maxs[1], maxs[2]};
    }
    if (!in.Expect("}") || !in.Expect("baseframe") || !in.Expect("{")) return false;
    for (int i = 0; i < anim->numChannels; i++) {
        md5Channel_t& channel = anim->channels[i];
        float p[3], q[3];
        if (!in.Vector(p, 3) || !in.Vector(q, 3)) return false;
        channel.basePosition = {p[0], p[1], p[2]};
        channel.baseQuat = {q[0], q[1], q[2], Md5QuaternionW(q[0], q[1], q[2])};
    }
    if (!in.Expect("}")) return false;
    for (int i = 0; i < anim->numFrames; i++) {
        const char* keyword = in.Next();
        // A missing frame, such as at the end of the text, fails here without a keyword warning;
        // RE_RegisterAnimation still reports that the file could not be loaded.
        if (Br_stricmp(keyword, "frame")) return false;
        const char* number = in.Next();
        // Frames must be numbered 0, 1, 2 and so on, because the loop index decides where each is
        // stored.
        if (std::strtol(number, nullptr, 10) != i) {
            Log::Warn("RE_RegisterAnimation: expected '%i' found '%s' in model '%s'", i, number, name);
            return false;
        }
        if (!in.Expect("{")) return false;
        float* components = R_ModelHunkArray<float>(anim->numAnimatedComponents);
        for (int c = 0; c < anim->numAnimatedComponents; c++) components[c] = in.Float();
        anim->frames[i].components = components;
        if (!in.Expect("}")) return false;
    }
    // Poses are decoded once, so building a skeleton only interpolates.
    anim->poses = R_ModelHunkArray<Transform>(int64_t(anim->numFrames) * anim->numChannels);
    // Poses lie frame after frame: with 30 channels, channel 5 of frame 2 is at 2 * 30 + 5 = 65.
    // The base pose and the frame's components must both have been read by now.
    for (int f = 0; f < anim->numFrames; f++) {
        for (int i = 0; i < anim->numChannels; i++) DecodeChannel(anim->channels[i], anim->frames[f], anim->poses[f * anim->numChannels + i]);
    }
    return true;
}

// Returns null when the text is refused. name is used for messages only.
md5Animation_t* ReadMD5Animation(const std::string& text, const char* name) {
    COM_BeginParseSession();
    Md5Text in(text.c_str(), name, "RE_RegisterAnimation");
    // Skips the leading keyword, which the caller has already matched.
    in.Next();
    int version = in.Int();
    if (version != MD5_ANIM_VERSION) {
        Log::Warn("RE_RegisterAnimation: '%s' has wrong version (%i should be %i)", name, version, MD5_ANIM_VERSION);
        return nullptr;
    }
    // Skips two tokens, the format's command line keyword and its value, without checking them.
    in.Next();
    in.Next();
    if (!in.Expect("numFrames")) return nullptr;
    int numFrames = in.Int();
    // Zero frames get their own message; a negative count is caught further down.
    if (numFrames == 0) {
        Log::Warn("model '%s' has animation with no frames", name);
        return nullptr;
    }
    if (!in.Expect("numJoints")) return nullptr;
    int numChannels = in.Int();
    if (!in.Expect("frameRate")) return nullptr;
    int frameRate = in.Int();
    if (!in.Expect("numAnimatedComponents")) return nullptr;
    int numComponents = in.Int();
    // A pose holds at most 256 bones.
    if (numChannels < 0 || numChannels > MAX_BONES) {
        Log::Warn("RE_RegisterAnimation: '%s' has more than %i joints (%i)", name, MAX_BONES, numChannels);
        return nullptr;
    }
    // A text of 1600 bytes can pass with at most 1600 / 16 + 1 = 101 frames. The product is formed
    // in 64 bits and checked as well, because each frame gets its own component array.
    if (numFrames < 0 || !in.Plausible(numFrames, 16) || !in.Plausible(numComponents, 2) ||
        !in.Plausible(static_cast<long long>(numFrames) * numComponents, 2)) {
        Log::Warn("RE_RegisterAnimation: '%s' has bad counts (%i frames, %i components)", name, numFrames, numComponents);
        return nullptr;
    }
    auto* anim = R_ModelHunkArray<md5Animation_t>(1);
    anim->numFrames = numFrames;
    anim->numChannels = numChannels;
    anim->frameRate = frameRate;
    anim->numAnimatedComponents = numComponents;
    anim->frames = R_ModelHunkArray<md5Frame_t>(numFrames);
    anim->channels = R_ModelHunkArray<md5Channel_t>(numChannels);
    // The hierarchy comes first, as it sets the bits and offsets that decoding the frames depends
    // on.
    if (!ReadHierarchy(in, anim, name) || !ReadFrames(in, anim, name)) return nullptr;
    return anim;
}

} // namespace

void R_InitAnimations() {
    // Only the count is reset; old pointers above it are out of reach, because every lookup is
    // bounded by it.
    numAnimations = 0;
    skelAnimation_t* anim = AllocAnimation();
    Br_strncpyz(anim->name, "<default animation>", sizeof(anim->name));
    anim->type = AT_BAD;
}

// Never returns null. A bad handle yields the default entry, whose type makes the queries below
// answer 0.
skelAnimation_t* R_GetAnimationByHandle(int handle) {
    if (handle < 0 || handle >= numAnimations) {
        Log::Warn("R_GetAnimationByHandle: index=%d out of range", handle);
        return numAnimations > 0 ? animations[0] : &unregisteredAnimation;
    }
    return animations[handle];
}

int RE_RegisterAnimation(const char* name) {
    if (!ValidName(name, "Empty name passed to RE_RegisterAnimation")) return 0;
    // A name that failed before answers 0 without the file being read again.
    if (skelAnimation_t* found = FindAnimation(name)) return found->type != AT_BAD ? found->index : 0;
    skelAnimation_t* anim = AllocAnimation();
    if (!anim) {
        Log::Warn("RE_RegisterAnimation: R_AllocAnimation() failed for '%s'", name);
        return 0;
    }
    Br_strncpyz(anim->name, name, sizeof(anim->name));
    // Bad until a loader succeeds, so an early return below leaves an entry that remembers the
    // failure.
    anim->type = AT_BAD;
    R_SyncRenderThread();
    // IQM animations exist only once their model registered them.
    std::string lower = name;
    Br_strlwr(lower.data());
    // The entry stays behind as a placeholder that RE_RegisterAnimationIQM can fill later; the
    // test runs on a lower-case copy, so the case of the name does not matter.
    if (lower.find(".iqm:") != std::string::npos) return 0;

    std::error_code err;
    std::string text = FS::PakPath::ReadFile(name, err);
    if (err) return 0;
    if (text.compare(0, 10, "MD5Version") != 0) {
        Log::Warn("RE_RegisterAnimation: unknown fileid for '%s'", name);
    } else if (md5Animation_t* md5 = ReadMD5Animation(text, name)) {
        anim->type = AT_MD5;
        anim->md5 = md5;
        return anim->index;
    }
    Log::Warn("couldn't load '%s'", name);
    return anim->index;
}

// Stores the pointer without copying, so data must live as long as the entry.
int RE_RegisterAnimationIQM(const char* name, IQAnim_t* data) {
    if (!ValidName(name, "Empty name passed to RE_RegisterAnimationIQM")) return 0;
    if (skelAnimation_t* found = FindAnimation(name)) {
        // A name asked for before its model loaded holds a bad entry: the model's animation fills it.
        if (found->type == AT_BAD) {
            found->type = AT_IQM;
            found->iqm = data;
        }
        // An entry that already holds a usable animation keeps it, and the new data are ignored.
        return found->index;
    }
    skelAnimation_t* anim = AllocAnimation();
    if (!anim) {
        Log::Warn("RE_RegisterAnimationIQM: R_AllocAnimation() failed for '%s'", name);
        return 0;
    }
    Br_strncpyz(anim->name, name, sizeof(anim->name));
    anim->type = AT_IQM;
    anim->iqm = data;
    return anim->index;
}

// The pointer is tested along with the type, so an entry without data counts as 0 frames.
int RE_AnimNumFrames(int handle) {
    const skelAnimation_t* anim = R_GetAnimationByHandle(handle);
    if (anim->type == AT_MD5 && anim->md5) return anim->md5->numFrames;
    if (anim->type == AT_IQM && anim->iqm) return anim->iqm->numFrames;
    return 0;
}

int RE_AnimFrameRate(int handle) {
    const skelAnimation_t* anim = R_GetAnimationByHandle(handle);
    if (anim->type == AT_MD5 && anim->md5) return anim->md5->frameRate;
    if (anim->type == AT_IQM && anim->iqm) return anim->iqm->framerate;
    return 0;
}

// Starts at slot 0, so the default animation is both listed and counted.
void R_AnimationList_f() {
    for (int i = 0; i < numAnimations; i++) Log::PrintCommandOutput(Str::Sprintf("'%s'", animations[i]->name));
    Log::PrintCommandOutput(Str::Sprintf("%8i : Total animations", numAnimations));
}
