// Uses the remembered session in a process of its own, so a test can give it a broken credential
// store or end it while a job is under way.
//   session_probe            recovers the session and prints the token it got, or nothing
//   session_probe store U T  starts storing user U with token T and quits at once
//   session_probe prefetch   starts reading the session ahead and quits at once
#include "app/platform_dependent/session.h"
#include "app/utils/path.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    path::initialize();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.value(0) == "store" && arguments.size() == 3) {
        session::persistSession(arguments[1], arguments[2]);
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
    } else if (arguments.value(0) == "prefetch") {
        session::prefetchSession();
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
    } else {
        session::recoverSession().then([](const std::optional<session::RememberedSession>& remembered) {
            if (remembered) {
                std::printf("%s", qPrintable(remembered->token));
            }
            QCoreApplication::exit(0);
        });
    }
    return QCoreApplication::exec();
}
