/*
 * Sets up a numbered list of pipes from the settings and hands them out by index. initialize
 * either hosts the pipes under random names in a private folder and publishes their paths, or
 * connects to the paths it finds in the settings. A pipe that fails leaves a null at its index, so
 * the others keep their numbers. pipe() reads the list without a lock once ready_ is set, so
 * initialize must run only once.
 */
#include "platform/uvk/pipe_set.h"

#include "platform/uvk/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace uvk {

namespace {

constexpr int kMaxPipes = 16;

std::string nameKey(int index) { return "uvk.pipes.beta." + std::to_string(index) + ".name"; }

std::string randomName() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[20];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // getrandom may fill only a part or be interrupted; the loop then asks for the rest.
        filled += got > 0 ? static_cast<size_t>(got) : 0;
    }
    std::string name;
    for (const unsigned char byte : bytes) {
        // sizeof counts the closing NUL, so the divisor is 62: byte 200 gives 200 - 186 = 14, the
        // letter O.
        name += alphabet[byte % (sizeof alphabet - 1)];
    }
    return name;
}

void report(const std::string& what, const std::exception& error) {
    std::fprintf(stderr, "uvk: %s: %s\n", what.c_str(), error.what());
}

} // namespace

// Empty text passes, so privateSocketFolder tests for that separately.
bool isLinkSafe(const std::string& text) {
    for (const char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '/' || c == '.' || c == '_' || c == '-';
        if (!safe) {
            return false;
        }
    }
    return true;
}

std::string privateSocketFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime == nullptr ? std::string() : std::string(runtime);
    // A base of /run/user/1000 gives /run/user/1000/zorvan-uvk; one that is unset, relative or
    // refused by isLinkSafe falls back to /tmp.
    const std::string folder = !base.empty() && base.front() == '/' && isLinkSafe(base)
                                   ? base + "/zorvan-uvk"
                                   : "/tmp/zorvan-uvk-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "mkdir " + folder);
    }
    struct stat info {};
    // The folder may have been there before, so its type and owner are checked as well. lstat does
    // not follow a symbolic link, so a link at this name fails the S_ISDIR test.
    if (::lstat(folder.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "lstat " + folder);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw std::system_error(EACCES, std::generic_category(), "not a folder of this user: " + folder);
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), S_IRWXU) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + folder);
    }
    return folder;
}

void PipeSet::initialize() {
    const auto count = static_cast<int>(settings().integer("uvk.pipes.beta.amount", 2));
    // An amount of 0 becomes 1 and 40 becomes 16; the clean-up loop in pipeSet() relies on the
    // upper limit to reach every pipe.
    const int pipes = count < 1 ? 1 : (count > kMaxPipes ? kMaxPipes : count);
    sendTimeout_ = std::chrono::milliseconds(settings().integer("uvk.pipes.beta.send_timeout_ms", 2000));
    // Only the exact text "false" selects client mode; any other value hosts.
    if (settings().get("uvk.pipes.beta.host") == "false") {
        connectPipes(pipes);
    } else {
        hostPipes(pipes);
    }
    // The release store pairs with the acquire load in pipe(): a thread that sees true also sees
    // the filled pipes_.
    ready_.store(true, std::memory_order_release);
}

void PipeSet::hostPipes(int count) {
    std::string folder;
    try {
        folder = privateSocketFolder();
    } catch (const std::exception& error) {
        report("no folder for the pipes", error);
    }
    for (int index = 0; index < count; ++index) {
        std::unique_ptr<Pipe> made;
        if (!folder.empty()) {
            try {
                made = Pipe::host(folder + "/" + randomName());
            } catch (const std::exception& error) {
                report("pipe " + std::to_string(index), error);
            }
        }
        // Published before made is moved from; connectPipes skips an index whose name is empty.
        settings().set(nameKey(index), made ? made->path() : std::string());
        pipes_.push_back(std::move(made));
    }
}

void PipeSet::connectPipes(int count) {
    for (int index = 0; index < count; ++index) {
        const std::string name = settings().get(nameKey(index));
        std::unique_ptr<Pipe> made;
        if (!name.empty()) {
            try {
                made = Pipe::connectTo(name);
            } catch (const std::exception& error) {
                report("pipe " + std::to_string(index), error);
            }
        }
        pipes_.push_back(std::move(made));
    }
}

Pipe* PipeSet::pipe(int32_t index) const {
    if (!ready_.load(std::memory_order_acquire) || index < 0 || static_cast<size_t>(index) >= pipes_.size()) {
        return nullptr;
    }
    return pipes_[static_cast<size_t>(index)].get();
}

PipeSet& pipeSet() {
    // Never destroyed: reader threads may still be blocked in a pipe when the process exits.
    // Only the socket files are removed then.
    static PipeSet* const instance = new PipeSet;
    static const struct SocketFileCleaner {
        // ~Pipe does not run for these pipes, so their files are removed here; pipe() gives null
        // for indexes past the list.
        ~SocketFileCleaner() {
            for (int index = 0; index < kMaxPipes; ++index) {
                if (const Pipe* pipe = instance->pipe(index); pipe != nullptr && !pipe->isClient()) {
                    ::unlink(pipe->path().c_str());
                }
            }
        }
    } cleaner;
    return *instance;
}

} // namespace uvk
