#pragma once

// The signal side of the system's requests to quit: SIGTERM (the session ends, a service manager
// stops the launcher), SIGINT (a terminal's interrupt) and SIGHUP (its terminal went away). It
// needs nothing beyond the C library, so the launcher's program sets it up first thing, before it
// loads the rest of itself (see main.cpp): a request while the system loads the launcher's
// libraries is kept for it too. The first request puts back the default handling of all three: a
// second one of any kind ends the process at once.
struct QuitCatch {
    // Readable once a request has come.
    int readEnd;
    // Whether a request has come.
    bool (*requested)();
    // Puts back the default handling and closes the ends.
    void (*release)();
};

namespace quit_catch {

// Catches the signals from now on. Null when the socket pair cannot be made.
const QuitCatch* start() noexcept;

} // namespace quit_catch
