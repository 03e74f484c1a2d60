#include "platform/uvk/module_loader.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace uvk {

namespace {

// Any object of this library tells dladdr which file the library was loaded from.
const char anchor = 0;

} // namespace

void* moduleFunction(const char* moduleFile, const char* function) {
    Dl_info self{};
    if (dladdr(&anchor, &self) == 0 || self.dli_fname == nullptr) {
        return nullptr;
    }
    std::string path(self.dli_fname);
    const std::size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + moduleFile;
    // Loading the same module again only takes another reference to it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "uvk: cannot load %s: %s\n", moduleFile, dlerror());
        return nullptr;
    }
    void* found = dlsym(module, function);
    if (found == nullptr) {
        std::fprintf(stderr, "uvk: %s has no %s\n", moduleFile, function);
    }
    return found;
}

} // namespace uvk
