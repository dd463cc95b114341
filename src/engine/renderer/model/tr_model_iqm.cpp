// IQM models.
#include "framework/Log.h"
#include "renderer/model/tr_model.h"

// Warns with the name and reports failure, leaving the model untouched.
bool R_LoadIQM(model_t*, const void*, int, const char* name) {
    Log::Warn("R_LoadIQM: %s: IQM models are not read yet", name);
    return false;
}
