#include "runner/program_entry.h"
#include "runner/quit_catch.h"
#include "updater/before_loading.h"
#include "updater/gate_hand_over.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

// The program's code and the libraries it needs load only once the requests to quit are caught:
// on a busy machine their loading takes a good part of a start's first tenth of a second, in which
// a request would otherwise end the launcher by the signal. This entry needs the C library alone:
// the C++ library that its own settle of a stopped update uses is linked into it. VESPRIN_MODULE is
// the code's path from the program's own folder.
int main(int argc, char** argv) {
    const QuitCatch* caught = quit_catch::start();
    start_gate::letGoOfHandedOn();

    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        // Before anything of the install loads: an updater at work is waited for, what a stopped
        // one left is settled and the user's instance is claimed, so the code loaded below is one
        // release whole and never runs as the launcher beside an updater. A quit meanwhile ends the
        // start as a quit ends the launcher; a run that cannot be settled is never loaded.
        switch (before_loading::run(path, caught == nullptr ? nullptr : caught->requested)) {
        case before_loading::Start::load: break;
        case before_loading::Start::quit: return 0;
        case before_loading::Start::refuse: return 1;
        }
    }
    char* folderEnd = length > 0 ? std::strrchr(path, '/') : nullptr;
    const std::size_t room =
        folderEnd == nullptr ? 0 : sizeof path - static_cast<std::size_t>(folderEnd - path);
    if (folderEnd == nullptr ||
        std::snprintf(folderEnd, room, "/%s", VESPRIN_MODULE) >= static_cast<int>(room)) {
        std::fprintf(stderr, "vesprin: cannot find the program's own folder\n");
        return 1;
    }
    void* code = ::dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    if (code == nullptr) {
        std::fprintf(stderr, "vesprin: cannot load the program: %s\n", ::dlerror());
        return 1;
    }
    const auto run = reinterpret_cast<decltype(&vesprin_run)>(::dlsym(code, "vesprin_run"));
    if (run == nullptr) {
        std::fprintf(stderr, "vesprin: %s holds no program: %s\n", path, ::dlerror());
        return 1;
    }
    return run(argc, argv, caught);
}
