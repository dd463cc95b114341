// LoadPNG on arbitrary bytes read from a pak.
#include "ImageReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ImageReaderFuzz::Run(data, size, "png", LoadPNG);
}
