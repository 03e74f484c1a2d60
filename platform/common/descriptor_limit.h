#pragma once

#include <string>
#include <sys/resource.h>

// The launcher raises its own soft limit of open descriptors; the programs it starts get the soft
// limit it was started with. A program that uses select() cannot take descriptors past 1,024,
// and one that closes every descriptor up to its limit before it starts another takes minutes
// where the hard limit is near a billion.
//
// Who does what:
// - the launcher's start-up calls raiseForLauncher once; it keeps the start limit in this
//   process and installs the fork handler that gives it back to children made by the C
//   library's fork (Qt's detached starts, such as the opener of a link);
// - programs the launcher starts itself take softLimitForChildren in the child, before they run;
// - programs of ours are told the start limit in kStartSoftLimitVariable and call
//   takeBackStartLimit first thing: the updater in the environment the launcher gives it
//   (startLimitEntry), the web engine's helper start in the process's environment, named there
//   by the web plug-in before any thread starts (nameStartLimitForHelpers). Other programs get
//   the environment the launcher was given, without the variable.
namespace descriptor_limit {

inline constexpr char kStartSoftLimitVariable[] = "ZORVAN_START_DESCRIPTOR_LIMIT";

// What the launcher needs for itself at most: the chat cache's boxes, the program pipes, the web
// engine's channels and helpers, the log, with room to spare.
inline constexpr rlim_t kLauncherNeed = 8192;

struct Raise {
    rlim_t before = 0;
    rlim_t after = 0;
    int error = 0; // errno of a raise that failed
};

// Raises the soft limit to `need`, never past the hard limit and never down. When it changed,
// `before` is kept as the limit for the programs this process starts, and the fork handler is
// installed (once).
Raise raiseForLauncher(rlim_t need);

// The soft limit the programs this process starts get: the kept start limit, else the current one.
rlim_t softLimitForChildren();

// "ZORVAN_START_DESCRIPTOR_LIMIT=<limit>" for the environment of a program of ours; empty when
// this process did not raise its limit.
std::string startLimitEntry();

// The soft limit to `soft`; async-signal-safe, for use between fork and exec. A soft limit above
// the hard one is left as it is.
void setSoftLimit(rlim_t soft) noexcept;

// Before any thread starts: names the current soft limit, the one the process was started with, in
// kStartSoftLimitVariable, for the programs of ours that a library starts from the process's
// environment (the web engine's helpers).
void nameStartLimitForHelpers();

// For a program of ours that the launcher started: takes the launcher's start limit back from
// kStartSoftLimitVariable before anything else, and removes the variable so that nothing it
// starts sees it.
void takeBackStartLimit();

} // namespace descriptor_limit
