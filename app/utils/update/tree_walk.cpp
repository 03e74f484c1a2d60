/*
 * Walks a folder tree through open descriptors and passes the MD5 of its regular files, and its
 * live links, to the visitor. walk opens the root and walkFolder calls itself for each subfolder,
 * opening entries by name relative to their parent's descriptor, so a folder renamed on the way
 * does not lead the walk elsewhere. Hashing is in md5Of, which fileMd5 shares for single files. A
 * thread that hashes keeps a read buffer and digest library state between files, so
 * releaseThreadState belongs after its last hash.
 */
#include "app/utils/update/tree_walk.h"

#include "app/utils/logger.h"
#include "platform/common/file_descriptor.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tree_walk {

namespace {

constexpr size_t kReadSize = 512 * 1024;

struct Closer {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// Reads from the descriptor's current position, so it expects one freshly opened, and leaves
// closing it to the caller. The type is checked on the descriptor itself, so what is judged is
// what is read.
std::optional<QString> md5Of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    // Allocated once per hashing thread and reused for its later files; it lives until the thread
    // ends.
    thread_local std::vector<unsigned char> buffer(kReadSize);
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came, which is no failure of the file.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

// Reports errno, so it has to be called before another system call can overwrite it.
void skipUnreadable(const QString& path) {
    logger::log("cannot read " + logger::outside(path) + " while checking files: " +
                    QString::fromLocal8Bit(std::strerror(errno)) + "; it counts as missing",
                LogLevel::warning);
}

// Walks the open folder `fd` at `absolute`, naming entries `prefix` + name.
void walkFolder(int fd, const QString& absolute, const QString& prefix, const Visitor& visitor) {
    // closedir also closes the descriptor that the listing was opened on, while fd belongs to the
    // caller and is still needed below for fstatat and openat. Hence the duplicate.
    FileDescriptor listFd(::dup(fd));
    std::unique_ptr<DIR, Closer> folder(listFd.isValid() ? ::fdopendir(listFd.get()) : nullptr);
    if (!folder) {
        skipUnreadable(absolute);
        return;
    }
    listFd.release(); // the listing owns it now
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // readdir gives no fixed order. Sorting compares bytes, so "Z" comes before "a", whatever the
    // locale.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // The decoded name is for paths that are shown or reported; the system calls use the raw
        // bytes, so a name that does not decode cleanly can still be opened.
        const QString shownName = QFile::decodeName(name.c_str());
        const QString entryPath = absolute + "/" + shownName;
        struct stat info {};
        // The entry can have vanished since the listing was read.
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            std::printf("entity resolveSymbolicLinksSync not exist, %s\n",
                        entryPath.toLocal8Bit().constData());
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            struct stat target {};
            // Without the no-follow flag this looks at what the link leads to, and fails when that
            // is missing.
            if (::fstatat(fd, name.c_str(), &target, 0) != 0) {
                std::printf("entity resolveSymbolicLinksSync not exist, %s\n",
                            entryPath.toLocal8Bit().constData());
                continue;
            }
            if (visitor.link) {
                visitor.link(entryPath);
            }
            // Links to folders end here too, so a link back to a parent cannot make the walk run
            // in circles.
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // With O_NOFOLLOW the open fails if a link has replaced the folder since fstatat, and
            // the entry is skipped.
            const FileDescriptor child(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.isValid()) {
                skipUnreadable(entryPath);
                continue;
            }
            // The prefix carries its trailing slash and the absolute path does not: under "lib/",
            // the folder "qt" passes on "lib/qt/".
            walkFolder(child.get(), entryPath, prefix + shownName + "/", visitor);
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            continue; // devices, pipes and sockets are no part of an install
        }
        // O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the file's place
        // since fstatat; md5Of then refuses it as not regular.
        const FileDescriptor file(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const std::optional<QString> md5 = file.isValid() ? md5Of(file.get()) : std::nullopt;
        if (!md5) {
            skipUnreadable(entryPath);
            continue;
        }
        if (visitor.hashed) {
            visitor.hashed(prefix + shownName, *md5);
        }
    }
}

} // namespace

QString canonicalRoot(const QString& folder) {
    // canonicalFilePath is empty for a path that does not exist.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? folder : canonical;
}

std::optional<QString> fileMd5(const QString& path) {
    // Unlike the walk, this follows a link and hashes the file behind it.
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return file.isValid() ? md5Of(file.get()) : std::nullopt;
}

void walk(const QString& root, const Visitor& visitor) {
    const FileDescriptor folder(
        ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        // A missing root is an ordinary case, a tree not installed yet, and is walked as empty
        // without a log line.
        if (errno != ENOENT) {
            skipUnreadable(root);
        }
        return;
    }
    walkFolder(folder.get(), root, QString(), visitor);
}

// Covers the library's state only; the read buffer stays until the thread ends.
void releaseThreadState() { OPENSSL_thread_stop(); }

} // namespace tree_walk
