/*
 * Counts the regular files in the folders an update works on and deletes dangling links on the
 * way. The count for the whole install first settles a stopped updater run, then adds up one
 * recursive walk per folder. The walk works through open folder descriptors, and the path text it
 * carries along serves only for messages.
 */
#include "app/utils/update/local_files_manager.h"

#include "app/utils/logger.h"
#include "app/utils/update/interrupted_update.h"
#include "app/utils/update/tree_walk.h"
#include "platform/common/file_descriptor.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace local_files_manager {

namespace {

// Collects all names before the caller acts on them, so deleting links cannot disturb the listing.
// A folder that cannot be listed yields no names.
std::vector<std::string> listFolder(int fd) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's fd stays usable for the calls relative to it.
    FileDescriptor listFd(::dup(fd));
    DIR* folder = listFd.isValid() ? ::fdopendir(listFd.get()) : nullptr;
    if (folder == nullptr) {
        return names;
    }
    listFd.release(); // the listing owns it now
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(folder);
    return names;
}

// Call it right after the failing system call, since the reason is taken from errno.
void warn(const QString& what, const QString& path) {
    logger::log(what + " " + logger::outside(path) + ": " + QString::fromLocal8Bit(std::strerror(errno)),
                LogLevel::warning);
}

int countFolder(int fd, const QString& absolute) {
    int count = 0;
    for (const std::string& name : listFolder(fd)) {
        const QString path = absolute + "/" + QFile::decodeName(name.c_str());
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone meanwhile
        }
        if (S_ISLNK(info.st_mode)) {
            struct stat target {};
            // Flag 0 follows the link, unlike the call above, so failure here means that the
            // target cannot be reached. A link that resolves is kept but not counted.
            if (::fstatat(fd, name.c_str(), &target, 0) != 0) {
                std::printf("entity resolveSymbolicLinksSync not exist, %s\n",
                            path.toLocal8Bit().constData());
                // The link itself, never what it pointed to.
                if (::unlinkat(fd, name.c_str(), 0) != 0) {
                    warn("cannot delete the dangling link", path);
                }
            }
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            ++count;
        } else if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the
            // check, so the walk cannot be led out of the tree.
            const FileDescriptor child(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.isValid()) {
                warn("cannot list", path);
                continue;
            }
            count += countFolder(child.get(), path);
        }
    }
    return count;
}

} // namespace

int calculateFiles(const QString& folder) {
    const QString root = tree_walk::canonicalRoot(folder);
    const FileDescriptor fd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid()) {
        // A folder that does not exist yet is normal and counts as 0 without a warning.
        if (errno != ENOENT) {
            warn("cannot list", root);
        }
        return 0;
    }
    return countFolder(fd.get(), root);
}

} // namespace local_files_manager

LocalFilesManager::LocalFilesManager(UpdateEnvironment environment) : environment_(std::move(environment)) {}

// Although const, this changes the disk through settling and link removal, and it blocks
// meanwhile, so keep it off the UI thread.
int LocalFilesManager::calculateTotalFiles() const {
    // Before anything looks at the launcher's folder: a staged link of an update stopped
    // part-way, or of one an updater puts in place now, may lead to a file that is staged too,
    // and must not go as dangling.
    const bool launcherFilesFree =
        interrupted_update::settle(environment_) != interrupted_update::Settled::leftAlone;
    const QString support = environment_.applicationSupportDirectory;
    // Counted whatever the skip flags say: with 3 files here, 10 in studio and 5 in launcher,
    // skipStudioUpdate alone gives 8 before the install folder is added.
    int total = local_files_manager::calculateFiles(support + "/updater");
    if (!environment_.skipStudioUpdate) {
        total += local_files_manager::calculateFiles(support + "/studio");
    }
    if (!environment_.skipLauncherUpdate) {
        total += local_files_manager::calculateFiles(support + "/launcher");
    }
    // Only a folder the update run may change is counted, and cleaned of dangling links.
    if (environment_.isDedicatedInstall() && launcherFilesFree) {
        total += local_files_manager::calculateFiles(environment_.desktopWorkingDirectory());
    }
    return total;
}
