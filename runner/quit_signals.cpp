/*
 * Turns the byte sent by the signal handler into a call of the quit function from a socket
 * notifier.
 */
#include "runner/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace {

const QuitCatch& required(const QuitCatch* caught) {
    if (caught == nullptr) {
        throw std::runtime_error("cannot make the socket pair for quit signals");
    }
    return *caught;
}

} // namespace

QuitSignals::QuitSignals(const QuitCatch* caught) : caught_(required(caught)) {}

QuitSignals::~QuitSignals() {
    // The notifier goes before its descriptor is closed; the QPointer is null if the application
    // object has already deleted it.
    delete notifier_;
    caught_.release();
}

void QuitSignals::deliverTo(std::function<void()> quit) {
    quit_ = std::move(quit);
    // Goes with the application object, whose event loop it serves.
    notifier_ = new QSocketNotifier(caught_.readEnd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { received(); });
}

void QuitSignals::received() {
    std::array<char, 16> bytes{};
    // Emptied until the non-blocking read fails, as the notifier would fire again for bytes left
    // behind.
    while (::read(caught_.readEnd, bytes.data(), bytes.size()) > 0) {
    }
    if (!std::exchange(delivered_, true)) {
        quit_();
    }
}
