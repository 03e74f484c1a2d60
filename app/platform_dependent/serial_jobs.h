#pragma once

#include <coroutine>
#include <deque>

// Lets one job (or up to `capacity` jobs) run at a time: a coroutine awaits its turn and holds it
// until the Turn goes out of scope; waiting jobs start in the order they asked. Used from one
// thread (the UI thread).
class SerialJobs {
public:
    class Turn {
    public:
        explicit Turn(SerialJobs* owner) : owner_(owner) {}
        Turn(Turn&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (owner_ != nullptr) {
                owner_->pass();
            }
        }

    private:
        SerialJobs* owner_;
    };

    class Awaiter {
    public:
        explicit Awaiter(SerialJobs* owner) : owner_(owner) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiting) { owner_->waiting_.push_back(waiting); }
        Turn await_resume() noexcept { return Turn(owner_); }

    private:
        SerialJobs* owner_;
    };

    explicit SerialJobs(int capacity = 1) : capacity_(capacity) {}
    SerialJobs(const SerialJobs&) = delete;
    SerialJobs& operator=(const SerialJobs&) = delete;

    // co_await jobs.turn() gives the Turn once every earlier job has given its own back.
    Awaiter turn() { return Awaiter(this); }

    // No job holds the turn and none waits for it.
    bool idle() const { return running_ == 0; }

private:
    // Hands the turn to the next waiting job, resumed from the event loop rather than from
    // inside the finishing job.
    void pass();

    int capacity_;
    int running_ = 0;
    std::deque<std::coroutine_handle<>> waiting_;
};
