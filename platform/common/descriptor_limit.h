#pragma once

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>

// The launcher raises its own soft limit of open descriptors; the programs it starts get the soft
// limit it was started with. A program that uses select() cannot take descriptors past 1,024,
// and one that closes every descriptor up to its limit before it starts another program takes
// minutes where the hard limit is near a billion.
namespace descriptor_limit {

// The soft limit the launcher was started with, in decimal; set by the raise, so that the
// programs of ours that it starts (the updater, the web engine's helper start) take it back.
inline constexpr char kStartSoftLimitVariable[] = "ZORVAN_START_DESCRIPTOR_LIMIT";

// What the launcher needs for itself at most: the chat cache's boxes, the program pipes, the web
// engine's channels and helpers, the log, with room to spare.
inline constexpr rlim_t kLauncherNeed = 8192;

struct Raise {
    rlim_t before = 0;
    rlim_t after = 0;
    int error = 0; // errno of a raise that failed
};

// Raises the soft limit to `need`, never past the hard limit and never down. The caller records
// `before` in kStartSoftLimitVariable when the limit changed (and removes a value inherited from
// elsewhere when it did not).
inline Raise raiseTo(rlim_t need) {
    Raise raise;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        raise.error = errno;
        return raise;
    }
    raise.before = raise.after = limit.rlim_cur;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY || need < limit.rlim_max ? need : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return raise;
    }
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        raise.error = errno;
        return raise;
    }
    raise.after = wanted;
    return raise;
}

// The soft limit the programs this process starts get: the recorded start limit, else the
// current one.
inline rlim_t softLimitForChildren() {
    if (const char* recorded = std::getenv(kStartSoftLimitVariable)) {
        rlim_t value = 0;
        const char* end = recorded + std::strlen(recorded);
        const auto [rest, problem] = std::from_chars(recorded, end, value);
        if (problem == std::errc() && rest == end && value > 0) {
            return value;
        }
    }
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// Between fork and exec: sets the soft limit to `soft` (async-signal-safe). A soft limit above
// the hard one is left as it is.
inline void setSoftLimit(rlim_t soft) noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && soft != RLIM_INFINITY &&
        (limit.rlim_max == RLIM_INFINITY || soft <= limit.rlim_max)) {
        limit.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Programs started through the C library's fork (Qt's detached starts, such as the opener that
// starts the browser for a link) get `soft` back in the child, before they run. Set once.
inline void giveForkedChildren(rlim_t soft) {
    static const rlim_t kept = soft;
    static const int registered = ::pthread_atfork(nullptr, nullptr, [] { setSoftLimit(kept); });
    (void)registered;
}

// For a program of ours that the launcher started: takes the launcher's start limit back before
// anything else, and removes the variable so that nothing it starts sees it.
inline void takeBackStartLimit() {
    if (std::getenv(kStartSoftLimitVariable) != nullptr) {
        setSoftLimit(softLimitForChildren());
        ::unsetenv(kStartSoftLimitVariable);
    }
}

} // namespace descriptor_limit
