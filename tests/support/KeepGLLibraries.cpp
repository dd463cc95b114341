// Preloaded into test processes and the engines they start: Mesa's libraries are never unloaded, so
// leak reports from them at exit carry library names the suppressions file can match. Every other
// library is closed as usual.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

bool IsGLLibrary(const char* path) {
    const char* names[] = {"_dri.so", "libGLX_mesa", "libEGL_mesa", "libglapi", "libgbm", "libLLVM"};
    for (const char* name : names) {
        if (std::strstr(path, name)) return true;
    }
    return false;
}

} // namespace

extern "C" int dlclose(void* handle) {
    using Close = int (*)(void*);
    static Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && IsGLLibrary(map->l_name)) {
        return 0;
    }
    return realClose ? realClose(handle) : 0;
}
