#include "updater/install_journal.h"

#include "platform/common/replace_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install_journal {

namespace {

constexpr std::string_view kMagic = "zorvan-update-journal 1";

struct KindName {
    Kind kind;
    std::string_view name;
    bool numbered;
    bool text;
};

constexpr std::array<KindName, 9> kKinds{{{Kind::folder, "folder", true, true},
                                          {Kind::file, "file", true, true},
                                          {Kind::link, "link", true, true},
                                          {Kind::remove, "remove", true, true},
                                          {Kind::commit, "commit", false, false},
                                          {Kind::add, "add", true, false},
                                          {Kind::replace, "replace", true, false},
                                          {Kind::drop, "drop", true, false},
                                          {Kind::failed, "failed", false, true}}};

// Names may hold any byte but NUL and "/"; a line feed inside would end the record early.
std::string escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            plain += text[i];
        } else if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == 'n')) {
            plain += text[++i] == 'n' ? '\n' : '\\';
        } else {
            return std::nullopt;
        }
    }
    return plain;
}

// The next field up to a blank (or the rest); the view moves past it.
std::string_view field(std::string_view& line, bool rest) {
    const size_t end = rest ? line.size() : std::min(line.find(' '), line.size());
    const std::string_view value = line.substr(0, end);
    line.remove_prefix(std::min(end + 1, line.size()));
    return value;
}

std::optional<Record> parseRecord(std::string_view line) {
    const std::string_view name = field(line, false);
    for (const KindName& kind : kKinds) {
        if (kind.name != name) {
            continue;
        }
        Record record{kind.kind, 0, {}};
        if (kind.numbered) {
            const std::string_view number = field(line, !kind.text);
            const auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), record.number);
            if (error != std::errc() || end != number.data() + number.size() || record.number == 0) {
                return std::nullopt;
            }
        }
        if (kind.text) {
            auto text = unescape(field(line, true));
            if (!text) {
                return std::nullopt;
            }
            record.text = std::move(*text);
        }
        return record;
    }
    return std::nullopt;
}

bool sameFile(int descriptor, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(descriptor, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

std::string stagedName(unsigned number) { return ".zorvan-update-" + std::to_string(number) + ".new"; }

std::string keptName(unsigned number) { return ".zorvan-update-" + std::to_string(number) + ".old"; }

bool isRunName(std::string_view name) {
    constexpr std::string_view prefix = ".zorvan-update-";
    if (!name.starts_with(prefix) || !(name.ends_with(".new") || name.ends_with(".old"))) {
        return false;
    }
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string formatHeader(const std::string& install) {
    return std::string(kMagic) + "\ninstall " + escape(install) + "\n";
}

std::string format(const Record& record) {
    for (const KindName& kind : kKinds) {
        if (kind.kind == record.kind) {
            std::string line(kind.name);
            if (kind.numbered) {
                line += " " + std::to_string(record.number);
            }
            if (kind.text) {
                line += " " + escape(record.text);
            }
            return line + "\n";
        }
    }
    return {};
}

std::optional<Journal> parse(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            break; // torn
        }
        lines.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines[0] != kMagic || !lines[1].starts_with("install ")) {
        return std::nullopt;
    }
    Journal journal;
    auto install = unescape(lines[1].substr(8));
    if (!install) {
        return std::nullopt;
    }
    journal.install = std::move(*install);
    for (size_t i = 2; i < lines.size(); ++i) {
        auto record = parseRecord(lines[i]);
        if (!record) {
            return std::nullopt;
        }
        journal.records.push_back(std::move(*record));
    }
    return journal;
}

bool append(int journal, const std::string& lines, bool flush) {
    return replace_file::writeAll(journal, lines.data(), lines.size()) &&
           (!flush || ::fdatasync(journal) == 0);
}

Locked lock(const std::string& path, bool existing) {
    for (;;) {
        const int flags = existing ? O_RDONLY : O_RDWR | O_CREAT;
        FileDescriptor file(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.isValid()) {
            return {};
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            return {FileDescriptor(), errno == EWOULDBLOCK};
        }
        // Locked after the one who held it removed or replaced it: look again.
        if (!sameFile(file.get(), path)) {
            continue;
        }
        struct stat status {};
        if (existing || (::fstat(file.get(), &status) == 0 && status.st_size == 0)) {
            return {std::move(file), false};
        }
        // A run that began after the caller settled the journal, and stopped: not the caller's to
        // remove.
        errno = EEXIST;
        return {};
    }
}

std::optional<Journal> read(int journal) {
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(journal, buffer.data(), buffer.size(), offset);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        bytes.append(buffer.data(), static_cast<size_t>(count));
        offset += count;
    }
    return parse(bytes);
}

} // namespace install_journal
