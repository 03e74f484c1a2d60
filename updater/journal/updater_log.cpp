#include "updater/journal/updater_log.h"

#include "platform/common/file_descriptor.h"

#include <QDateTime>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace updater_log {

namespace {

std::mutex logMutex;
std::string logFile;

bool append(const QByteArray& line) {
    if (logFile.empty()) {
        return false;
    }
    // Never through a link: an elevated run must not be steered into another file.
    const FileDescriptor descriptor(
        ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    return descriptor.isValid() &&
           ::write(descriptor.get(), line.constData(), static_cast<size_t>(line.size())) == line.size();
}

} // namespace

std::string outside(const std::string& value) {
    return logger::outside(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())))
        .toStdString();
}

void openIn(const std::string& folder) {
    const std::lock_guard lock(logMutex);
    logFile = folder + "/updater.log";
}

void write(const std::string& message, LogLevel level) noexcept {
    try {
        const QByteArray line =
            logger::formatLine(QDateTime::currentDateTime(), level, QString::fromStdString(message));
        const std::lock_guard lock(logMutex);
        if (!append(line)) {
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
            std::fflush(stderr);
        }
    } catch (...) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

} // namespace updater_log
