// Recovers the remembered session in a process of its own (so a test can give it a broken
// credential store) and prints the token it got, or nothing.
#include "app/platform_dependent/session.h"
#include "app/utils/path.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    path::initialize();
    session::recoverSession().then([](const std::optional<session::RememberedSession>& remembered) {
        if (remembered) {
            std::printf("%s", qPrintable(remembered->token));
        }
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}
