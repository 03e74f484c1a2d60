#pragma once

#include <QString>
#include <thread>

namespace engine {

// Loads a shared module, with the libraries it links, on a worker thread, so that the dynamic
// linker's work runs beside the caller's. Whoever loads the same file afterwards (QLibrary with
// its default hints) finds it loaded; the preload gives its own reference back when destroyed.
class ModulePreload {
public:
    explicit ModulePreload(const QString& path);
    ~ModulePreload();
    ModulePreload(const ModulePreload&) = delete;
    ModulePreload& operator=(const ModulePreload&) = delete;

    // Returns once the worker has loaded the module or failed to.
    void wait();

private:
    void* handle_ = nullptr;
    std::thread worker_;
};

} // namespace engine
