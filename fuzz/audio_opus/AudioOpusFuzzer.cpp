// Decodes arbitrary bytes as a sound file with the loader's own decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "audio/AudioPrivate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Audio::AudioData decoded = Audio::DecodeOpus("fuzz", bytes);
    // What a decoder returns must describe its own bytes.
    FuzzSupport::Check(decoded.size >= 0 && static_cast<size_t>(decoded.size) == decoded.rawSamples.size());
    return 0;
}
