// The model registry: handles, lookup by name, brush models made from world submodels, and bounds.
#include <cstring>

#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/model/tr_model.h"
#include "renderer/world/tr_world.h"

modelRegistry_t modelRegistry;

namespace {
constexpr int MAX_MODEL_NAME = 64;
// Answers lookups before the renderer has made its registry.
model_t unregisteredModel{};
}

void R_ModelInit() {
    modelRegistry = {};
    // The world goes with the hunk the registry lives on, so both start over together.
    R_ClearWorld();
    model_t* model = R_AllocModel();
    model->type = MOD_BAD;
}

model_t* R_AllocModel() {
    if (modelRegistry.numModels >= MAX_MOD_KNOWN) return nullptr;
    auto* model = static_cast<model_t*>(Hunk_Alloc(sizeof(model_t), 0));
    model->index = modelRegistry.numModels;
    modelRegistry.models[modelRegistry.numModels++] = model;
    return model;
}

model_t* R_GetModelByHandle(int handle) {
    if (handle < 0 || handle >= modelRegistry.numModels) {
        Log::Warn("R_GetModelByHandle: index=%d out of range", handle);
        return modelRegistry.numModels > 0 ? modelRegistry.models[0] : &unregisteredModel;
    }
    return modelRegistry.models[handle];
}

int RE_RegisterModel(const char* name) {
    if (!name || !name[0]) {
        Log::Notice("RE_RegisterModel: NULL name");
        return 0;
    }
    if (std::strlen(name) >= MAX_MODEL_NAME) {
        Log::Notice("Model name exceeds MAX_QPATH");
        return 0;
    }
    for (int i = 1; i < modelRegistry.numModels; i++) {
        const model_t* model = modelRegistry.models[i];
        if (!std::strcmp(model->name, name)) return model->type == MOD_BAD ? 0 : i;
    }
    model_t* model = R_AllocModel();
    if (!model) {
        Log::Warn("RE_RegisterModel: R_AllocModel() failed for '%s'", name);
        return 0;
    }
    // Mesh formats are not read yet: the name keeps a failed entry so it is never retried.
    Br_strncpyz(model->name, name, sizeof(model->name));
    model->type = MOD_BAD;
    return 0;
}

void RE_ModelBounds(int handle, float mins[3], float maxs[3]) {
    const model_t* model = R_GetModelByHandle(handle);
    for (int i = 0; i < 3; i++) mins[i] = maxs[i] = 0;
    if (model->type == MOD_BSP && model->bsp) {
        for (int i = 0; i < 3; i++) {
            mins[i] = model->bsp->mins[i];
            maxs[i] = model->bsp->maxs[i];
        }
    }
}
