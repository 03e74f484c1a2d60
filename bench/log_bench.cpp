// Times logging as its callers see it: how long one logger::log call holds the caller, alone and
// in a burst, and how long until a burst is on disk. The log goes to a fresh folder under the
// given directory (default: the system's temporary folder), so the disk under test can be chosen.
#include "app/utils/logger.h"
#include "app/utils/path.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSingleCalls = 200;
constexpr int kBurst = 5000;

double microseconds(qint64 nanoseconds) { return static_cast<double>(nanoseconds) / 1000.0; }

void report(const char* name, std::vector<qint64> nanoseconds) {
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto at = [&nanoseconds](double share) {
        return nanoseconds[static_cast<size_t>(share * static_cast<double>(nanoseconds.size() - 1))];
    };
    std::printf("%-28s median %9.1f us   p99 %9.1f us   max %9.1f us\n", name, microseconds(at(0.5)),
                microseconds(at(0.99)), microseconds(nanoseconds.back()));
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/log-bench-XXXXXX" : QString());
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a folder to log into\n");
        return 1;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/cache"));
    if (!path::initialize()) {
        return 1;
    }
    logger::log("warm-up: creates the file of this run");
    logger::flush();

    // Calls spread out, as user actions make them: each finds the writer idle.
    std::vector<qint64> single;
    QElapsedTimer timer;
    for (int i = 0; i < kSingleCalls; ++i) {
        timer.start();
        logger::log(QStringLiteral("single line %1 of a spread-out run").arg(i));
        single.push_back(timer.nsecsElapsed());
        logger::flush();
        QThread::usleep(200);
    }
    report("one call, writer idle", single);

    std::vector<qint64> burst;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < kBurst; ++i) {
        timer.start();
        logger::log(QStringLiteral("burst line %1 with some words after it, as a gateway reply logs").arg(i));
        burst.push_back(timer.nsecsElapsed());
    }
    const qint64 callerTotal = total.nsecsElapsed();
    logger::flush();
    const qint64 durableTotal = total.nsecsElapsed();
    report("one call within a burst", burst);
    std::printf("burst of %d lines: callers done after %.1f ms, on disk after %.1f ms (%.0f lines/s)\n",
                kBurst, static_cast<double>(callerTotal) / 1e6, static_cast<double>(durableTotal) / 1e6,
                kBurst / (static_cast<double>(durableTotal) / 1e9));
    return 0;
}
