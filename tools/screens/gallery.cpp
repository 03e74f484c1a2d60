#include "tools/screens/gallery.h"

#include <coroutine>
#include <utility>

namespace screens {
namespace {

std::vector<std::function<void(ShotList&)>>& registrations() {
    static std::vector<std::function<void(ShotList&)>> all;
    return all;
}

// The waits of the shot now being made.
std::vector<std::coroutine_handle<>>& shotWaiters() {
    static std::vector<std::coroutine_handle<>> waiters;
    return waiters;
}

} // namespace

Registration::Registration(std::function<void(ShotList&)> add) { registrations().push_back(std::move(add)); }

ShotList allShots() {
    ShotList shots;
    for (const auto& add : registrations()) {
        add(shots);
    }
    return shots;
}

QCoro::Task<> untilShotEnds() {
    struct ShotEnd {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) const { shotWaiters().push_back(waiter); }
        void await_resume() const noexcept {}
    };
    const ShotEnd end;
    co_await end;
}

void endShot() {
    // A resumed task may start another wait; that one belongs to the next shot.
    for (const std::coroutine_handle<> waiter : std::exchange(shotWaiters(), {})) {
        waiter.resume();
    }
}

} // namespace screens
