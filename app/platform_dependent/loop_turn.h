#pragma once

#include <coroutine>

// co_await LoopTurn() lets the event loop turn once, for a long job on the UI thread to pause. A
// pause ends at the latest with the application object, so that a quit never leaves a job
// suspended here, holding what it has read. Yields whether the application still runs: a job
// resumed by its end must stop.
class LoopTurn {
public:
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiting);
    bool await_resume() const noexcept;
};
