/*
 * Runs one thread per pipe that blocks in bindings::inhale and turns each delivery into a queued
 * call on the thread the PipeReaders object lives in. The library's callback is a bare function
 * pointer without a context argument, so read() puts the object in a thread-local where the static
 * callbacks find it. Decoding and parsing happen inside the callback, and the posted lambda owns
 * its result, so nothing refers to the delivered bytes later.
 */
#include "app/utils/uvk/pipe_readers.h"

#include "app/utils/logger.h"
#include "app/uvk_zorvan/bindings.h"
#include "platform/common/error_text.h"

#include <QCoreApplication>
#include <cstring>

namespace uvk {

namespace {

// The receiver of the reader running on this thread: its "send port".
thread_local PipeReaders* currentReaders = nullptr;

} // namespace

std::optional<QString> readStudioText(const uint8_t* data, uint32_t length) {
    if (data == nullptr) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(data);
    // The search is bounded by length, so text without its 0 byte is never read past the end.
    // "abc" with its 0 byte has length 4 and size 3 and passes; "abc" alone gives 3 and 3 and is
    // refused, as is a length of 0.
    const size_t size = ::strnlen(text, length);
    if (size == length) {
        return std::nullopt;
    }
    return QString::fromUtf8(text, static_cast<qsizetype>(size));
}

PipeReaders::PipeReaders(StudioHandler onStudioText, LauncherHandler onLauncherCall)
    : onStudioText_(std::move(onStudioText)), onLauncherCall_(std::move(onLauncherCall)) {}

PipeReaders::~PipeReaders() { stop(); }

void PipeReaders::start() {
    // A thread whose loop has ended stays joinable until stop() joins it, so start() does nothing
    // before that. Assigning over a joinable std::thread would terminate the process.
    if (studio_.joinable() || launcher_.joinable()) {
        return;
    }
    studio_ = std::thread([this] { read(kStudioPipe, &PipeReaders::onStudioMessage); });
    launcher_ = std::thread([this] { read(kLauncherPipe, &PipeReaders::onLauncherMessage); });
}

void PipeReaders::stop() {
    for (std::thread* reader : {&studio_, &launcher_}) {
        if (!reader->joinable()) {
            continue;
        }
        // Must come before the join, which would otherwise wait for a thread still blocked in
        // inhale.
        bindings::stopInhale(reader == &studio_ ? kStudioPipe : kLauncherPipe);
        reader->join();
    }
}

void PipeReaders::read(int32_t pipe, void (*callback)(const uint8_t*, uint32_t)) {
    currentReaders = this;
    // An exception that left the thread's function would terminate the process, so it ends only
    // this reader.
    try {
        while (bindings::inhale(pipe, callback) == 0) {
        }
    } catch (...) {
        logger::log(QString("pipe %1 reader ended: %2")
                        .arg(pipe)
                        .arg(logger::outside(errorText(std::current_exception()))));
    }
    currentReaders = nullptr;
}

void PipeReaders::onStudioMessage(const uint8_t* data, uint32_t length) {
    PipeReaders* readers = currentReaders;
    std::optional<QString> text = readStudioText(data, length);
    if (!text) {
        logger::log("dropped a message from the creation tool: text without its closing 0 byte",
                    LogLevel::warning);
        return;
    }
    // The readers are joined before they go, so they outlive every message posted here.
    QMetaObject::invokeMethod(
        readers, [readers, text = std::move(*text)] { readers->onStudioText_(text); }, Qt::QueuedConnection);
}

void PipeReaders::onLauncherMessage(const uint8_t* data, uint32_t length) {
    PipeReaders* readers = currentReaders;
    QString why;
    std::optional<IncomingCall> call = bindings::acceptCall(data, length, &why);
    if (!call) {
        logger::log("dropped a message from the game player: " + logger::outside(why), LogLevel::warning);
        return;
    }
    // Read on the inhaling thread while the sender is still the pipe's peer.
    call->peer = bindings::peerSerial(kLauncherPipe);
    // Calls still queued when the object is destroyed are discarded by Qt with it, so the lambda's
    // raw pointer is not used afterwards.
    QMetaObject::invokeMethod(
        readers, [readers, call = std::move(*call)] { readers->onLauncherCall_(call); },
        Qt::QueuedConnection);
}

} // namespace uvk
