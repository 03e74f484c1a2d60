#pragma once

#include <QPointer>
#include <QSocketNotifier>
#include <functional>

// The system's requests to quit: SIGTERM (the session ends, a service manager stops the
// launcher), SIGINT (a terminal's interrupt) and SIGHUP (its terminal went away). They are caught
// from the program's first steps on (catchEarly, before the libraries it links initialise), so
// that a request while the launcher starts quits it too instead of ending it by the signal. Each reaches the
// event loop as one call of the quit function, made there and not in the signal handler, so that
// the launcher quits as it does when its window is closed. The first request puts back the
// default handling of all three: a second one of any kind ends the process at once. One object
// at a time; destroying it restores the default handling.
class QuitSignals {
public:
    // Catches the signals from now on; only calls that need no initialised library. Does nothing
    // when they are caught already or the socket pair cannot be made.
    static void catchEarly() noexcept;

    // Takes over what catchEarly set up (or sets it up now); throws when it cannot.
    QuitSignals();
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether a request has come.
    static bool requested();

    // Once the application object exists: `quit` runs in the event loop for the first request,
    // also for one that came before this call.
    void deliverTo(std::function<void()> quit);

    // Back to the default handling, for a process that goes on without an event loop to quit.
    void release();

private:
    void received();

    std::function<void()> quit_;
    QPointer<QSocketNotifier> notifier_;
    bool delivered_ = false;
};
