/*
 * Keeps a copy of the environment the process was started with and hands it out without the window
 * tokens, falling back to the current environment while no copy is held.
 */
#include "app/utils/given_environment.h"

#include "platform/common/window_tokens.h"

#include <QFile>
#include <mutex>
#include <optional>

namespace given_environment {

namespace {

// The optional stays empty until record() has succeeded; the mutex guards it.
struct Kept {
    std::mutex mutex;
    std::optional<QProcessEnvironment> environment;
};

Kept& kept() {
    static Kept instance;
    return instance;
}

// The kernel's copy of the environment of the process's start: "NAME=value" entries, each ended
// by a NUL. The process's own changes since do not show there.
std::optional<QProcessEnvironment> startEnvironment() {
    QFile file(QStringLiteral("/proc/self/environ"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QProcessEnvironment environment;
    // "A=b=c" gives the name A and the value "b=c", as only the first '=' splits. The empty piece
    // after the last NUL has no '=' and is skipped.
    for (const QByteArray& entry : file.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0) {
            environment.insert(QString::fromLocal8Bit(entry.left(equals)),
                               QString::fromLocal8Bit(entry.mid(equals + 1)));
        }
    }
    return environment;
}

// Works on its own copy, so the kept environment still holds the tokens.
QProcessEnvironment withoutWindowTokens(QProcessEnvironment environment) {
    for (const char* name : window_tokens::kVariables) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

} // namespace

void record() {
    // Read before the lock is taken, so given() never waits for the file.
    std::optional<QProcessEnvironment> environment = startEnvironment();
    const std::lock_guard lock(kept().mutex);
    kept().environment = std::move(environment);
}

QProcessEnvironment given() {
    {
        const std::lock_guard lock(kept().mutex);
        if (kept().environment) {
            return withoutWindowTokens(*kept().environment);
        }
    }
    return withoutWindowTokens(QProcessEnvironment::systemEnvironment());
}

} // namespace given_environment
