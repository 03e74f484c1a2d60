// Logs and then ends the way its first argument names, so that a test can read what reached the
// log file: "exit" returns from main, "segv" and "abort" crash, "crash-log" crashes with the
// development-kit library's crash log (the second argument) installed after the logger, and
// "stuck" crashes while the log writer is held inside open() by a lease on the log file, and
// "held-exit" returns from main while lines that could not be written wait behind a hold.
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "platform/uvk/uvk.h"

#include <QFile>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kLines = 1000;

void logLines(int from, int to) {
    for (int i = from; i < to; ++i) {
        logger::log(QStringLiteral("line %1").arg(i));
    }
}

// Holds the writer in open() of the log file: a read lease makes a writer's open wait for it.
int holdWriterInOpen() {
    logger::log("first");
    logger::flush();
    std::signal(SIGIO, SIG_IGN); // the lease break is announced with SIGIO
    const QByteArray file = QFile::encodeName(path::applicationSupportDirectory() + "/log.txt");
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        return 3;
    }
    logger::log("second");
    logger::log("third");
    while (::fcntl(fd, F_GETLEASE) != F_UNLCK) {
        QThread::msleep(1);
    }
    logger::log("fourth");
    std::raise(SIGSEGV);
    return 0;
}

// A line the full disk refused waits behind a hold; the disk has room again when main returns.
int exitWithAHeldBacklog() {
    logger::log("first");
    logger::flush();
    const QString file = path::applicationSupportDirectory() + "/log.txt";
    if (!QFile::remove(file) || !QFile::link("/dev/full", file)) {
        return 3;
    }
    logger::log("refused");
    logger::flush();
    logger::holdBacklog(true);
    if (!QFile::remove(file)) {
        return 3;
    }
    logger::log("held");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !path::initialize()) {
        return 2;
    }
    const char* how = argv[1];
    if (std::strcmp(how, "stuck") == 0) {
        return holdWriterInOpen();
    }
    if (std::strcmp(how, "held-exit") == 0) {
        return exitWithAHeldBacklog();
    }
    logLines(0, kLines / 2);
    if (std::strcmp(how, "crash-log") == 0 && argc == 3) {
        uvk_context_set("uvk.crash.log_file_path", argv[2]);
        uvk_initialize();
    }
    logLines(kLines / 2, kLines);
    if (std::strcmp(how, "abort") == 0) {
        std::abort();
    }
    if (std::strcmp(how, "exit") != 0) {
        std::raise(SIGSEGV);
    }
    return 0;
}
