// The compile-log parsers of every vendor format, and the annotated source they mark, on arbitrary
// log text against an arbitrary source (split at the first NUL byte; the first byte picks the vendor).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/gl/CompileLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto vendor = static_cast<GLDriverVendor>(data[0] % 5);
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t split = input.find('\0');
    std::string log = input.substr(0, split);
    std::string source = split == std::string::npos ? std::string() : input.substr(split + 1);
    bool unknown = false;
    std::vector<CompileError> errors = GLSL::ParseCompileLog(vendor, log, unknown);
    FuzzSupport::Check(!unknown || errors.empty());
    for (const CompileError& error : errors) FuzzSupport::Check(error.line >= 0 && log.find(error.message) != std::string::npos);
    GLSL::AnnotateSource(source, errors);
    return 0;
}
