#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace binding_test {

// Pipes of the test process: the launcher's two and one to stop.
constexpr int32_t kStudioPipe = 0;
constexpr int32_t kPlayerPipe = 1;
constexpr int32_t kStoppedPipe = 2;

// Gives the launcher's settings (with a third pipe) through the binding and starts the library,
// the first time it is called.
void initializeBinding();

QString pipeName(int32_t pipe);

void exhale(int32_t pipe, const QByteArray& bytes);

} // namespace binding_test
