#include "updater/settled_record.h"

#include "platform/common/file_descriptor.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace settled_record {

namespace {

using State = install_run::Settled::State;

constexpr std::array<std::pair<State, std::string_view>, 6> kStateNames{{
    {State::none, "none"},
    {State::setAside, "set-aside"},
    {State::otherInstall, "other-install"},
    {State::finished, "finished"},
    {State::undone, "undone"},
    {State::failed, "failed"},
}};

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\\' || index + 1 == text.size()) {
            out += text[index];
            continue;
        }
        const char next = text[++index];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            return parts;
        }
        start = tab + 1;
    }
}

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
    const std::string line = std::string(name) + "\t" + escaped(settled.reason) + "\t" +
                             escaped(settled.damage) + "\t" + escaped(settled.asidePath) + "\n";
    const FileDescriptor file(
        ::open(pathIn(folder).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    // One write: a kill leaves the line whole or torn, never mixed with another.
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
    std::string bytes;
    if (const FileDescriptor file(::open(taken.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); file.isValid()) {
        std::array<char, 4096> buffer{};
        for (ssize_t count = 0; (count = ::read(file.get(), buffer.data(), buffer.size())) > 0;) {
            bytes.append(buffer.data(), static_cast<size_t>(count));
        }
    }
    ::unlink(taken.c_str());
    std::vector<install_run::Settled> records;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        const std::vector<std::string_view> parts =
            fields(std::string_view(bytes).substr(start, end - start));
        start = end + 1;
        if (parts.size() != 4) {
            continue;
        }
        for (const auto& [state, stateName] : kStateNames) {
            if (stateName == parts[0]) {
                records.push_back({state, unescaped(parts[1]), unescaped(parts[2]), unescaped(parts[3])});
            }
        }
    }
    return records;
}

} // namespace settled_record
