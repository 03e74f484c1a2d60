/*
 * Defines the text form of the update journal and controls access to its file. A journal is a
 * two-line header followed by one record per line; formatHeader and format produce these lines,
 * and append writes them. read fetches the bytes up to a bound and hands them to parse, which
 * checks each record against the staging records before it through refusal. lock gives out the
 * file under an exclusive lock and uses read, through onlyLeft, to decide whether an existing
 * journal may be taken over. Because read uses pread, the file position that lock sets for
 * appending stays where it is.
 */
#include "updater/journal/install_journal.h"

#include "platform/common/replace_file.h"
#include "platform/common/tree_rule.h"
#include "updater/start_gate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install_journal {

namespace {

constexpr std::string_view kMagic = "zorvan-update-journal 1";

// numbered and text say which fields follow the name, in that order: "file 3 bin/tool" has both,
// "add 3" has a number, "commit" has neither.
struct KindName {
    Kind kind;
    std::string_view name;
    bool numbered;
    bool text;
};

// format looks up a row by kind and parseRecord by name, so one table serves both directions. A
// kind without a row would be formatted as an empty string and vanish from the journal.
constexpr std::array<KindName, 12> kKinds{{{Kind::folder, "folder", true, true},
                                           {Kind::file, "file", true, true},
                                           {Kind::link, "link", true, true},
                                           {Kind::remove, "remove", true, true},
                                           {Kind::commit, "commit", false, false},
                                           {Kind::add, "add", true, false},
                                           {Kind::replace, "replace", true, false},
                                           {Kind::drop, "drop", true, false},
                                           {Kind::placed, "placed", false, false},
                                           {Kind::undo, "undo", false, false},
                                           {Kind::failed, "failed", false, true},
                                           {Kind::left, "left", false, true}}};

// Names may hold any byte but NUL and "/"; a line feed inside would end the record early.
std::string escape(std::string_view text) {
    // The backslash is escaped as well, so that a name holding a backslash followed by the letter
    // n is not read back as a line feed.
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
            // The increment steps onto the escaped character, and the loop's own increment then
            // moves past it.
            plain += text[++i] == 'n' ? '\n' : '\\';
        } else {
            // A backslash at the end, or before any other character, is something escape does not
            // write, so the whole text is rejected.
            return std::nullopt;
        }
    }
    return plain;
}

// The next field up to a blank (or the rest); the view moves past it.
std::string_view field(std::string_view& line, bool rest) {
    // With "3 bin/my tool", a first call gives "3" and leaves "bin/my tool"; a second call with
    // rest set takes all of that, blanks included. The bounds with line.size() cover a line that
    // has no further blank.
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
            // When no text follows, the number takes the rest of the line, so "add 3 x" fails the
            // check that all characters were used.
            const std::string_view number = field(line, !kind.text);
            const auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), record.number);
            // Overflow is reported through error, and a minus sign is not accepted for an unsigned
            // number. Zero is refused because it is the value that records without a number carry.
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

