// Crashes on purpose after setting up the development-kit library with a crash log, so that a
// test can read what the library appended.
#include "platform/uvk/uvk.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    uvk_context_set("uvk.crash.log_file_path", argv[1]);
    uvk_context_set("uvk.crash.recovered", "true");
    uvk_initialize();
    if (std::strcmp(argv[2], "abort") == 0) {
        std::abort();
    }
    std::raise(SIGSEGV);
    return 0;
}
