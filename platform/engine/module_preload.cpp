#include "platform/engine/module_preload.h"

#include <QFile>
#include <dlfcn.h>

namespace engine {

ModulePreload::ModulePreload(const QString& path)
    : worker_([this, file = QFile::encodeName(path)] {
          // QLibrary's flags, so that its own load of the file finds this one.
          handle_ = dlopen(file.constData(), RTLD_LAZY | RTLD_LOCAL);
      }) {}

ModulePreload::~ModulePreload() {
    wait();
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void ModulePreload::wait() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

} // namespace engine