// Device and inode together identify a file. lstat looks at the name itself, so a link put at the
// path does not match the file it points to.
bool sameFile(int descriptor, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(descriptor, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool isStaging(Kind kind) {
    return kind == Kind::folder || kind == Kind::file || kind == Kind::link || kind == Kind::remove;
}

// Why the record may not be acted on, given the staging records before it (by number); none when
// it may. A step acts on the path of its record: an add or replace on a staged entry, a drop on
// a removal.
std::optional<std::string> refusal(const Record& record, const std::map<unsigned, Kind>& staged) {
    if (record.kind == Kind::left) {
        // Removed as it stands: only an entry under a run's own name.
        const auto components = tree_rule::pathBelowRoot(record.text);
        if (!components || !isRunName(components->back())) {
            return "its path \"" + record.text +
                   "\" is not one of the updater's own names below the install folder";
        }
        return std::nullopt;
    }
    if (isStaging(record.kind)) {
        if (!tree_rule::pathBelowRoot(record.text)) {
            return "its path \"" + record.text + "\" is not one below the install folder";
        }
        // The number forms the staged and kept names, so two staging records with one number could
        // claim the same entry on disk.
        if (staged.count(record.number) != 0) {
            return "its number " + std::to_string(record.number) + " is taken already";
        }
        return std::nullopt;
    }
    // The kinds that end here, such as commit and failed, carry no path to check.
    if (record.kind != Kind::add && record.kind != Kind::replace && record.kind != Kind::drop) {
        return std::nullopt;
    }
    const auto named = staged.find(record.number);
    // If record 4 is a remove, "drop 4" fits and "add 4" does not. A number that no earlier line
    // has introduced fits no step.
    const bool fits = named != staged.end() && (record.kind == Kind::drop ? named->second == Kind::remove
                                                                          : named->second == Kind::file ||
                                                                                named->second == Kind::link);
    if (!fits) {
        return "its number " + std::to_string(record.number) + " names no record it may act on";
    }
    return std::nullopt;
}

// The leading slash is cut off and the rest is checked as a relative path. "/" alone is refused by
// the size test.
bool isInstallPath(const std::string& path) {
    return path.size() > 1 && path.front() == '/' && tree_rule::pathBelowRoot(path.substr(1)).has_value();
}

} // namespace

std::string stagedName(unsigned number) { return ".zorvan-update-" + std::to_string(number) + ".new"; }

std::string keptName(unsigned number) { return ".zorvan-update-" + std::to_string(number) + ".old"; }

bool isRunName(std::string_view name) {
    constexpr std::string_view prefix = ".zorvan-update-";
    if (!name.starts_with(prefix) || !(name.ends_with(".new") || name.ends_with(".old"))) {
        return false;
    }
    // The 4 is the length of either suffix. The prefix ends in "-" and the suffixes start with
    // ".", so the two cannot overlap, and a name that passed the tests above is long enough for
    // this subtraction not to wrap. A name without a number between them leaves an empty view,
    // refused below.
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

Reading parse(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            break; // torn: a kill or a lost machine cut the last write short
        }
        lines.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    Reading reading;
    const auto damaged = [&reading](size_t index) {
        reading.fault = Reading::Fault::damaged;
        reading.damagedLine = index + 1;
        reading.problem = "line " + std::to_string(index + 1) + " is no record";
    };
    if (lines.empty() || (lines.size() == 1 && lines[0] == kMagic)) {
        // The header is written in one go: its run was stopped before it recorded anything.
        reading.journal = Journal{};
        return reading;
    }
    if (lines[0] != kMagic) {
        damaged(0);
        return reading;
    }
    std::optional<std::string> install;
    // The order of the tests matters: the second line is looked at once it is known to exist, and
    // cut at 8, the length of "install ", once that prefix is confirmed.
    if (lines.size() < 2 || !lines[1].starts_with("install ") || !(install = unescape(lines[1].substr(8)))) {
        damaged(1);
        return reading;
    }
    if (!isInstallPath(*install)) {
        reading.fault = Reading::Fault::refused;
        reading.problem = "its install folder \"" + *install + "\" is no absolute path of names";
        return reading;
    }
    Journal journal;
    journal.install = std::move(*install);
    std::map<unsigned, Kind> staged;
    for (size_t i = 2; i < lines.size(); ++i) {
        auto record = parseRecord(lines[i]);
        if (!record) {
            // Breaks off instead of returning, so the records before the damaged line are still
            // handed over, together with the fault. A refused record below returns without a
            // journal.
            damaged(i);
            break;
        }
        if (const auto why = refusal(*record, staged)) {
            reading.fault = Reading::Fault::refused;
            reading.problem = "line " + std::to_string(i + 1) + ": " + *why;
            return reading;
        }
        // Noted after the check, so a step has to stand behind the staging record it names.
        if (isStaging(record->kind)) {
            staged[record->number] = record->kind;
        }
        journal.records.push_back(std::move(*record));
    }
    reading.journal = std::move(journal);
    return reading;
}

// With flush set, true means that fdatasync has succeeded too, so the lines are meant to outlast a
// lost machine. Without it, they may still be in the system's cache.
bool append(int journal, const std::string& lines, bool flush) {
    return replace_file::writeAll(journal, lines.data(), lines.size()) &&
           (!flush || ::fdatasync(journal) == 0);
}

namespace {

// What stands at the path when it is there and no regular file; empty otherwise.
std::string strangeAt(const std::string& path) {
    // lstat reports a link as a link. A path with nothing there gives an empty string, the same as
    // a regular file.
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) ? start_gate::kindOf(named.st_mode)
                                                                         : std::string();
}

// Whether the open journal holds only what runs that are over could not remove.
bool onlyLeft(int journal) {
    // The test for records is needed because all_of is true for an empty list; a journal with just
    // a header does not count.
    const Reading reading = read(journal);
    return reading.fault == Reading::Fault::none && reading.journal && !reading.journal->records.empty() &&
           std::all_of(reading.journal->records.begin(), reading.journal->records.end(),
                       [](const Record& record) { return record.kind == Kind::left; });
}

} // namespace

