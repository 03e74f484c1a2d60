#include "runner/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop. The handler may only make calls that are
// safe in a signal handler: sigaction, and writing one byte to a socket that never blocks.
int readEnd = -1;
int writeEnd = -1;
// Lock-free, so safe in a handler; two requests may reach two threads' handlers at once.
std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free);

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

} // namespace

void QuitSignals::catchEarly() noexcept {
    if (writeEnd >= 0) {
        return;
    }
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    requests = 0;
    handleWith(onQuitSignal, SA_RESTART);
}

QuitSignals::QuitSignals() {
    catchEarly();
    if (writeEnd < 0) {
        throw std::runtime_error("cannot make the socket pair for quit signals");
    }
}

QuitSignals::~QuitSignals() {
    release();
    delete notifier_;
    ::close(std::exchange(readEnd, -1));
    ::close(std::exchange(writeEnd, -1));
}

bool QuitSignals::requested() { return requests > 0; }

void QuitSignals::deliverTo(std::function<void()> quit) {
    quit_ = std::move(quit);
    // Goes with the application object, whose event loop it serves.
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { received(); });
}

void QuitSignals::release() { handleWith(SIG_DFL, 0); }

void QuitSignals::received() {
    std::array<char, 16> bytes{};
    while (::read(readEnd, bytes.data(), bytes.size()) > 0) {
    }
    if (!std::exchange(delivered_, true)) {
        quit_();
    }
}
