// Arbitrary bytes as an RGBE ".hdr" lightmap file: a decoded image or a drop, never a read past the data.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/assets/world/tr_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    try {
        rgbeImage_t image = R_DecodeRGBE("fuzz.hdr", std::string(reinterpret_cast<const char*>(data), size));
        FuzzSupport::Check(image.width > 0 && image.height > 0);
        FuzzSupport::Check(image.pixels.size() == static_cast<size_t>(image.width) * image.height * 4);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
