/*
 * Filters the whole application's events for the first paint of a top-level widget, then writes
 * the time from the event loop and stops filtering.
 */
#include "runner/first_frame_probe.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace {

class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(QApplication& application, QString file)
        : QObject(&application), m_file(std::move(file)) {
        application.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(watched);
        // The cast gives null for objects that are not widgets. The filter stays installed until
        // record() runs, so m_seen keeps further paints from queuing it again.
        if (event->type() == QEvent::Paint && widget != nullptr && widget->isWindow() && !m_seen) {
            m_seen = true;
            // Queued, so the time is taken once this paint has been handed to the window system.
            QTimer::singleShot(0, this, &FirstFrameProbe::record);
        }
        return false;
    }

private:
    void record() {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        QFile out(m_file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(QByteArray::number(static_cast<qlonglong>(now.count())) + "\n");
        }
        // Done even when the file could not be opened, so there is one attempt only.
        QCoreApplication::instance()->removeEventFilter(this);
    }

    QString m_file;
    bool m_seen = false;
};

} // namespace

void installFirstFrameProbe(QApplication& application) {
    const QString file = qEnvironmentVariable("ZORVAN_FIRST_FRAME_FILE");
    if (!file.isEmpty()) {
        // Owned by the application object, its parent, which deletes it.
        new FirstFrameProbe(application, file);
    }
}
