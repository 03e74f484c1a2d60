// Times a large release of the launcher's own tree from its plan to its end: the planner (which
// refuses a release whose journal would pass what an update may write), then, for a release it
// takes, the real updater staging it and putting it in place, with the largest size its journal
// reached against the planner's reckoning.
// usage: update_journal [--dir FOLDER] [--files N] [--path-bytes N] [--per-folder N]
//                       [--updater PROGRAM] [--keep]
// Defaults: 20,000 files with paths of 200 bytes, 200 files a folder, the updater built beside
// this program. --updater runs another build's updater on the same release.
#include "app/utils/update/update_check.h"
#include "app/utils/update/update_files_manager.h"
#include "app/utils/update/update_script.h"
#include "bench/update_plan/options.h"
#include "updater/journal/install_journal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <cstdio>
#include <qcoro/qcorotask.h>
#include <thread>

namespace {

// The benchmark's options with their defaults; an empty dir is replaced in main by a folder below
// the system's temporary one.
struct Arguments {
    QString dir;
    qint64 files = 20000;
    qint64 pathBytes = 200;
    qint64 perFolder = 200;
    QString updater = ZORVAN_UPDATER_PROGRAM;
    bool keep = false;
};

[[noreturn]] void quit(const QString& why) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    std::exit(1);
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        quit("cannot write " + path);
    }
}

// Adds one file to the manifest: its path as separate segments, its size, and its MD5 as
// lower-case hex. The content must be the bytes on disk, or the entry describes another file.
void listFile(ManifestEntry& entry, const QStringList& segments, const QByteArray& content) {
    ManifestFile* listed = entry.add_files();
    for (const QString& segment : segments) {
        listed->add_path(segment.toStdString());
    }
    listed->set_size(static_cast<int32_t>(content.size()));
    listed->set_hash(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toStdString());
}

