#include "updater/settled_record.h"

#include "platform/common/file_descriptor.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settled_record {

namespace {

using State = install_run::Settled::State;

constexpr std::array<std::pair<State, std::string_view>, 8> kStateNames{{
    {State::none, "none"},
    {State::setAside, "set-aside"},
    {State::otherInstall, "other-install"},
    {State::finished, "finished"},
    {State::undone, "undone"},
    {State::failed, "failed"},
    {State::partly, "partly"},
    {State::cleared, "cleared"},
}};

constexpr off_t kMaxBytes = 1 << 20;

std::string pathIn(const std::string& folder) { return folder + "/" + std::string(kFileName); }

} // namespace

bool append(const std::string& folder, const install_run::Settled& settled) {
    std::string_view name;
    for (const auto& [state, stateName] : kStateNames) {
        if (state == settled.state) {
            name = stateName;
        }
    }
    if (name.empty()) {
        return false;
    }
    // Four fields, each ended by a NUL, which no path or reason holds, and a line feed.
    std::string line;
    for (const std::string_view field :
         {name, std::string_view(settled.reason), std::string_view(settled.damage),
          std::string_view(settled.asidePath)}) {
        line.append(field).push_back('\0');
    }
    line.push_back('\n');
    const FileDescriptor file(
        ::open(pathIn(folder).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    // One write: a kill leaves the record whole or torn, never mixed with another.
    return file.isValid() &&
           ::write(file.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::vector<install_run::Settled> take(const std::string& folder) {
    const std::string path = pathIn(folder);
    const std::string taken = path + ".taken";
    // Moved first, so that a record appended meanwhile starts a new file instead of being lost.
    if (std::rename(path.c_str(), taken.c_str()) != 0) {
        return {};
    }
    // A few records a start at most; anything else standing there is no record of ours.
    std::string bytes;
    struct stat status {};
    if (const FileDescriptor file(::open(taken.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        file.isValid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size <= kMaxBytes) {
        std::array<char, 4096> buffer{};
        for (ssize_t count = 0; bytes.size() <= static_cast<size_t>(kMaxBytes) &&
                                (count = ::read(file.get(), buffer.data(), buffer.size())) > 0;) {
            bytes.append(buffer.data(), static_cast<size_t>(count));
        }
    }
    ::unlink(taken.c_str());
    std::vector<install_run::Settled> records;
    for (size_t start = 0, end = 0;
         (end = bytes.find(std::string_view("\0\n", 2), start)) != std::string::npos; start = end + 2) {
        std::vector<std::string> fields;
        for (size_t from = start, to = 0; from <= end; from = to + 1) {
            to = bytes.find('\0', from);
            fields.push_back(bytes.substr(from, to - from));
        }
        for (const auto& [state, stateName] : kStateNames) {
            if (fields.size() == 4 && stateName == fields[0]) {
                records.push_back({state, fields[1], fields[2], fields[3], {}});
            }
        }
    }
    return records;
}

} // namespace settled_record
