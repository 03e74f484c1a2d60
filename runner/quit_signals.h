#pragma once

#include "runner/quit_catch.h"

#include <QPointer>
#include <QSocketNotifier>
#include <functional>

// The system's requests to quit, caught since the program's first steps (QuitCatch), brought to
// the event loop: each reaches it as one call of the quit function, made there and not in the
// signal handler, so that the launcher quits as it does when its window is closed. Destroying it
// restores the default handling.
class QuitSignals {
public:
    // Throws when `caught` is null (the signals could not be caught).
    explicit QuitSignals(const QuitCatch* caught);
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether a request has come.
    bool requested() const { return caught_.requested(); }

    // Once the application object exists: `quit` runs in the event loop for the first request,
    // also for one that came before this call.
    void deliverTo(std::function<void()> quit);

private:
    void received();

    const QuitCatch& caught_;
    std::function<void()> quit_;
    QPointer<QSocketNotifier> notifier_;
    bool delivered_ = false;
};
