// Arbitrary bytes as "models/fuzz.md3" through RE_RegisterModel, then the tag, bound and LOD queries.
#include <cstdint>
#include <string>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "ModelFuzz.h"

// Overwrites the pak's one model file with the input, resets the model state and registers the
// file. A zero handle ends the input quietly, since refusing a file is a valid outcome. An
// accepted file must be a mesh with every counted LOD present, and only then are the tags and
// triangle indexes of LOD 0 walked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = DirPakFuzz::MakePak("models", "fuzz.md3");
    DirPakFuzz::WriteInput(dir + "/models/fuzz.md3", data, size);
    ModelFuzz::Reset();
    int handle = RE_RegisterModel("models/fuzz.md3");
    if (!handle) return 0;
    const model_t* model = R_GetModelByHandle(handle);
    FuzzSupport::Check(model->type == MOD_MESH && model->numLods >= 1 && model->numLods <= MD3_MAX_LODS);
    for (int i = 0; i < model->numLods; i++) FuzzSupport::Check(model->mdv[i] != nullptr);
    float mins[3], maxs[3];
    RE_ModelBounds(handle, mins, maxs);
    const mdvModel_t* mdv = model->mdv[0];
    refEntity_t entity{};
    entity.hModel = handle;
    // Both frames lie just outside the valid 0 to numFrames - 1: a model with 5 frames is asked
    // for frames 5 and -1.
    entity.frame = mdv->numFrames;
    entity.oldframe = -1;
    entity.backlerp = 0.5f;
    for (int t = 0; t < mdv->numTags; t++) {
        orientation_t tag;
        FuzzSupport::Check(RE_LerpTag(&tag, &entity, mdv->tagNames[t].name, 0) >= 0);
    }
    for (int s = 0; s < mdv->numSurfaces; s++) {
        const mdvSurface_t& surface = mdv->surfaces[s];
        for (int i = 0; i < surface.numTriangles * 3; i++) FuzzSupport::Check(surface.triangles[i] < uint32_t(surface.numVerts));
    }
    return 0;
}
