// Arbitrary text as a skin, registered beside a small MD3 model: every surface of the model gets a
// shader through the skin, whatever the skin holds.
#include <cstdint>
#include <string>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "ModelFuzz.h"

namespace {

// One quad surface named "body" in one frame, with one tag.
std::string SmallMd3() {
    std::string out(108, '\0');
    auto put = [&](size_t at, int32_t v) { std::memcpy(&out[at], &v, 4); };
    std::memcpy(&out[0], "IDP3", 4);
    put(4, 15);
    put(76, 1);
    put(80, 1);
    put(84, 1);
    put(92, 108);
    put(96, 108 + 56);
    put(100, 108 + 56 + 112);
    out.resize(108 + 56 + 112, '\0');
    std::memcpy(&out[108 + 56], "tag_head", 8);
    size_t surface = out.size();
    out.resize(surface + 108 + 68 + 24 + 32 + 32, '\0');
    std::memcpy(&out[surface], "IDP3", 4);
    std::memcpy(&out[surface + 4], "body", 4);
    put(surface + 72, 1);
    put(surface + 76, 1);
    put(surface + 80, 4);
    put(surface + 84, 2);
    put(surface + 88, 108 + 68);
    put(surface + 92, 108);
    put(surface + 96, 108 + 68 + 24);
    put(surface + 100, 108 + 68 + 24 + 32);
    put(surface + 104, 108 + 68 + 24 + 32 + 32);
    const int32_t triangles[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(&out[surface + 108 + 68], triangles, sizeof(triangles));
    put(104, int32_t(out.size()));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = [] {
        // Each pak lists its one file when it loads; the contents are read at registration.
        std::string models = DirPakFuzz::MakePak("models", "fuzz.md3");
        std::string md3 = SmallMd3();
        DirPakFuzz::WriteInput(models + "/models/fuzz.md3", reinterpret_cast<const uint8_t*>(md3.data()), md3.size());
        return DirPakFuzz::MakePak("models", "fuzz.skin");
    }();
    DirPakFuzz::WriteInput(dir + "/models/fuzz.skin", data, size);
    ModelFuzz::Reset();
    int model = RE_RegisterModel("models/fuzz.md3");
    int skin = RE_RegisterSkin("models/fuzz.skin");
    FuzzSupport::Check(model > 0);
    const mdvModel_t* mdv = R_GetModelByHandle(model)->mdv[0];
    for (int s = 0; s < mdv->numSurfaces; s++) FuzzSupport::Check(R_SkinShaderForSurface(skin, &mdv->surfaces[s]) != nullptr);
    return 0;
}
