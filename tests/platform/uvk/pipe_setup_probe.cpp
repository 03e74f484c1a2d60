// Sets up the pipes with room for exactly one more descriptor: each pipe's socket can be made
// (and bound or connected) but its wake event cannot. Prints how many descriptors the process
// held before and after, and the name published for pipe 0.
// Usage: uvk_pipe_setup_probe host | client <socket path>
#include "platform/uvk/uvk.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

long openDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

int lowestFreeDescriptor() {
    int fd = 0;
    while (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
        ++fd;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client" && argc > 2) {
        uvk_context_set("uvk.pipes.beta.host", "false");
        uvk_context_set("uvk.pipes.beta.0.name", argv[2]);
    } else if (mode == "host") {
        uvk_context_set("uvk.pipes.beta.host", "true");
    } else {
        return 2;
    }
    uvk_context_set("uvk.pipes.beta.amount", "1");
    const long before = openDescriptors();

    rlimit normal{};
    ::getrlimit(RLIMIT_NOFILE, &normal);
    rlimit tight = normal;
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor()) + 1;
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) {
        return 3;
    }
    uvk_initialize();
    ::setrlimit(RLIMIT_NOFILE, &normal);

    char* published = uvk_context_get("uvk.pipes.beta.0.name");
    std::printf("descriptors before %ld after %ld\n", before, openDescriptors());
    std::printf("published %s\n", published == nullptr ? "" : published);
    uvk_release(published);
    return 0;
}
