#pragma once

#include <functional>

// Hands work from gRPC's own threads to the application's main thread.
namespace kestrane::main_thread {

// Must run on the main thread (with a QCoreApplication) before the first post.
void prepare();

// Queues the work on the main thread's event loop. Safe from any thread; once the
// application object is gone the work is dropped instead.
void post(std::function<void()> work);

} // namespace kestrane::main_thread
