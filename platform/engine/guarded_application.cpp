/*
 * Wraps Qt's event delivery in a catch-all and passes what was caught, with the event type and
 * receiver class as context, to one process-wide handler or else to standard error.
 */
#include "platform/engine/guarded_application.h"

#include "platform/common/error_text.h"

#include <QMetaObject>
#include <cstdio>

namespace engine {

namespace {

// A function-local static is built on first use, so a handler can be set before the application
// object exists.
GuardedApplication::ErrorHandler& errorHandler() {
    static GuardedApplication::ErrorHandler handler;
    return handler;
}

} // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void GuardedApplication::setErrorHandler(ErrorHandler handler) { errorHandler() = std::move(handler); }

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const QString context = QStringLiteral("event %1 for %2")
                                    .arg(int(event->type()))
                                    .arg(QString::fromUtf8(receiver->metaObject()->className()));
        if (errorHandler()) {
            errorHandler()(std::current_exception(), context);
        } else {
            std::fprintf(stderr, "%s %s\n", qPrintable(errorText(std::current_exception())),
                         qPrintable(context));
        }
        // Reports the event as handled, since the interrupted delivery gave no result.
        return true;
    }
}

} // namespace engine