Locked lock(const std::string& path, bool existing) {
    // Goes round again in one case: the name no longer leads to the file that was locked.
    for (;;) {
        if (std::string strange = strangeAt(path); !strange.empty()) {
            return {FileDescriptor(), false, std::move(strange)};
        }
        // Read and written: settling a run stopped part-way notes how far it got. Never through a
        // link, and never waiting on what stands there.
        const int flags = existing ? O_RDWR : O_RDWR | O_CREAT;
        FileDescriptor file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        struct stat status {};
        if (!file.isValid() || ::fstat(file.get(), &status) != 0) {
            // strangeAt may change errno, so the cause of the failed open is saved and put back
            // for the caller.
            const int error = errno;
            if (std::string strange = strangeAt(path); !strange.empty()) {
                return {FileDescriptor(), false, std::move(strange)};
            }
            errno = error;
            return {};
        }
        // Checks the opened file itself, because what stands at the path may have changed since
        // strangeAt looked.
        if (!S_ISREG(status.st_mode)) {
            return {FileDescriptor(), false, start_gate::kindOf(status.st_mode)};
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            // busy is set when another holder has the lock; other lock errors give an invalid file
            // with busy false.
            return {FileDescriptor(), errno == EWOULDBLOCK, {}};
        }
        // Locked after the one who held it removed or replaced it: look again.
        if (!sameFile(file.get(), path)) {
            // Suppose one updater holds the lock, a second opens the file, and the first unlinks
            // it and ends. The second then locks a file without a name, and whatever it wrote
            // there would be lost to later runs. Leaving the iteration closes that descriptor.
            continue;
        }
        // With existing set, the caller takes the journal whatever it holds. Otherwise it must be
        // empty or hold nothing but left records, and the position is moved to the end so that new
        // lines go behind those.
        if (existing ||
            (::fstat(file.get(), &status) == 0 && (status.st_size == 0 || onlyLeft(file.get())))) {
            ::lseek(file.get(), 0, SEEK_END);
            return {std::move(file), false, {}};
        }
        // A run that began after the caller settled the journal, and stopped: not the caller's to
        // remove.
        errno = EEXIST;
        return {};
    }
}

Reading read(int journal) {
    const auto tooLong = [](off_t size) {
        Reading refused;
        refused.fault = Reading::Fault::tooLong;
        refused.problem = "it is longer than any update writes (" + std::to_string(size) +
                          " bytes, at most " + std::to_string(kMaxBytes) + ")";
        return refused;
    };
    struct stat status {};
    // Refuses by size before reading anything; the check inside the loop covers growth after this
    // point.
    if (::fstat(journal, &status) == 0 && status.st_size > static_cast<off_t>(kMaxBytes)) {
        return tooLong(status.st_size);
    }
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (off_t offset = 0;;) {
        // It may grow while it is read: never more than the bound.
        if (bytes.size() > kMaxBytes) {
            return tooLong(offset);
        }
        // The offset is kept here and not in the descriptor. One read adds at most 64 KiB, so
        // bytes exceeds the bound by no more than that before the loop refuses it.
        const ssize_t count = ::pread(journal, buffer.data(), buffer.size(), offset);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            // An interrupted read has delivered nothing, so it is repeated at the same offset.
            if (errno == EINTR) {
                continue;
            }
            // A read error gets its own fault and drops the bytes read so far, so that it is not
            // taken for a damaged journal.
            Reading unreadable;
            unreadable.fault = Reading::Fault::unreadable;
            unreadable.problem = std::strerror(errno);
            return unreadable;
        }
        bytes.append(buffer.data(), static_cast<size_t>(count));
        offset += count;
    }
    return parse(bytes);
}

} // namespace install_journal
