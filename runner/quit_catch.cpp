#include "runner/quit_catch.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop. The handler may only make calls that are
// safe in a signal handler: sigaction, and writing one byte to a socket that never blocks.
int writeEnd = -1;
// Lock-free, so safe in a handler; two requests may reach two threads' handlers at once.
std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free);

QuitCatch caught{-1, nullptr, nullptr};

void handleWith(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    // While the handler runs the others wait, and then find the default handling.
    for (const int signal : kQuitSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : kQuitSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

void onQuitSignal(int signal) {
    const int savedErrno = errno;
    handleWith(SIG_DFL, 0);
    if (requests.fetch_add(1) > 0) {
        // A second request that came before the first had put the default handling back: it
        // takes its default effect as soon as this handler returns.
        ::raise(signal);
    } else {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

bool requested() { return requests > 0; }

void release() {
    handleWith(SIG_DFL, 0);
    ::close(caught.readEnd);
    ::close(writeEnd);
    caught.readEnd = -1;
    writeEnd = -1;
}

} // namespace

const QuitCatch* quit_catch::start() noexcept {
    if (writeEnd < 0) {
        std::array<int, 2> ends{};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) {
            return nullptr;
        }
        caught = {ends[0], &requested, &release};
        writeEnd = ends[1];
        requests = 0;
        handleWith(onQuitSignal, SA_RESTART);
    }
    return &caught;
}
