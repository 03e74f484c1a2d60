#pragma once

#include <QWidget>
#include <chrono>
#include <functional>

namespace startup {

// Runs `work` once on the main thread, right after the window's first exposure has been painted
// and sent to the screen, or once `limit` has passed when the window is not exposed by then.
// Work that would compete with the first frame for the processor or the dynamic linker waits
// for it this way. Nothing runs when the window goes away first.
void runAfterFirstExposure(QWidget& window, std::function<void()> work, std::chrono::milliseconds limit);

} // namespace startup
