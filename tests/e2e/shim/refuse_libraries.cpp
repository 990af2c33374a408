// Preloaded into a program under test: dlopen fails for every soname listed
// (comma-separated) in ORU_REFUSE_LIBRARIES, as on a machine where those
// libraries are not installed. Everything else opens as usual.
#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

namespace {

bool Refused(std::string_view file) {
    const char* list = std::getenv("ORU_REFUSE_LIBRARIES");
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (rest.substr(0, comma) == file) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

}  // namespace

extern "C" void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    if (file && Refused(file)) {
        return nullptr;
    }
    return real(file, mode);
}
