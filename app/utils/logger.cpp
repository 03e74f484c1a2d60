#include "app/utils/logger.h"

#include "app/utils/path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace logger {

namespace {

std::mutex logMutex;
// Set while this thread writes a line: a line logged from inside that write (a toolkit warning
// routed back to the log) goes to standard error instead of waiting on the lock it holds.
thread_local bool writing = false;
QString logFile; // empty until the first line of this run

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

constexpr QFile::Permissions kUserOnly = QFile::ReadOwner | QFile::WriteOwner;

QString createLogFile() {
    const QString folder = QDir(path::applicationSupportDirectory()).absolutePath();
    const QString target = folder + "/log.txt";
    if (QFileInfo::exists(target)) {
        const QString previous = folder + "/previous-log.txt";
        const QFileInfo previousInfo(previous);
        if (previousInfo.isDir()) {
            QDir(previous).removeRecursively();
        } else if (previousInfo.exists() || previousInfo.isSymLink()) {
            QFile::remove(previous);
        }
        QFile::rename(target, previous);
    }
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    file.setPermissions(kUserOnly);
    return target;
}

bool appendDurably(const QString& target, const QByteArray& line) {
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    const bool written = file.write(line) == line.size() && file.flush();
    return written && ::fdatasync(file.handle()) == 0;
}

QtMessageHandler previousToolkitHandler = nullptr;

void logToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousToolkitHandler != nullptr) {
        previousToolkitHandler(type, context, message);
    }
    switch (type) {
    case QtWarningMsg: log(message, LogLevel::warning); break;
    case QtCriticalMsg:
    case QtFatalMsg: log(message, LogLevel::error); break;
    case QtDebugMsg:
    case QtInfoMsg: break;
    }
}

void writeToStandardError(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QString toTag(LogLevel level) {
    switch (level) {
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warning: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERRO");
    case LogLevel::severe: return QStringLiteral("SEVE");
    }
    return QStringLiteral("INFO");
}

QString toString(LogLevel level) {
    switch (level) {
    case LogLevel::info: return QStringLiteral("LogLevel.info");
    case LogLevel::warning: return QStringLiteral("LogLevel.warning");
    case LogLevel::error: return QStringLiteral("LogLevel.error");
    case LogLevel::severe: return QStringLiteral("LogLevel.severe");
    }
    return QStringLiteral("LogLevel.info");
}

QByteArray formatLine(const QDateTime& localTime, LogLevel level, const QString& message) {
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    const QString line = QString::number(date.year()) + '-' + twoDigits(date.month()) + '-' +
                         twoDigits(date.day()) + ' ' + twoDigits(time.hour()) + ':' +
                         twoDigits(time.minute()) + ':' + twoDigits(time.second()) + " [" + toTag(level) +
                         "] " + message + '\n';
    return line.toUtf8();
}

void log(const QString& message, LogLevel level) noexcept {
    QByteArray line;
    try {
        line = formatLine(QDateTime::currentDateTime(), level, message);
        if (writing) {
            writeToStandardError(line);
            return;
        }
        const std::lock_guard lock(logMutex);
        const struct WritingScope {
            WritingScope() { writing = true; }
            ~WritingScope() { writing = false; }
        } scope;
        if (logFile.isEmpty()) {
            logFile = createLogFile();
        }
        if (!logFile.isEmpty() && appendDurably(logFile, line)) {
            return;
        }
    } catch (...) {
        // An unset folder or a failed allocation must not take the caller down with it.
    }
    writeToStandardError(line.isEmpty() ? message.toUtf8() + '\n' : line);
}

void logToolkitMessages() {
    const QtMessageHandler previous = qInstallMessageHandler(logToolkitMessage);
    if (previous != logToolkitMessage) {
        previousToolkitHandler = previous;
    }
}

void restartForTests() {
    const std::lock_guard lock(logMutex);
    logFile.clear();
}

} // namespace logger
