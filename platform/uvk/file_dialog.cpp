#include "platform/uvk/file_dialog.h"

#include "platform/uvk/file_dialog_entry.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace uvk {

namespace {

// Any object of this library tells dladdr which file the library was loaded from.
const char anchor = 0;

using OpenFunction = decltype(&uvk_file_dialog_open);

// The module beside this library, loaded once and kept for the life of the process (its Qt
// classes stay registered); null when it cannot be loaded.
OpenFunction loadModule() {
    Dl_info self{};
    if (dladdr(&anchor, &self) == 0 || self.dli_fname == nullptr) {
        return nullptr;
    }
    std::string path(self.dli_fname);
    const std::size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + UVK_FILE_DIALOG_MODULE;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "uvk: cannot load the file dialog: %s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<OpenFunction>(dlsym(module, "uvk_file_dialog_open"));
}

} // namespace

std::string openFileDialog(const std::string& title, const std::string& extensions) {
    static const OpenFunction open = loadModule();
    if (open == nullptr) {
        return {};
    }
    const std::unique_ptr<char, decltype(&std::free)> chosen(open(title.c_str(), extensions.c_str()),
                                                             &std::free);
    return chosen ? std::string(chosen.get()) : std::string();
}

} // namespace uvk
