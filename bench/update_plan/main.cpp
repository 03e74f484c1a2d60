// Times update planning (hashing an installed tree against its manifest) against md5sum over
// the same files, as throughput per core used, and reports the planner's peak memory. Then the
// deep-tree case: the whole update check of a tree of small files, each eight folders deep,
// reporting the longest time the UI thread went without running its events meanwhile.
// usage: update_plan [--dir FOLDER] [--files N] [--bytes TOTAL] [--deep-files N] [--deep-only]
//                    [--keep]
// Defaults: 20,000 files holding 2 GiB in a fresh folder below the system's temporary folder;
// 20,000 files in the deep tree.
#include "app/utils/update/update_check.h"
#include "app/utils/update/update_files_manager.h"
#include "bench/update_plan/options.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>

namespace {

struct Arguments {
    QString dir;
    qint64 files = 20000;
    // The shift is done in 64 bits because 2 << 30 does not fit an int.
    qint64 bytes = qint64{2} << 30;
    qint64 deepFiles = 20000;
    bool deepOnly = false;
    bool keep = false;
};

constexpr int kDeepLevels = 8;

// Elapsed time beside processor time; the second exceeds the first when several cores work at
// once.
struct Cost {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// User plus system time in seconds. RUSAGE_SELF sums all threads of this process; RUSAGE_CHILDREN
// covers only children that have ended and been waited for. Both totals only grow, so callers
// subtract a value taken before the work.
double cpuOf(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The highest resident size so far, which Linux gives in KiB. It does not fall when memory is
// freed, so only a rise between two readings tells something.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes the tree (random bytes, so nothing compresses) in pieces, and its manifest entry.
ManifestEntry makeTree(const QString& root, qint64 files, qint64 bytes) {
    ManifestEntry entry;
    entry.set_exist(true);
    entry.set_endpoint("https://cdn.bench/updater/");
    // Rounds down: 2 GiB over 20,000 files gives 107,374 bytes each, and the 3,648 bytes left over
    // are not written.
    const qint64 each = bytes / files;
    constexpr qint64 kPiece = 1 << 20;
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (qint64 i = 0; i < files; ++i) {
        // Spreads the files over 100 folders in turn, so 20,000 files give 200 in each.
        const QString folder = QString("d%1").arg(i % 100);
        const QString name = QString("f%1.bin").arg(i);
        QDir().mkpath(root + "/" + folder);
        QFile file(root + "/" + folder + "/" + name);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (qint64 written = 0; written < each; written += kPiece) {
            // The last piece is cut to what remains: a file of 107,374 bytes is one piece of that
            // length, although the whole buffer is refilled.
            const qsizetype length = static_cast<qsizetype>(std::min(kPiece, each - written));
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(piece.data()), kPiece / 4);
            file.write(piece.constData(), length);
            // Hashes the same bytes as they are written, so the file need not be read back.
            md5.addData(QByteArrayView(piece.constData(), length));
        }
        ManifestFile* listed = entry.add_files();
        listed->add_path(folder.toStdString());
        listed->add_path(name.toStdString());
        listed->set_size(static_cast<int32_t>(each));
        listed->set_hash(md5.result().toHex().toStdString());
    }
    return entry;
}

// A tree of small files, each kDeepLevels folders deep, three folders in each folder.
ManifestEntry makeDeepTree(const QString& root, qint64 files) {
    ManifestEntry entry;
    entry.set_exist(true);
    entry.set_endpoint("https://cdn.bench/updater/");
    // Ends as 3 to the power of 8, the 6,561 deepest folders there can be.
    qint64 leaves = 1;
    for (int level = 0; level < kDeepLevels; ++level) {
        leaves *= 3;
    }
    for (qint64 i = 0; i < files; ++i) {
        QStringList segments;
        // The base-3 digits of the file number, lowest first, choose the folder on each level.
        // File 5 gives 2, then 1, then zeros: level0-2/level1-1/level2-0 and so on. Numbers from
        // 6,561 on start over, so 20,000 files put three or four in each deepest folder.
        for (qint64 level = 0, rest = i % leaves; level < kDeepLevels; ++level, rest /= 3) {
            segments << QString("level%1-%2").arg(level).arg(rest % 3);
        }
        QDir().mkpath(root + "/" + segments.join('/'));
        // Added only after mkpath, which must create the folders alone. From here the list is the
        // full path, for the disk as for the manifest.
        segments << QString("f%1.txt").arg(i);
        const QByteArray content = "file " + QByteArray::number(i) + "\n";
        QFile file(root + "/" + segments.join('/'));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        ManifestFile* listed = entry.add_files();
        for (const QString& segment : segments) {
            listed->add_path(segment.toStdString());
        }
        listed->set_size(static_cast<int32_t>(content.size()));
        listed->set_hash(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toStdString());
    }
    return entry;
}

struct Blocking {
    double longestMs = 0; // the longest the UI thread ran no event
    double wallSeconds = 0;
    int hashed = 0;
};

// The update check as the loading screen runs it, while a timer on the UI thread beats as
// often as it can: the longest gap between its beats is the longest the window would not draw.
Blocking timeCheck(const QString& support, const ManifestEntry& entry) {
    UpdateEnvironment environment;
    // main writes the tree into the "updater" folder below this directory, and its entry goes into
    // the manifest as the updater's.
    environment.applicationSupportDirectory = support;
    environment.temporaryDirectory = support + "/tmp";
    environment.applicationPath = support + "/no-install/vesprin";
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = entry;
    Blocking result;
    QElapsedTimer clock;
    // Zero is the clock's start, so the wait for the first beat counts as a gap too.
    qint64 lastBeat = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    // An interval of zero fires each time the event loop has dealt with its waiting events, so a
    // late beat means the thread was busy.
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastBeat);
        lastBeat = now;
    });
    clock.start();
    beat.start();
    // The loading screen hands over the manifest it received.
    const std::shared_ptr<UpdateFilesManager> plan = QCoro::waitFor(
        update_check::planUpdate(std::move(manifest), environment, [&result] { ++result.hashed; }));
    const qint64 end = clock.nsecsElapsed();
    // Counts the stretch after the last beat, which no timeout reports. With beats at 4 and 9 ms
    // and the end at 30 ms, the gaps are 4, 5 and 21, and 21 is the result.
    longest = std::max(longest, end - lastBeat);
    beat.stop();
    // No plan means nothing to update. The manifest was made from these very files, so a plan
    // shows that the comparison failed and the times are worth nothing.
    if (plan) {
        std::fprintf(stderr, "the check found differences in an unchanged deep tree\n");
        std::exit(1);
    }
    result.longestMs = static_cast<double>(longest) / 1e6;
    result.wallSeconds = static_cast<double>(end) / 1e9;
    return result;
}