// The release: every file already fetched into the launcher's temporary folder, at a path of about
// pathBytes bytes (a folder name and a file name of about half each).
ManifestEntry makeRelease(const Arguments& arguments, const QString& temp, const QString& launcher) {
    ManifestEntry entry;
    entry.set_exist(true);
    // main builds the temp path with this same version in it, so the two change together.
    entry.set_version("2.0.0");
    entry.set_endpoint("https://cdn.bench/desktop/");
    listFile(entry, {"vesprin"}, launcher.toUtf8());
    // With 200 bytes, half is 100: the folder is padded to 99 characters, the slash takes one and
    // the file name is padded to 100, which makes 200.
    const qint64 half = arguments.pathBytes / 2;
    for (qint64 i = 0; i < arguments.files; ++i) {
        const QString folder = QString("folder%1-").arg(i / arguments.perFolder).leftJustified(half - 1, 'x');
        const QString name = QString("file%1-").arg(i).leftJustified(arguments.pathBytes - half, 'y');
        // The number makes each content, and so each hash, different: file 7 holds "7" and a
        // newline, two bytes.
        const QByteArray content = QByteArray::number(i) + "\n";
        QDir().mkpath(temp + "/" + folder);
        write(temp + "/" + folder + "/" + name, content);
        listFile(entry, {folder, name}, content);
    }
    return entry;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Arguments arguments;
    const bool read = bench_options::read(
        application.arguments(), {.texts = {{"--dir", &arguments.dir}, {"--updater", &arguments.updater}},
                                  .numbers = {{"--files", &arguments.files},
                                              {"--path-bytes", &arguments.pathBytes},
                                              {"--per-folder", &arguments.perFolder}},
                                  .flags = {{"--keep", &arguments.keep}}});
    if (!read) {
        std::fprintf(stderr, "usage: update_journal [--dir FOLDER] [--files N] [--path-bytes N] "
                             "[--per-folder N] [--updater PROGRAM] [--keep]\n");
        return 2;
    }
    if (arguments.dir.isEmpty()) {
        arguments.dir = QDir::tempPath() + "/update_journal_bench";
    }
    // At 40 bytes the folder gets 19 characters and the name 20, enough for their prefixes and
    // numbers of up to 12 digits. At 500 they get 249 and 250, below the 255 bytes that common
    // Linux file systems allow for one name. At least one file a folder also keeps the division in
    // makeRelease from dividing by zero.
    if (arguments.pathBytes < 40 || arguments.pathBytes > 500 || arguments.files < 1 ||
        arguments.perFolder < 1) {
        quit("paths of 40 to 500 bytes, at least one file and one a folder");
    }
    // Deletes the folder with all it holds, including one named by --dir, so that nothing of an
    // earlier run is measured. It must therefore be a folder that holds nothing else.
    QDir(arguments.dir).removeRecursively();
    const QString install = arguments.dir + "/install";
    const QString support = arguments.dir + "/support";
    QDir().mkpath(install);
    QDir().mkpath(support);
    // A launcher that ends at once, for the updater to start again.
    const QByteArray launcher = "#!/bin/sh\n";
    write(install + "/vesprin", launcher);
    QFile::setPermissions(install + "/vesprin",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A file of the install that the release does not list.
    write(install + "/wardle.json", "{}");

    UpdateEnvironment environment;
    environment.applicationSupportDirectory = support;
    environment.temporaryDirectory = arguments.dir + "/tmp";
    environment.applicationPath = install + "/vesprin";
    std::printf("writing %lld files with paths of %lld bytes...\n", static_cast<long long>(arguments.files),
                static_cast<long long>(arguments.pathBytes));
    GetDesktopVersionReply manifest;
    // Only the launcher's own entry describes a release; the updater's is marked as absent.
    manifest.mutable_updaterbitsversioninfo()->set_exist(false);
    *manifest.mutable_desktopbitsversioninfo() =
        makeRelease(arguments, environment.temporaryDirectory + "/2.0.0/com.Zorvan.vesprin", launcher);

    QElapsedTimer clock;
    clock.start();
    // waitFor runs the event loop until the task ends, which needs the application object made
    // above. The manifest is moved in and must not be read afterwards.
    const std::shared_ptr<UpdateFilesManager> plan =
        QCoro::waitFor(update_check::planUpdate(std::move(manifest), environment, [] {}));
    std::printf("planning: %.2f s\n", static_cast<double>(clock.elapsed()) / 1000);
    if (!plan || !plan->needUpdateFiles(plan->desktopInfo)) {
        std::printf("the release is refused before its download\n");
        return 0;
    }
    // A reference into the plan, so the plan has to live until the last use of info.
    const UpdateFilesInfo& info = plan->desktopInfo;
    clock.restart();
    const size_t reckoned = update_files_manager::journalBytes(
        info.filesToDelete, update_files_manager::valuesOf(info.filesToUpdate), info.remoteLinks,
        *info.workingDirectory);
    std::printf("the planner reckons %zu bytes of journal (at most %zu) in %.3f s\n", reckoned,
                install_journal::kMaxStagingBytes, static_cast<double>(clock.elapsed()) / 1000);
    const QString script = support + "/update_script.lua";
    // Generated from the same deletions, updates and links as the reckoning above, so that the
    // reckoned and the measured journal describe the same work.
    write(script, update_files_manager::generateSelfUpdateScript(
                      info.filesToDelete, update_files_manager::valuesOf(info.filesToUpdate),
                      info.remoteLinks, *info.tempDirectory, *info.workingDirectory));

    // The journal read as the updater appends to it: its size when staging ended (where the steps
    // into place begin, written at once with the commit) and the largest it reached.
    std::atomic<bool> running{true};
    // Written by the watching thread and read here after the join. staged stays at -1 when no
    // commit line was seen.
    std::atomic<qint64> largest{0};
    std::atomic<qint64> staged{-1};
    std::thread watch([&] {
        const QString journal = support + "/" + QString::fromLatin1(install_journal::kFileName);
        QFile file(journal);
        QByteArray line;
        qint64 offset = 0;
        // Where the current unbroken run of step lines began, or -1 when the last line was not a
        // step.
        qint64 stepsFrom = -1;
        while (running) {
            // Keeps the maximum because a missing or shortened journal reports a smaller size
            // later. The size is sampled once per pass, so a peak between two passes goes unseen.
            largest = std::max<qint64>(largest, QFileInfo(journal).size());
            // The updater creates the journal some time after its start, so opening is tried again
            // every millisecond.
            if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Returns what was appended since the last read. A line cut off at its end stays in
            // `line` until the rest arrives.
            const QByteArray more = file.readAll();
            for (const char c : more) {
                line += c;
                if (c != '\n') {
                    continue;
                }
                const bool step =
                    line.startsWith("add ") || line.startsWith("replace ") || line.startsWith("drop ");
                // Must come before stepsFrom is updated, since the commit line is not a step and
                // resets it. Say "add a" starts at byte 1000 (6 bytes with its newline) and "drop
                // b" at 1006 (7 bytes): the commit is then at 1013, but staged becomes 1000.
                // Without steps before it, staged is the commit's own offset. Only the first
                // commit counts.
                if (line == "commit\n" && staged < 0) {
                    staged = stepsFrom >= 0 ? stepsFrom : offset;
                }
                stepsFrom = step ? (stepsFrom >= 0 ? stepsFrom : offset) : -1;
                // Until here offset is the start of the line just read; now it moves to the next
                // one.
                offset += line.size();
                line.clear();
            }
            if (more.isEmpty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    QProcess updater;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
    variables.insert("ZORVAN_UPDATER_ELEVATE_COMMAND", "/bin/false");
    // Moves the updater's data folder below the benchmark's own, where its log is read further
    // down.
    variables.insert("XDG_DATA_HOME", arguments.dir + "/data");
    updater.setProcessEnvironment(variables);
    updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.restart();
    updater.start(arguments.updater, {"false", "0", script, install + "/vesprin"});
    // Waits without a time limit, as a large release may take long.
    updater.waitForFinished(-1);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    // Has to be cleared before the join, or the thread would loop on and the join would not
    // return.
    running = false;
    watch.join();
    // Looks for the first file of the update only, as a sign for the whole release.
    const bool placed = QFile::exists(install + "/" + info.filesToUpdate.begin()->first);
    std::printf("updater: exit code %d after %.2f s, the release %s; its journal staged %lld bytes and "
                "reached %lld\n",
                updater.exitCode(), seconds, placed ? "is in place" : "is not in place",
                static_cast<long long>(staged), static_cast<long long>(largest));
    // A log that cannot be opened gives an empty array, and the loop below then prints nothing.
    const QByteArray log = [&] {
        QFile file(arguments.dir + "/data/Zorvan/Zorvan/updater.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    for (const QByteArray& line : log.split('\n')) {
        // Prints just the lines that tell of a refused or undone update, cut to 300 bytes because
        // paths can be long.
        if (line.contains("journal would be longer") || line.contains("is undone")) {
            std::printf("updater.log: %s\n", line.left(300).constData());
        }
    }
    if (!arguments.keep) {
        QDir(arguments.dir).removeRecursively();
    }
    return 0;
}
