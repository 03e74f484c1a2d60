#include "platform/common/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace replace_file {

namespace {

constexpr std::string_view kRandomPart = "XXXXXXXX";

Outcome failed(Step step, int error) { return Outcome{step, error, FileDescriptor()}; }

// Opens the temporary file, reading and writing, without following a link at its name.
FileDescriptor createTemporary(int folder, std::string& name) {
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (!name.ends_with(kRandomPart)) {
        return FileDescriptor(::openat(folder, name.c_str(), kFlags | O_TRUNC, 0600));
    }
    std::random_device random;
    const size_t at = name.size() - kRandomPart.size();
    for (int attempt = 0; attempt < 16; ++attempt) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", random());
        name.replace(at, kRandomPart.size(), digits, kRandomPart.size());
        FileDescriptor file(::openat(folder, name.c_str(), kFlags | O_EXCL, 0600));
        if (file.isValid() || errno != EEXIST) {
            return file;
        }
    }
    return FileDescriptor();
}

bool flushFolder(int folder) {
    // An O_PATH descriptor cannot be flushed; the folder opened through it can.
    const FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable.isValid() && ::fsync(readable.get()) == 0;
}

} // namespace

Outcome replace(int folder, const std::string& name, const Options& options, const Writer& write) {
    std::string temporaryName = options.temporaryName;
    FileDescriptor file = createTemporary(folder, temporaryName);
    if (!file.isValid()) {
        return failed(Step::create, errno);
    }
    const auto discard = [&](Step step) {
        const int error = errno;
        ::unlinkat(folder, temporaryName.c_str(), 0);
        return failed(step, error);
    };
    if (::fchmod(file.get(), options.mode) != 0) {
        return discard(Step::create);
    }
    try {
        if (!write(file.get())) {
            return discard(Step::write);
        }
    } catch (...) {
        ::unlinkat(folder, temporaryName.c_str(), 0);
        throw;
    }
    if (::fsync(file.get()) != 0) {
        return discard(Step::flush);
    }
    if (::renameat(folder, temporaryName.c_str(), folder, name.c_str()) != 0) {
        return discard(Step::rename);
    }
    Outcome outcome;
    if (!flushFolder(folder)) {
        outcome.failedStep = Step::flushFolder;
        outcome.error = errno;
    }
    outcome.file = std::move(file);
    return outcome;
}

Outcome replace(const std::string& path, const Options& options, const Writer& write) {
    const size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos
                                       ? std::string(".")
                                       : (slash == 0 ? std::string("/") : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const FileDescriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        return failed(Step::openFolder, errno);
    }
    return replace(folder.get(), name, options, write);
}

bool writeAll(int fd, const void* bytes, size_t size) {
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace replace_file
