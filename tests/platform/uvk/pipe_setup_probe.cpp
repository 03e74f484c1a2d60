// Sets up one pipe whose wake event cannot be made: the socket is made (and bound or connected)
// but the wake event fails as when the process has run out of descriptors. Prints how many
// descriptors the process held before and after, and the name published for pipe 0.
// Usage: uvk_pipe_setup_probe host | client <socket path>
#include "platform/uvk/uvk.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

// Takes the place of the C library's eventfd for libuvk. The process is not starved of
// descriptors for real: the sanitizers need descriptors of their own to check a report.
extern "C" __attribute__((visibility("default"))) int eventfd(unsigned int, int) {
    errno = EMFILE;
    return -1;
}

namespace {

long openDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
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
    uvk_initialize();

    char* published = uvk_context_get("uvk.pipes.beta.0.name");
    std::printf("descriptors before %ld after %ld\n", before, openDescriptors());
    std::printf("published %s\n", published == nullptr ? "" : published);
    uvk_release(published);
    return 0;
}
