#pragma once

#include <QString>
#include <QtGlobal>
#include <grpcpp/support/status.h>

// Times each gateway call and reports its latency; it never changes a call.
namespace kestrane::log_interceptor {

// Local wall-clock time in microseconds since the Unix epoch.
qint64 nowMicroseconds();

// Whole milliseconds between two readings, truncated towards zero.
qint64 latencyMilliseconds(qint64 startedUs, qint64 endedUs);

// The status code's name, such as "UNAVAILABLE".
QString codeName(grpc::StatusCode code);

// "code 14 UNAVAILABLE: <message>": the text form of a failed call's status.
QString statusText(const grpc::Status& status);

// Logs "Rpc method <path> spend <n> ms." and sends "kestrane_grpc_latency" for a reply; logs
// "Rpc method <path> failed, spend <n> ms." and sends "kestrane_grpc_fail" (with the status's
// text form) for a failure. Never throws: the caller's outcome must not depend on reporting.
void callEnded(const QString& methodPath, qint64 startedUs, qint64 endedUs, const grpc::Status& status);

} // namespace kestrane::log_interceptor
