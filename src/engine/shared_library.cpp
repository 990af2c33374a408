#include "engine/shared_library.h"

#include <dlfcn.h>

#include <mutex>

namespace engine {

namespace {

// dlerror's text is one per thread but reset by any later dl call; taking
// it under one lock keeps the reason with the call that caused it even when
// two libraries are opened side by side.
std::mutex& DlLock() {
    static std::mutex lock;
    return lock;
}

std::string LastDlError() {
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}

}  // namespace

ErrorOr<SharedLibrary> SharedLibrary::Open(std::string soname) {
    std::lock_guard lock(DlLock());
    dlerror();
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return Error{"cannot load " + soname + ": " + LastDlError()};
    }
    return SharedLibrary(std::move(soname), handle);
}

ErrorOr<void*> SharedLibrary::Symbol(const char* symbol) const {
    std::lock_guard lock(DlLock());
    dlerror();
    void* address = dlsym(_handle, symbol);
    // Everything bound here is a function, so a null address is a miss too.
    if (const char* reason = dlerror(); reason || !address) {
        return Error{std::string("no symbol ") + symbol + " in " + _name +
                     (reason ? std::string(": ") + reason : std::string())};
    }
    return address;
}

}  // namespace engine
