#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// The system's requests to quit: SIGTERM (the session ends, a service manager stops the
// launcher), SIGINT (a terminal's interrupt) and SIGHUP (its terminal went away). Each reaches
// the event loop as one call of `quit`, made there and not in the signal handler, so that the
// launcher quits as it does when its window is closed. A second request while that quit runs
// ends the process as the signal's default does. One object at a time; destroying it restores
// the default handling.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> quit);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void received();

    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
    bool quitting_ = false;
};