Cost timeMd5sum(const QString& root) {
    QElapsedTimer wall;
    // The children's total includes earlier md5sum runs, hence the difference.
    const double before = cpuOf(RUSAGE_CHILDREN);
    wall.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start("sh", {"-c", "find . -type f -print0 | xargs -0 md5sum"});
    process.setWorkingDirectory(root);
    // The child must have ended and been reaped before the second reading, or its processor time
    // would be missing from it.
    process.waitForFinished(-1);
    return {wall.elapsed() / 1000.0, cpuOf(RUSAGE_CHILDREN) - before};
}

Cost timePlanner(const QString& support, const ManifestEntry& entry, int& hashed) {
    UpdateEnvironment environment;
    environment.applicationSupportDirectory = support;
    environment.temporaryDirectory = support + "/tmp";
    environment.applicationPath = support + "/no-install/vesprin";
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = entry;
    // Made before the clock starts, so that building the manager is not part of the measured time.
    UpdateFilesManager manager(manifest, environment);
    observable::Cell<int> counter(QStringLiteral("bench.hashed"), 0);
    QElapsedTimer wall;
    const double before = cpuOf(RUSAGE_SELF);
    wall.start();
    QCoro::waitFor(manager.calculateFiles(counter));
    // Both readings come before the checks below, which would otherwise be counted.
    const Cost cost{wall.elapsed() / 1000.0, cpuOf(RUSAGE_SELF) - before};
    hashed = observable::untracked([&] { return counter.get(); });
    if (manager.needUpdate()) {
        std::fprintf(stderr, "the planner found differences in an unchanged tree\n");
        std::exit(1);
    }
    return cost;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Arguments arguments;
    const bool read =
        bench_options::read(application.arguments(),
                            {.texts = {{"--dir", &arguments.dir}},
                             .numbers = {{"--files", &arguments.files},
                                         {"--bytes", &arguments.bytes},
                                         {"--deep-files", &arguments.deepFiles}},
                             .flags = {{"--deep-only", &arguments.deepOnly}, {"--keep", &arguments.keep}}});
    if (!read) {
        std::fprintf(stderr, "usage: update_plan [--dir FOLDER] [--files N] [--bytes TOTAL] "
                             "[--deep-files N] [--deep-only] [--keep]\n");
        return 2;
    }
    if (arguments.dir.isEmpty()) {
        arguments.dir = QDir::tempPath() + "/update_plan_bench";
    }
    // Deletes everything in the folder, including one given with --dir, so it must hold nothing
    // else.
    QDir(arguments.dir).removeRecursively();
    if (!arguments.deepOnly) {
        const QString tree = arguments.dir + "/updater";
        std::printf("writing %lld files, %lld bytes...\n", static_cast<long long>(arguments.files),
                    static_cast<long long>(arguments.bytes));
        const ManifestEntry entry = makeTree(tree, arguments.files, arguments.bytes);
        // Taken after the tree is written, so that the memory used for writing is already in the
        // first figure.
        const long rssBefore = peakRssKiB();

        // Warm the page cache the same way for both, then alternate.
        timeMd5sum(tree);
        int hashed = 0;
        const Cost md5sumFirst = timeMd5sum(tree);
        const Cost planner = timePlanner(arguments.dir, entry, hashed);
        const Cost md5sumSecond = timeMd5sum(tree);
        // The mean of a run before and a run after the planner, so that a steady drift in the
        // machine's speed weighs on both sides alike: 4 s and 6 s count as 5 s.
        const Cost md5sum{(md5sumFirst.wallSeconds + md5sumSecond.wallSeconds) / 2,
                          (md5sumFirst.cpuSeconds + md5sumSecond.cpuSeconds) / 2};

        const double mib = static_cast<double>(arguments.bytes) / (1 << 20);
        const auto report = [mib](const char* name, const Cost& cost) {
            // Dividing by processor time gives the speed of one core: 2,048 MiB in 1 s of wall
            // time and 4 s of processor time is 2,048 MiB/s, but 512 per core.
            std::printf("%-8s wall %7.2f s  cpu %7.2f s  %8.1f MiB/s  %8.1f MiB/s per core\n", name,
                        cost.wallSeconds, cost.cpuSeconds, mib / cost.wallSeconds, mib / cost.cpuSeconds);
        };
        report("planner", planner);
        report("md5sum", md5sum);
        std::printf("hashed files: %d\n", hashed);
        // Above 1 the planner needs less processor time than md5sum: 4 s against 5 s gives 1.25.
        std::printf("ratio per core (planner / md5sum): %.3f\n",
                    (mib / planner.cpuSeconds) / (mib / md5sum.cpuSeconds));
        std::printf("peak memory: %ld KiB before planning, %ld KiB after\n", rssBefore, peakRssKiB());
    }

    // A support folder of its own, so that the first tree is not part of this check.
    const QString deepSupport = arguments.dir + "/deep";
    std::printf("writing the deep tree: %lld files, %d folders deep...\n",
                static_cast<long long>(arguments.deepFiles), kDeepLevels);
    const ManifestEntry deepEntry = makeDeepTree(deepSupport + "/updater", arguments.deepFiles);
    const Blocking deep = timeCheck(deepSupport, deepEntry);
    std::printf("deep tree: check %.2f s, %d files hashed, UI thread blocked at most %.1f ms\n",
                deep.wallSeconds, deep.hashed, deep.longestMs);
    if (!arguments.keep) {
        QDir(arguments.dir).removeRecursively();
    }
    return 0;
}
