#pragma once

#include "platform/engine/engine_export.h"

#include <QApplication>
#include <exception>
#include <functional>

namespace engine {

// The application object of a process that hosts the engine. An exception that escapes an
// event handler is handed to the error handler instead of unwinding through Qt's event loop,
// and the loop goes on.
class ZORVAN_ENGINE_EXPORT GuardedApplication : public QApplication {
    Q_OBJECT
public:
    using ErrorHandler = std::function<void(std::exception_ptr error, const QString& context)>;

    GuardedApplication(int& argc, char** argv);

    // Where escaped errors go; an empty handler restores the default, which writes them to
    // standard error.
    static void setErrorHandler(ErrorHandler handler);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace engine
