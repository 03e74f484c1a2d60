// Preloaded into a start of the launcher (LD_PRELOAD): holds its first flock of the instance lock
// ("vesprin.lock") until the file ZORVAN_SHIM_INSTANCE_AFTER exists, after making the file
// ZORVAN_SHIM_INSTANCE_HELD. So a test can keep a start between its look at the update's gate and
// its claim of the instance while the running launcher hands an update over and ends, as a busy
// machine may.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> used{false};

bool namesInstanceLock(int file) {
    char link[64];
    char target[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    constexpr char kName[] = "/vesprin.lock";
    const size_t nameLength = sizeof kName - 1;
    return length >= static_cast<ssize_t>(nameLength) &&
           std::strcmp(target + length - static_cast<ssize_t>(nameLength), kName) == 0;
}

bool exists(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int flock(int file, int operation) {
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    const char* after = std::getenv("ZORVAN_SHIM_INSTANCE_AFTER");
    if (after != nullptr && namesInstanceLock(file) && !used.exchange(true)) {
        if (const char* held = std::getenv("ZORVAN_SHIM_INSTANCE_HELD")) {
            const int marker = ::open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (marker >= 0) {
                ::close(marker);
            }
        }
        const timespec slice{0, 20 * 1000 * 1000};
        while (!exists(after)) {
            ::nanosleep(&slice, nullptr);
        }
    }
    return real(file, operation);
}
