/*
 * Turns the end of a gateway call into one log line and one analytics event, and supplies the
 * clock readings and status text this needs. CallCore takes a reading at the start and another
 * when the outcome arrives, then passes both to callEnded, which picks the success or failure
 * wording. statusText also provides the what() text of CallError.
 */
#include "app/kestrane/log_interceptor.h"

#include "app/utils/analytics/ga_event.h"
#include "app/utils/logger.h"

#include <array>
#include <chrono>

namespace kestrane::log_interceptor {

QString codeName(grpc::StatusCode code) {
    // Ordered by numeric status code, so the position is the code: 14 gives UNAVAILABLE. A
    // negative code becomes a huge index after the cast and falls to UNKNOWN_CODE.
    static constexpr std::array<const char*, 17> names{
        "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
        "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
        "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
        "DATA_LOSS", "UNAUTHENTICATED"};
    const auto index = static_cast<std::size_t>(code);
    return index < names.size() ? QString::fromLatin1(names[index]) : QStringLiteral("UNKNOWN_CODE");
}

qint64 nowMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// For example, readings of 1000000 and 2500999 give 1500999 / 1000 = 1500. Wall-clock readings can
// go backwards, so the result may be negative.
qint64 latencyMilliseconds(qint64 startedUs, qint64 endedUs) { return (endedUs - startedUs) / 1000; }

QString statusText(const grpc::Status& status) {
    // Name and message go in with a single arg call, so a percent sequence inside the message is
    // not replaced.
    return QStringLiteral("code %1 %2: %3")
        .arg(static_cast<int>(status.error_code()))
        .arg(codeName(status.error_code()), QString::fromStdString(status.error_message()));
}

namespace {

void sendEvent(const QString& name, const GAEvent::Attributes& attributes) {
    try {
        // Building and sending are both inside the try: a std::exception from either becomes a
        // warning and the call's outcome still reaches its waiter.
        GAEvent().custom(name, attributes).send();
    } catch (const std::exception& error) {
        logger::log(
            QStringLiteral("%1 not sent: %2").arg(name, logger::outside(QString::fromUtf8(error.what()))),
            LogLevel::warning);
    }
}

} // namespace

void callEnded(const QString& methodPath, qint64 startedUs, qint64 endedUs, const grpc::Status& status) {
    const qint64 latency = latencyMilliseconds(startedUs, endedUs);
    const QString latencyText = QString::number(latency);
    if (status.ok()) {
        logger::log(QStringLiteral("Rpc method %1 spend %2 ms.").arg(methodPath, latencyText));
        sendEvent(QStringLiteral("kestrane_grpc_latency"),
                  {{QStringLiteral("api_name"), methodPath}, {QStringLiteral("latency"), latencyText}});
    } else {
        logger::log(QStringLiteral("Rpc method %1 failed, spend %2 ms.").arg(methodPath, latencyText));
        sendEvent(QStringLiteral("kestrane_grpc_fail"), {{QStringLiteral("api_name"), methodPath},
                                                         {QStringLiteral("latency"), latencyText},
                                                         {QStringLiteral("error"), statusText(status)}});
    }
}

} // namespace kestrane::log_interceptor
