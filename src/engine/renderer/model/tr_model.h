// Shared by the renderer's model, world and scene files: the model registry and its records.
#pragma once

struct worldSubmodel_t;
struct mdvModel_t;

constexpr int MAX_MOD_KNOWN = 1024;  // entry 0 is the default model

enum modtype_t : int { MOD_BAD = 0, MOD_BSP = 1, MOD_MESH = 2, MOD_MD5 = 3, MOD_IQM = 4 };

struct model_t {
    char name[64];
    modtype_t type;
    int index;     // its handle
    int dataSize;  // bytes accounted to the model
    worldSubmodel_t* bsp;  // brush model: a world submodel
    mdvModel_t* mdv[4];    // MDV levels of detail, 0 the most detailed
    void* skeletal;        // MD5 or IQM data
    int numLods;
};

struct modelRegistry_t {
    model_t* models[MAX_MOD_KNOWN];
    int numModels;
};
extern modelRegistry_t modelRegistry;

// Empties the registry and makes the default model, entry 0 (renderer start).
void R_ModelInit();
// A new hunk record with the next handle, or null when the registry is full.
model_t* R_AllocModel();
// The model of a handle; a handle out of range warns and gives the default model.
model_t* R_GetModelByHandle(int handle);
// The handle of a registered name; 0 for an empty, overlong or unknown name, or a failed model.
int RE_RegisterModel(const char* name);
// The bounds of a brush model's submodel; zero bounds for other types.
void RE_ModelBounds(int handle, float mins[3], float maxs[3]);
