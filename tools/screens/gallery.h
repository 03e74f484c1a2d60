#pragma once

#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

// The screen gallery: every screen, page and dialog of the launcher rendered offscreen into
// one PNG file each, named after the screen and its state (e.g. "main_explore").
namespace screens {

struct Shot {
    QString name;
    // An empty size takes the widget's own (its size hint).
    QSize size;
    // Builds the widget in the state to show; the gallery owns it until the picture is taken.
    std::function<std::unique_ptr<QWidget>()> make;
    // How long the event loop runs before the picture, for widgets that settle asynchronously.
    int settleMs = 100;
};

using ShotList = std::vector<Shot>;

// Each feature's shots register themselves from their own source file, so adding a feature
// touches no shared list: `const screens::Registration reg([](screens::ShotList& s) { ... });`
class Registration {
public:
    explicit Registration(std::function<void(ShotList&)> add);
};

ShotList allShots();

// Work that a shot shows under way (an upload part done) awaits this instead of never ending:
// it resumes once the shot's picture is taken and its widget destroyed, so nothing a shot
// started outlives the gallery.
QCoro::Task<> untilShotEnds();

// Resumes every wait of untilShotEnds(); the gallery calls it after destroying each shot.
void endShot();

} // namespace screens
