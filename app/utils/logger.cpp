/*
 * Formats each message into a finished line on the calling thread and queues it with the writer,
 * so a line carries the time of the call, not of the disk write. When formatting or queueing
 * throws, the text goes straight to standard error instead. Toolkit messages take the same path
 * once logToolkitMessages has installed its handler. log does not call outside itself, so callers
 * wrap foreign values first, as that handler does.
 */
#include "app/utils/logger.h"

#include "app/utils/log_writer.h"
#include "platform/common/log_line.h"

#include <cstdio>

namespace logger {

namespace {

// Stays null until logToolkitMessages stores the handler it replaced, hence the check before the
// call.
QtMessageHandler previousToolkitHandler = nullptr;

void logToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousToolkitHandler != nullptr) {
        previousToolkitHandler(type, context, message);
    }
    // The toolkit's messages quote what they were given (addresses, file names) and carry the
    // web pages' console lines and uncaught errors as the pages wrote them.
    switch (type) {
    case QtWarningMsg: log(outside(message), LogLevel::warning); break;
    case QtCriticalMsg: log(outside(message), LogLevel::error); break;
    case QtFatalMsg:
        // The toolkit aborts next; written from here, before that, the line need not wait for the
        // crash handler.
        log(outside(message), LogLevel::error);
        flush();
        break;
    case QtDebugMsg:
    case QtInfoMsg: break;
    }
}

void writeToStandardError(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QString toTag(LogLevel level) { return QString::fromLatin1(log_line::tag(level)); }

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
    const QByteArray text = message.toUtf8();
    const std::string line =
        log_line::format({date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()},
                         level, std::string_view(text.constData(), static_cast<size_t>(text.size())));
    return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
}

QString outside(const QString& value) {
    QString shown;
    qsizetype bytes = 0;
    qsizetype kept = 0;
    for (; kept < value.size(); ++kept) {
        const QChar c = value.at(kept);
        QString piece;
        if (c == u'\n') {
            piece = QStringLiteral("\\n");
        } else if (c == u'\r') {
            piece = QStringLiteral("\\r");
        } else if (c == u'\t') {
            piece = QStringLiteral("\\t");
        } else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) {
            piece = QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else if (c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            piece = QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else if (c.isHighSurrogate() && kept + 1 < value.size() && value.at(kept + 1).isLowSurrogate()) {
            // A surrogate pair is taken whole, since neither half converts to valid UTF-8 alone.
            piece = value.mid(kept, 2);
        } else {
            piece = c;
        }
        // Measured after escaping: a line feed counts as two bytes, so at 4095 bytes it would make
        // 4097 and the loop stops, while a one-byte letter still fits.
        const qsizetype size = piece.toUtf8().size();
        if (bytes + size > kOutsideValueLimit) {
            break;
        }
        bytes += size;
        shown += piece;
        // The loop's own step passes one unit, so a pair needs one more; the surrogate test tells
        // it from two-character escapes such as "\n".
        kept += piece.size() == 2 && piece.at(0).isHighSurrogate() ? 1 : 0;
    }
    if (kept < value.size()) {
        // Counts the original value, not its escaped form, and comes on top of the limit: 3000
        // line feeds keep 2048 and report 3000 bytes.
        shown += QStringLiteral("[cut: %1 bytes in all]").arg(value.toUtf8().size());
    }
    return shown;
}

void log(const QString& message, LogLevel level) noexcept {
    QByteArray line;
    try {
        line = formatLine(QDateTime::currentDateTime(), level, message);
        writer::enqueue(line);
        return;
    } catch (...) {
        // A failed allocation must not take the caller down with it.
    }
    // An empty line means formatting failed, so the bare message goes out without time or level;
    // otherwise only the queueing failed.
    writeToStandardError(line.isEmpty() ? message.toUtf8() + '\n' : line);
}

void flush() noexcept { writer::flush(); }

void holdBacklog(bool held) noexcept { writer::holdBacklog(held); }

void logToolkitMessages() {
    const QtMessageHandler previous = qInstallMessageHandler(logToolkitMessage);
    // A repeated call gets this same handler back; storing it would make logToolkitMessage call
    // itself without end.
    if (previous != logToolkitMessage) {
        previousToolkitHandler = previous;
    }
}

void restartForTests() { writer::restart(); }

} // namespace logger
