#include "platform/uvk/file_dialog.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace uvk {

namespace {

using OpenFunction = char* (*)(const char* title, const char* extensions);

// The dialog module beside this library, loaded on first use and kept loaded.
OpenFunction dialogFunction() {
    static OpenFunction function = []() -> OpenFunction {
        Dl_info self{};
        if (::dladdr(reinterpret_cast<void*>(&openFileDialog), &self) == 0 || self.dli_fname == nullptr) {
            return nullptr;
        }
        std::string path = self.dli_fname;
        const auto slash = path.rfind('/');
        path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
               "/libuvk_file_dialog.so";
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        return module == nullptr
                   ? nullptr
                   : reinterpret_cast<OpenFunction>(::dlsym(module, "uvk_file_dialog_module_open"));
    }();
    return function;
}

} // namespace

std::string openFileDialog(const std::string& title, const std::string& extensions) {
    const OpenFunction open = dialogFunction();
    if (open == nullptr) {
        return {};
    }
    char* chosen = open(title.c_str(), extensions.c_str());
    std::string result = chosen != nullptr ? chosen : "";
    std::free(chosen);
    return result;
}

} // namespace uvk
