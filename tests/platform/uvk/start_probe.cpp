// Links the development-kit library alone and prints the mapped libraries of its own process
// that only the file dialog and the transfers need, so a test can see they stay out of a
// process's start.
#include "platform/uvk/uvk.h"

#include <cstdio>
#include <fstream>
#include <string>

int main() {
    uvk_release(uvk_context_get("uvk.pipes.beta.host"));
    std::ifstream maps("/proc/self/maps");
    if (!maps) {
        return 2;
    }
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libQt6") != std::string::npos || line.find("libicu") != std::string::npos ||
            line.find("libcurl") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}
