// Arbitrary text as "models/fuzz.md5mesh" through RE_RegisterModel (split into buffers of at most 24
// bones), then bones, tags and a pose check against the loaded mesh.
#include <cstdint>
#include <string>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "ModelFuzz.h"

// Registers the input as a skinned model under a lowered bone limit, then walks the result for the
// index rules that skinning depends on: parents before children, triangles within the vertices,
// and weights within the bones. The model pointer is read only once the handle is known to be
// nonzero, and any other model type ends the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = DirPakFuzz::MakePak("models", "fuzz.md5mesh");
    DirPakFuzz::WriteInput(dir + "/models/fuzz.md5mesh", data, size);
    ModelFuzz::Reset();
    // Global state, so it is set back to -1 right after registration; the numBoneRemap check below
    // uses the same 24.
    R_SetSkinningBoneLimitOverride(24);
    int handle = RE_RegisterModel("models/fuzz.md5mesh");
    R_SetSkinningBoneLimitOverride(-1);
    const model_t* model = R_GetModelByHandle(handle);
    if (!handle || model->type != MOD_MD5) return 0;
    const md5Model_t* md5 = model->md5;
    FuzzSupport::Check(md5->numBones > 0 && md5->numBones <= MAX_BONES);
    // A parent precedes its child, so one forward pass can resolve the hierarchy. For bone 0 the
    // range leaves only -1, no parent.
    for (int b = 0; b < md5->numBones; b++) FuzzSupport::Check(md5->bones[b].parentIndex >= -1 && md5->bones[b].parentIndex < b);
    for (int s = 0; s < md5->numSurfaces; s++) {
        const md5Surface_t& surface = md5->surfaces[s];
        for (int i = 0; i < surface.numTriangles * 3; i++) FuzzSupport::Check(surface.triangles[i] < uint32_t(surface.numVerts));
        for (int v = 0; v < surface.numVerts; v++) {
            for (uint32_t w = 0; w < surface.verts[v].numWeights; w++) FuzzSupport::Check(surface.verts[v].boneIndexes[w] < uint32_t(md5->numBones));
        }
    }
    for (int i = 0; i < md5->numVBOSurfaces; i++) FuzzSupport::Check(md5->vboSurfaces[i]->numBoneRemap <= 24);
    refEntity_t entity{};
    entity.hModel = handle;
    entity.skeleton.numBones = uint16_t(md5->numBones);
    orientation_t tag;
    RE_LerpTag(&tag, &entity, md5->bones[0].name, 0);
    return 0;
}
