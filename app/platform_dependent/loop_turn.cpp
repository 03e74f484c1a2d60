/*
 * Suspends a coroutine until a zero timer fires or the application object is destroyed. Without an
 * application it does not suspend at all.
 */
#include "app/platform_dependent/loop_turn.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <memory>
#include <utility>

bool LoopTurn::await_ready() const noexcept { return QCoreApplication::instance() == nullptr; }

void LoopTurn::await_suspend(std::coroutine_handle<> waiting) {
    // Whichever comes first resumes the job; the other then finds nothing to resume.
    auto once = std::make_shared<std::coroutine_handle<>>(waiting);
    auto ended = std::make_shared<QMetaObject::Connection>();
    QCoreApplication* app = QCoreApplication::instance();
    *ended = QObject::connect(app, &QObject::destroyed, [once] { std::exchange(*once, {}).resume(); });
    QTimer::singleShot(0, app, [once, ended] {
        // Comes before the resume, which empties the shared handle: a later destroyed signal must
        // not resume it again.
        QObject::disconnect(*ended);
        std::exchange(*once, {}).resume();
    });
}

// QCoreApplication clears its instance before destroyed is emitted, so a job resumed by that
// signal gets false.
bool LoopTurn::await_resume() const noexcept { return QCoreApplication::instance() != nullptr; }
