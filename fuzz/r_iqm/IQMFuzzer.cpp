// Arbitrary bytes as "models/fuzz.iqm" through RE_RegisterModel, then the bone queries and poses of
// every animation the file registered.
#include <cstdint>
#include <string>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "ModelFuzz.h"

// Puts the input in a pak directory as a model file, registers it and, when it loads as an IQM,
// checks the index arrays that later code relies on before running the queries and building a
// skeleton from each animation that registers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = DirPakFuzz::MakePak("models", "fuzz.iqm");
    DirPakFuzz::WriteInput(dir + "/models/fuzz.iqm", data, size);
    ModelFuzz::Reset();
    int handle = RE_RegisterModel("models/fuzz.iqm");
    const model_t* model = R_GetModelByHandle(handle);
    if (!handle || model->type != MOD_IQM) return 0;
    const IQModel_t* iqm = model->iqm;
    FuzzSupport::Check(iqm->num_joints >= 0 && iqm->num_joints <= MAX_BONES);
    for (int i = 0; i < iqm->num_triangles * 3; i++) FuzzSupport::Check(iqm->triangles[i] < uint32_t(iqm->num_vertexes));
    // Each vertex has four blend indexes. With no joints the bound becomes 1, so only index 0
    // passes.
    for (int v = 0; v < iqm->num_vertexes * 4; v++) FuzzSupport::Check(iqm->blendIndexes[v] < std::max(iqm->num_joints, 1));
    float mins[3], maxs[3];
    RE_ModelBounds(handle, mins, maxs);
    RE_BoneIndex(handle, "root");
    static refSkeleton_t skel;
    for (int i = 0; i < iqm->num_anims; i++) {
        std::string name = std::string("models/fuzz.iqm:") + iqm->anims[i].name;
        name.resize(std::min<size_t>(name.size(), 63));
        int anim = RE_RegisterAnimation(name.c_str());
        if (!anim) continue;
        // Both frame numbers are out of range on purpose: a 10-frame animation gets -7 and 13, and
        // the build must still succeed.
        FuzzSupport::Check(RE_BuildSkeleton(&skel, anim, -7, iqm->anims[i].numFrames + 3, 0.5f, false));
        RE_CheckSkeleton(&skel, handle, anim);
    }
    return 0;
}
