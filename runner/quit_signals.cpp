#include "runner/quit_signals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop. The handler may only make calls that are
// safe in a signal handler; writing one byte to a socket that never blocks is.
int writeEnd = -1;

void onQuitSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

void handleWith(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        throw std::runtime_error("cannot make the socket pair for quit signals");
    }
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::received);
    // After the first request the signals have their default effect again.
    handleWith(onQuitSignal, SA_RESTART | SA_RESETHAND);
}

QuitSignals::~QuitSignals() {
    handleWith(SIG_DFL, 0);
    const int readEnd = static_cast<int>(notifier_->socket());
    delete notifier_;
    ::close(readEnd);
    ::close(std::exchange(writeEnd, -1));
}

void QuitSignals::received() {
    std::array<char, 16> bytes{};
    while (::read(static_cast<int>(notifier_->socket()), bytes.data(), bytes.size()) > 0) {
    }
    if (!std::exchange(quitting_, true)) {
        quit_();
    }
}
