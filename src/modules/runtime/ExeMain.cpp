// Entry point of a module run as a process: the socket descriptor's number is the first argument.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/runtime/VMMain.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <socket descriptor>\n", argc > 0 ? argv[0] : "module");
        return 2;
    }
    char* end;
    long fd = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || fd < 0 || fd > 65535) {
        std::fprintf(stderr, "%s: bad socket descriptor '%s'\n", argv[0], argv[1]);
        return 2;
    }
    VM::SetModuleFileName(argv[0]);
    return VM::ModuleMain(static_cast<int>(fd));
}
