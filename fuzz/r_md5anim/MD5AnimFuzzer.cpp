// Arbitrary text as "anims/fuzz.md5anim" through RE_RegisterAnimation, then poses built from frames in
// and out of range and blended.
#include <cstdint>
#include <string>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "ModelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = DirPakFuzz::MakePak("anims", "fuzz.md5anim");
    DirPakFuzz::WriteInput(dir + "/anims/fuzz.md5anim", data, size);
    ModelFuzz::Reset();
    int handle = RE_RegisterAnimation("anims/fuzz.md5anim");
    int frames = RE_AnimNumFrames(handle);
    if (frames <= 0) return 0;
    static refSkeleton_t a, b;
    FuzzSupport::Check(RE_BuildSkeleton(&a, handle, -1, frames, 0.5f, true));
    FuzzSupport::Check(a.numBones <= MAX_BONES);
    FuzzSupport::Check(RE_BuildSkeleton(&b, handle, frames / 2, 0, 0.25f, false));
    FuzzSupport::Check(RE_BlendSkeleton(&a, &b, 0.5f));
    return 0;
}
