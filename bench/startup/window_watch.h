// Watches the X display from outside the programs under test: when a process maps its first
// top-level window, and when that window is drawn on (the X server's damage reports). Nothing
// runs inside the program, so this is a second measure beside the preloaded probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <unordered_set>

struct xcb_connection_t;

class WindowWatch {
public:
    // Connects to the display named by DISPLAY; throws when it has no damage extension.
    WindowWatch();
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // Starts over for a program just started as `pid`.
    void follow(pid_t pid);
    // Handles what the server has sent, waiting up to `timeout` for the first of it.
    void pump(std::chrono::microseconds timeout);

    // Monotonic nanoseconds, as read from the connection.
    std::optional<long long> mappedAt() const { return mappedAt_; }
    std::optional<long long> firstDamageAt() const { return firstDamageAt_; }
    std::optional<long long> lastDamageAt() const { return lastDamageAt_; }
    int damageCount() const { return damageCount_; }

private:
    void handle(const void* event, long long now);
    void watchDamage(std::uint32_t window);
    bool belongsToProgram(std::uint32_t window) const;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t pidAtom_ = 0;
    std::uint8_t damageEvent_ = 0;
    pid_t pid_ = 0;
    std::uint32_t window_ = 0;                  // the program's mapped top-level, once seen
    std::unordered_set<std::uint32_t> watched_; // top-level windows with a damage object
    std::optional<long long> mappedAt_;
    std::optional<long long> firstDamageAt_;
    std::optional<long long> lastDamageAt_;
    int damageCount_ = 0;
};
