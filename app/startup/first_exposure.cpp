#include "app/startup/first_exposure.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace startup {

namespace {

// Lives as a child of the window until it has run the work.
class FirstExposure final : public QObject {
public:
    FirstExposure(QWidget& window, std::function<void()> work, std::chrono::milliseconds limit)
        : QObject(&window), work_(std::move(work)) {
        window.winId();
        if (QWindow* native = window.windowHandle()) {
            native->installEventFilter(this);
        }
        QTimer::singleShot(limit, this, &FirstExposure::run);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* native = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && native != nullptr && native->isExposed()) {
            // Queued: the exposure is painted and flushed while this event is handled.
            QMetaObject::invokeMethod(this, &FirstExposure::run, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void run() {
        if (!work_) {
            return;
        }
        std::exchange(work_, nullptr)();
        deleteLater();
    }

    std::function<void()> work_;
};

} // namespace

void runAfterFirstExposure(QWidget& window, std::function<void()> work, std::chrono::milliseconds limit) {
    new FirstExposure(window, std::move(work), limit);
}

} // namespace startup
