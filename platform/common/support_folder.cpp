#include "platform/common/support_folder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace support_folder {

namespace {

// $HOME, else the user's home from the password database.
std::string home() {
    const char* set = std::getenv("HOME");
    if (set != nullptr && set[0] != '\0') {
        return set;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

} // namespace

std::string path() {
    // A relative data folder counts for none, as the desktop's base-directory rules say.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/Zorvan/Zorvan";
    }
    const std::string user = home();
    return user.empty() ? std::string() : user + "/.local/share/Zorvan/Zorvan";
}

} // namespace support_folder
