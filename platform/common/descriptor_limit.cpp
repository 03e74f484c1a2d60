/*
 * Raises the process's soft descriptor limit while letting the programs it starts run under the
 * earlier one. raiseForLauncher keeps the old value in one atomic, which a fork handler puts back
 * in forked children and startLimitEntry offers as an environment entry. A started program calls
 * takeBackStartLimit, which applies the value from that variable and then removes it.
 */
#include "platform/common/descriptor_limit.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace descriptor_limit {

namespace {

// The soft limit the process was started with, kept by raiseForLauncher; 0 until then. Read by
// the fork handler in the child, where only a plain load is safe.
std::atomic<rlim_t> keptStartLimit{0};

void giveStartLimitToForkedChild() { setSoftLimit(keptStartLimit.load(std::memory_order_relaxed)); }

// The limit a program of ours was told in the variable; none when it is missing or not a number.
rlim_t toldStartLimit() {
    const char* told = std::getenv(kStartSoftLimitVariable);
    if (told == nullptr) {
        return 0;
    }
    rlim_t value = 0;
    const char* end = told + std::strlen(told);
    const auto [rest, problem] = std::from_chars(told, end, value);
    // Trailing characters void the whole value: "1024k" gives 0, which setSoftLimit ignores.
    return problem == std::errc() && rest == end ? value : 0;
}

} // namespace

Raise raiseForLauncher(rlim_t need) {
    Raise raise;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        raise.error = errno;
        return raise;
    }
    raise.before = raise.after = limit.rlim_cur;
    // The hard limit caps the request: a need of 65536 under a hard limit of 4096 becomes 4096.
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
    keptStartLimit.store(raise.before);
    static std::once_flag installed;
    // Fork handlers cannot be unregistered, so a second raise must not add another.
    std::call_once(installed, [] { ::pthread_atfork(nullptr, nullptr, giveStartLimitToForkedChild); });
    return raise;
}

rlim_t softLimitForChildren() {
    if (const rlim_t kept = keptStartLimit.load(); kept > 0) {
        return kept;
    }
    rlimit limit{};
    // A failed query yields RLIM_INFINITY, which setSoftLimit takes as nothing to change.
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

std::string startLimitEntry() {
    const rlim_t kept = keptStartLimit.load();
    return kept > 0 ? std::string(kStartSoftLimitVariable) + "=" + std::to_string(kept) : std::string();
}

// Runs in forked children too, so it must not lock or allocate. Zero, RLIM_INFINITY or a value
// above the hard limit changes nothing.
void setSoftLimit(rlim_t soft) noexcept {
    rlimit limit{};
    if (soft > 0 && soft != RLIM_INFINITY && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || soft <= limit.rlim_max)) {
        limit.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void nameStartLimitForHelpers() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        ::setenv(kStartSoftLimitVariable, std::to_string(limit.rlim_cur).c_str(), 1);
    }
}

void takeBackStartLimit() {
    if (std::getenv(kStartSoftLimitVariable) == nullptr) {
        return;
    }
    setSoftLimit(toldStartLimit());
    ::unsetenv(kStartSoftLimitVariable);
}

} // namespace descriptor_limit
