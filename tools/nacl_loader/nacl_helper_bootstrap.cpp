// Stand-in for the Native Client bootstrap helper: runs the loader named by its first argument
// with the remaining arguments (the placeholder --r_debug and --reserved_at_zero included).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "nacl_helper_bootstrap: usage: %s LOADER [ARGS...]\n", argv[0]);
        return 1;
    }
    execve(argv[1], argv + 1, environ);
    std::fprintf(stderr, "nacl_helper_bootstrap: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 1;
}
