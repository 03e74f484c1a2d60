#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>

// The variables a desktop starts a program with for that program's own window: the start
// notification id of its entry's StartupNotify, and its xdg-activation token.
namespace start_tokens {

inline const QStringList kNames{QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("XDG_ACTIVATION_TOKEN")};

// Both, with values of a start, in the environment of a program to be started.
inline void addTo(QProcessEnvironment& environment) {
    environment.insert(kNames[0], QStringLiteral("vesprin-4711-desktop-test_TIME12345"));
    environment.insert(kNames[1], QStringLiteral("activation-token-of-the-start"));
}

// Both in this process's environment while the object lives: the programs it starts get them.
class Given {
public:
    Given() {
        QProcessEnvironment values;
        addTo(values);
        for (const QString& name : kNames) {
            qputenv(name.toUtf8().constData(), values.value(name).toUtf8());
        }
    }
    ~Given() {
        for (const QString& name : kNames) {
            qunsetenv(name.toUtf8().constData());
        }
    }
    Given(const Given&) = delete;
    Given& operator=(const Given&) = delete;
};

// Those of them in an environment a program recorded (names and values, as JSON), as
// "NAME=value" entries one after another; empty when there are none.
inline std::string foundIn(const QJsonObject& recorded) {
    QStringList found;
    for (const QString& name : kNames) {
        if (recorded.contains(name)) {
            found << name + "=" + recorded.value(name).toString();
        }
    }
    return found.join(' ').toStdString();
}

// The same in the environment of a running process, as the system recorded it at its start.
inline std::string foundInProcess(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable " + file.fileName().toStdString() + ">";
    }
    QStringList found;
    for (const QByteArray& entry : file.readAll().split('\0')) {
        for (const QString& name : kNames) {
            if (entry.startsWith(name.toUtf8() + "=")) {
                found << QString::fromUtf8(entry);
            }
        }
    }
    return found.join(' ').toStdString();
}

} // namespace start_tokens
