/*
 * Keeps a list file of paths that could not be removed from an install folder, so that they can be
 * removed later. The list has the form of an install journal: a header naming the install folder,
 * then records of one kind. Both add and clear open it through lockList, read it through readList
 * and write it anew through writeList while they hold the lock; add waits for that lock, whereas
 * clear gives way to another holder. For each record clear calls remove, which takes no lock of
 * its own.
 */
#include "updater/journal/kept_aside.h"

#include "platform/common/replace_file.h"
#include "platform/common/tree_rule.h"
#include "updater/journal/install_journal.h"
#include "updater/journal/updater_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kept_aside {

namespace {

using install_journal::Kind;

std::string pathIn(const std::string& folder) { return folder + "/" + std::string(kFileName); }

// The list, open and locked against every other process that changes it: a writer replaces it by
// a rename, so a lock taken on a file that is no longer the list's is taken again. Nothing when
// there is no list and `create` is false, or another holds it and `wait` is false.
FileDescriptor lockList(const std::string& path, bool create, bool wait) {
    for (;;) {
        // O_NOFOLLOW makes the open fail when the path is a link, and the S_ISREG test turns down
        // a pipe, device or folder. The lock lasts as long as the returned descriptor, so a caller
        // must keep it until its last change to the list.
        FileDescriptor file(::open(
            path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0644));
        struct stat open {};
        if (!file.isValid() || ::fstat(file.get(), &open) != 0 || !S_ISREG(open.st_mode) ||
            ::flock(file.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            return {};
        }
        struct stat named {};
        // The path may name nothing by now, because clear unlinks a list it has emptied. The next
        // round then makes a new file if create is set; otherwise its open fails and the loop
        // ends.
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
            named.st_ino == open.st_ino) {
            return file;
        }
    }
}

// The list's install folder and paths; nothing when it cannot be used.
std::optional<install_journal::Journal> readList(int file, const std::string& path) {
    const install_journal::Reading reading = install_journal::read(file);
    // One damaged or foreign record rules out the whole list, since each record's text is taken as
    // a path to remove. Demanding Kind::left keeps the records of a run's journal from being acted
    // on here.
    if (!reading.journal || reading.fault != install_journal::Reading::Fault::none ||
        !std::all_of(reading.journal->records.begin(), reading.journal->records.end(),
                     [](const install_journal::Record& record) { return record.kind == Kind::left; })) {
        updater_log::write("The list of what updates kept aside " + updater_log::outside(path) +
                               " is not used: " + updater_log::outside(reading.problem),
                           LogLevel::error);
        return std::nullopt;
    }
    return reading.journal;
}

// Writes the list anew; false (logged) when it cannot.
bool writeList(const std::string& path, const std::string& install, const std::vector<std::string>& paths) {
    // The header carries the install folder that add and clear compare before they use any record.
    std::string text = install_journal::formatHeader(install);
    for (const std::string& entry : paths) {
        text += install_journal::format({Kind::left, 0, entry});
    }
    const replace_file::Outcome outcome =
        replace_file::replace(path, {".update_left-XXXXXXXX", 0644}, [&text](int file) {
            return replace_file::writeAll(file, text.data(), text.size());
        });
    if (!outcome.replaced()) {
        updater_log::write("Cannot note what stays to remove in " + updater_log::outside(path) + ": " +
                               std::strerror(outcome.error),
                           LogLevel::error);
    }
    return outcome.replaced();
}

} // namespace

bool add(const std::string& folder, const std::string& install, const std::vector<std::string>& paths) {
    const std::string path = pathIn(folder);
    const FileDescriptor file = lockList(path, true, true);
    if (!file.isValid()) {
        updater_log::write("Cannot note what stays to remove in " + updater_log::outside(path) + ": " +
                               std::strerror(errno),
                           LogLevel::error);
        return false;
    }
    std::vector<std::string> listed;
    struct stat status {};
    // A list that lockList has just created is empty and has no header to read.
    if (::fstat(file.get(), &status) == 0 && status.st_size > 0) {
        // What another install listed is that install's; a list that cannot be used is replaced.
        if (const auto earlier = readList(file.get(), path);
            earlier && updater::sameFolder(earlier->install, install)) {
            for (const install_journal::Record& record : earlier->records) {
                listed.push_back(record.text);
            }
        }
    }
    // Earlier entries keep their order and a path is listed once: with a and b listed, adding b
    // and c gives a, b, c.
    for (const std::string& entry : paths) {
        if (std::find(listed.begin(), listed.end(), entry) == listed.end()) {
            listed.push_back(entry);
        }
    }
    // This has to be the last step: once the new file is renamed into place, the lock held here is
    // on the old one and no longer keeps others out.
    return writeList(path, install, listed);
}

bool remove(const updater::InstallFolder& install, const std::string& path) {
    const tree_rule::Components components = tree_rule::split(path);
    if (components.empty()) {
        return true;
    }
    // Only the last component is unlinked, relative to the opened folder that the others lead to:
    // for a/b/c, a/b is opened and c removed from it. With flag 0, unlinkat does not remove a
    // folder, so such an entry is reported as staying.
    const FileDescriptor folder =
        install.openFolder(tree_rule::Components(components.begin(), components.end() - 1));
    if (folder.isValid() && ::unlinkat(folder.get(), components.back().c_str(), 0) != 0 && errno != ENOENT) {
        updater_log::write("Cannot remove " + updater_log::outside(path) + ": " + std::strerror(errno),
                           LogLevel::warning);
        return false;
    }
    return true;
}

Cleared clear(const std::string& folder, const updater::InstallFolder& install) {
    const std::string path = pathIn(folder);
    // Another process removes what is listed now.
    const FileDescriptor file = lockList(path, false, false);
    if (!file.isValid()) {
        return {};
    }
    const auto list = readList(file.get(), path);
    if (list && !updater::sameFolder(list->install, install.path())) {
        return {};
    }
    Cleared cleared;
    if (list) {
        for (const install_journal::Record& record : list->records) {
            cleared.listed = true;
            if (!remove(install, record.text)) {
                cleared.stays.push_back(record.text);
            }
        }
    }
    // A list that could not be used also ends here, with nothing in stays, and is unlinked.
    // Otherwise the file is rewritten only when it got shorter: of three records, one staying
    // means a new list of one, while three staying leaves the file as it is.
    if (cleared.stays.empty()) {
        ::unlink(path.c_str());
    } else if (cleared.stays.size() < list->records.size()) {
        writeList(path, list->install, cleared.stays);
    }
    return cleared;
}

} // namespace kept_aside
