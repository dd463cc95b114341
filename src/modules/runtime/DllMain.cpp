// Entry point of a module library run on a thread of the engine.
#include <dlfcn.h>

#include "modules/runtime/VMMain.h"

extern "C" __attribute__((visibility("default"))) void vmMain(int rootFd) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&vmMain), &info) && info.dli_fname) VM::SetModuleFileName(info.dli_fname);
    VM::ModuleMain(rootFd);
    VM::Disconnect();
}
