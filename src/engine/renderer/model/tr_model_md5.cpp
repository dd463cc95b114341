// MD5 meshes.
#include "framework/Log.h"
#include "renderer/model/tr_model.h"

// Warns with the name and reports failure, leaving the model untouched.
bool R_LoadMD5(model_t*, const char*, const char* name) {
    Log::Warn("R_LoadMD5: %s: MD5 meshes are not read yet", name);
    return false;
}
