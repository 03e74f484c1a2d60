// Runs a guarded application whose event handler throws, then reports what the error handler
// received and that the event loop went on.
#include "platform/engine/guarded_application.h"

#include <QTimer>
#include <cstdio>
#include <stdexcept>

namespace {

class Throwing : public QObject {
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            throw std::runtime_error("boom");
        }
        return QObject::event(event);
    }
};

} // namespace

int main(int argc, char** argv) {
    engine::GuardedApplication application(argc, argv);
    engine::GuardedApplication::setErrorHandler([](std::exception_ptr error, const QString& context) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& exception) {
            std::printf("handled: %s (%s)\n", exception.what(), qPrintable(context));
        }
    });
    Throwing target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QTimer::singleShot(50, &application, [] {
        std::printf("loop went on\n");
        QCoreApplication::quit();
    });
    return application.exec();
}
