// Arbitrary text as a skin file through RE_RegisterSkin: surfaces and attachment models stay within
// their limits and every surface has a shader. Shader lookups are answered by one record.
#include <cstdint>
#include <string>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "ModelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = DirPakFuzz::MakePak("models", "fuzz.skin");
    DirPakFuzz::WriteInput(dir + "/models/fuzz.skin", data, size);
    ModelFuzz::Reset();
    int handle = RE_RegisterSkin("models/fuzz.skin");
    skin_t* skin = R_GetSkinByHandle(handle);
    FuzzSupport::Check(skin != nullptr);
    FuzzSupport::Check(skin->numSurfaces >= 0 && skin->numSurfaces <= MAX_SKIN_SURFACES);
    FuzzSupport::Check(skin->numModels >= 0 && skin->numModels <= MAX_SKIN_MODELS);
    for (int i = 0; i < skin->numSurfaces; i++) FuzzSupport::Check(skin->surfaces[i]->shader != nullptr);
    return 0;
}
