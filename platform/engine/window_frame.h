#pragma once

#include "platform/engine/engine_export.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace engine {

struct ZORVAN_ENGINE_EXPORT WindowFrameOptions {
    // The window has no system frame; the application draws its own title bar and buttons.
    bool customFrame = false;
    // The window stays hidden after creation until the application shows it.
    bool hiddenAtStartup = false;
};

// Operations on a top-level window, shared by the window frame and its widgets.
namespace window_ops {

ZORVAN_ENGINE_EXPORT void minimize(QWidget& window);
// Shows the window in front: a minimised one comes back as it was before (maximised or not).
// Where only the compositor brings a window forward (Wayland), it does so for the activation
// token the desktop gave (xdg-activation); without one, or where the compositor offers no
// activation, the window stays where it is. On X11 the window is marked with the id of the start
// that brought it forward, whose launch feedback then ends.
ZORVAN_ENGINE_EXPORT void bringToFront(QWidget& window, const QString& activationToken = {},
                                       const QString& startupId = {});
// Maximises the window, or restores it when it is maximised.
ZORVAN_ENGINE_EXPORT void maximizeOrRestore(QWidget& window);
ZORVAN_ENGINE_EXPORT void close(QWidget& window);
// Centres the window (with its frame) in the available area of its screen.
ZORVAN_ENGINE_EXPORT void centre(QWidget& window);
// Whether a window can be placed by the program: not on Wayland, where the compositor alone
// places windows.
ZORVAN_ENGINE_EXPORT bool clientPlacesWindows();

} // namespace window_ops

// The window operations the application uses, on the top-level window that holds the engine's
// view (the runner's main window once the view is its child content). Sizes are logical pixels.
class ZORVAN_ENGINE_EXPORT WindowFrame : public QObject {
    Q_OBJECT
public:
    // Process-wide options, set by the runner before it creates its main window.
    static void configure(const WindowFrameOptions& options);
    static WindowFrameOptions options();
    // The tokens the desktop gave the process's start, which the program took out of its
    // environment at its entry: the window's first showing makes its activation request with the
    // activation token (Wayland), and is marked with the start's id (DESKTOP_STARTUP_ID) and ends
    // its launch feedback (X11).
    static void setStartTokens(const QString& activationToken, const QString& startupId);

    // What a newly created main window does under the options: it becomes frameless for a
    // custom frame, and is shown at once unless it is kept hidden at start-up.
    static void prepareWindow(QWidget& window);

    explicit WindowFrame(QWidget& engineView, QObject* parent = nullptr);

    // The top-level window of the engine's view; none once the view is gone.
    QWidget* window() const;

    void minimize();
    void maximizeOrRestore();
    bool isMaximized() const;
    void close();
    void setMinimumSize(QSize size);
    // A maximised or full-screen window keeps its state: the size is the one it takes, centred,
    // when it is restored.
    void setSize(QSize size);
    // Centres the window on its screen. Where the compositor places windows (Wayland), a shown
    // window whose size changed since it was shown is hidden instead, so that the next show()
    // lets the compositor place it at its new size.
    void centre();
    void show();
    // A screen's window: its minimum and size, centred, shown.
    void present(QSize size);

    // Runs the callback once the engine has drawn its first frame: from the event loop, in the
    // order registered, and at once (from the event loop) when that has already happened.
    void doWhenWindowReady(std::function<void()> callback);
    bool isReady() const { return ready_; }

    // Called by the engine after its first frame.
    void markFirstFrameDrawn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> engineView_;
    // The size a maximised or full-screen window was given, for when it is restored.
    QSize restoredSize_;
    // The size of the window when show() last showed it.
    QSize mappedSize_;
    bool ready_ = false;
    std::vector<std::function<void()>> whenReady_;
};

} // namespace engine
