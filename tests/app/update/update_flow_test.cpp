// Black-box runs of the update on a scratch install: a stand-in launcher plans against a
// manifest, downloads from the development file host, writes the script and starts the real
// updater, which applies it and starts the stand-in again.
#include "app/utils/path.h"
#include "app/utils/update/updater_start.h"
#include "devserver/files/file_host.h"
#include "devserver/update/update_trees.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A launcher run with its update: downloads, the updater, and the launcher started again.
constexpr std::chrono::milliseconds kRunLimit{60000};

using namespace update_test;

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log's errors, for a failure's message: the log of a large release lists every file.
std::string errorsIn(const QByteArray& log) {
    std::string errors;
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains("[ERRO]")) {
            errors += line.left(400).toStdString() + "\n";
        }
    }
    return errors;
}

class UpdateFlow : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = test_env::freshDir("flow");
        install = scratch + "/install";
        served = scratch + "/served";
        data = scratch + "/data";
        support = data + "/Zorvan/Zorvan";
        QDir().mkpath(served);
        copyExecutable(ZORVAN_UPDATE_PROBE, install + "/vesprin");
        QFile::copy(ZORVAN_UVK_LIBRARY, install + "/libuvk.so");
        QFile::copy(ZORVAN_UVK_TRANSFERS_MODULE, install + "/libuvk_transfers.so");
        test_env::writeFile(install + "/wardle.json", "{}");
        test_env::writeFile(install + "/settings.json", R"({"updates.allowHttp": "true"})");
        host = std::make_unique<devserver::FileHost>(served);
        ASSERT_TRUE(host->start());
    }

    static void copyExecutable(const QString& from, const QString& to) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        ASSERT_TRUE(QFile::copy(from, to));
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The install's own files, as they are now, for a desktop tree.
    QList<ManifestFile> installFiles() const {
        QList<ManifestFile> files;
        for (const QString name : {"vesprin", "libuvk.so", "libuvk_transfers.so", "settings.json"}) {
            files.append(serve("desktop", {name}, bytesOf(install + "/" + name)));
        }
        return files;
    }

    ManifestFile serve(const QString& tree, const QStringList& segments, const QByteArray& content,
                       const QString& attributes = {}) const {
        test_env::writeFile(served + "/" + tree + "/" + segments.join('/'), content);
        return file(segments, content, attributes);
    }

    ManifestEntry treeEntry(const QString& tree, const QList<ManifestFile>& files) const {
        return entry(files, host->url(tree + "/").toString(), "2.0.0");
    }

    // A release that changes one file of the launcher and lists no updater tree.
    GetDesktopVersionReply releaseWithoutUpdater() const {
        GetDesktopVersionReply manifest;
        manifest.mutable_updaterbitsversioninfo()->set_exist(false);
        QList<ManifestFile> desktop = installFiles();
        desktop << serve("desktop", {"data.txt"}, "version B");
        *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);
        return manifest;
    }

    ManifestEntry updaterTree() const {
        return treeEntry("updater", {serve("updater", {"updater"}, bytesOf(ZORVAN_UPDATER_PROGRAM), "755")});
    }

    // Runs the stand-in launcher from `launcher` until it exits; its exit code.
    int runLauncher(const GetDesktopVersionReply& manifest, const QString& launcher,
                    const QHash<QString, QString>& extra = {}) {
        const QString manifestPath = scratch + "/manifest.bin";
        test_env::writeFile(manifestPath, QByteArray::fromStdString(manifest.SerializeAsString()));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data);
        environment.insert("XDG_CACHE_HOME", scratch + "/cache");
        environment.insert("ZORVAN_PROBE_MANIFEST", manifestPath);
        environment.insert("ZORVAN_PROBE_RECORD", scratch + "/record.txt");
        environment.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
        environment.insert("ZORVAN_UPDATER_ELEVATE_COMMAND", "/bin/false");
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            environment.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(environment);
        process.start(launcher, {});
        if (!process.waitForFinished(test_wait::scaledMs(kRunLimit))) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        standardError = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    // Files each at the end of a chain of fourteen new folders with names of 250 bytes below a
    // folder of its own: the updater's journal notes every folder with its whole path, about 30 KB
    // a file.
    QList<ManifestFile> serveDeepFiles(int count) const {
        const QStringList chain(14, QString(250, u'c'));
        QList<ManifestFile> files;
        for (int i = 0; i < count; ++i) {
            files << serve("desktop", QStringList{"deep" + QString::number(i)} + chain + QStringList{"f"},
                           QByteArray::number(i));
        }
        return files;
    }

    // Starts the stand-in launcher without waiting for it.
    void startLauncher(QProcess& process, const GetDesktopVersionReply& manifest) {
        const QString manifestPath = scratch + "/manifest.bin";
        test_env::writeFile(manifestPath, QByteArray::fromStdString(manifest.SerializeAsString()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data);
        environment.insert("XDG_CACHE_HOME", scratch + "/cache");
        environment.insert("ZORVAN_PROBE_MANIFEST", manifestPath);
        environment.insert("ZORVAN_PROBE_RECORD", scratch + "/record.txt");
        process.setProcessEnvironment(environment);
        process.start(install + "/vesprin", {});
    }

    // Starts the stand-in launcher and kills it (SIGKILL) once `partial` holds `bytes` bytes.
    void killLauncherWhenPartial(const GetDesktopVersionReply& manifest, const QString& partial,
                                 qint64 bytes) {
        QProcess process;
        startLauncher(process, manifest);
        EXPECT_TRUE(test_wait::until([&] { return QFileInfo(partial).size() >= bytes; }, kRunLimit));
        process.kill();
        process.waitForFinished();
    }

    QStringList record() const {
        return QString::fromUtf8(bytesOf(scratch + "/record.txt")).split('\n', Qt::SkipEmptyParts);
    }

    // Waits for the updater to have started the launcher again and for that run to end.
    bool awaitRestart() const {
        return test_wait::until(
            [this] { return record().count("no update") > 0 || record().count("plan") > 1; }, kRunLimit);
    }

    QStringList requestsOf(const QString& path) const {
        QStringList ranges;
        for (const devserver::FileRequest& request : host->requests()) {
            if (request.path == path) {
                ranges << QString::fromLatin1(request.range);
            }
        }
        return ranges;
    }

    // An updater in its place that records its process id in updaterRuns(), shows that it runs,
    // waits for the launcher to end, and then `then` (shell commands; "$4" is the launcher).
    void installStandInUpdater(const QByteArray& then) const {
        test_env::writeFile(support + "/updater/updater", "#!/bin/bash\n"
                                                          "echo $$ >> '" +
                                                              QFile::encodeName(scratch) +
                                                              "/updater-runs.txt'\n"
                                                              "printf 'zorvan updater running\\n' >&2\n"
                                                              "exec 2>/dev/null\n"
                                                              "while kill -0 \"$2\"; do sleep 0.05; done\n" +
                                                              then + "\n");
        QFile::setPermissions(support + "/updater/updater",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The process ids of the stand-in updater's runs.
    QList<pid_t> updaterRuns() const {
        QList<pid_t> runs;
        for (const QByteArray& line : bytesOf(scratch + "/updater-runs.txt").split('\n')) {
            if (!line.isEmpty()) {
                runs << static_cast<pid_t>(line.toLongLong());
            }
        }
        return runs;
    }

    QString scratch;
    QString install;
    QString served;
    QString data;
    QString support;
    std::unique_ptr<devserver::FileHost> host;
    // What the last launcher run wrote on its standard error.
    QByteArray standardError;
};

TEST_F(UpdateFlow, TheLauncherItselfIsUpdatedThroughTheUpdaterAndStartsAgainCurrent) {
    test_env::writeFile(install + "/data.txt", "version A");
    test_env::writeFile(install + "/old.txt", "dropped in B");
    QByteArray big(3 * 1024 * 1024, 'b');
    for (int i = 0; i < big.size(); i += 1000) {
        big[i] = static_cast<char>(i % 251);
    }
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"data.txt"}, "version B")
            << serve("desktop", {"new", "dir", "notes.txt"}, "notes") << serve("desktop", {"big.bin"}, big);
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);
    host->setFault("desktop/data.txt", devserver::FileFault::corruptOnce());
    host->setFault("desktop/big.bin", devserver::FileFault::cut(1024 * 1024).once());

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
    const QStringList lines = record();
    EXPECT_EQ(lines.first(), "plan 7/7");
    EXPECT_TRUE(lines.contains("DownloadStatus.failed"));
    EXPECT_TRUE(lines.contains("desktop_upgrade"));
    EXPECT_EQ(lines.last(), "no update");

    EXPECT_EQ(bytesOf(install + "/data.txt"), "version B");
    EXPECT_EQ(bytesOf(install + "/new/dir/notes.txt"), "notes");
    EXPECT_EQ(bytesOf(install + "/big.bin"), big);
    EXPECT_FALSE(QFile::exists(install + "/old.txt"));
    EXPECT_TRUE(QFileInfo(support + "/updater/updater").isExecutable());
    const QString script = support + "/update_script.lua";
    EXPECT_TRUE(bytesOf(script).contains("copy_file("));
    EXPECT_EQ(QFileInfo(script).permissions() & 0x0fff, QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The damaged file alone came again; the dropped one went on from where it broke.
    EXPECT_EQ(requestsOf("desktop/data.txt").size(), 2);
    EXPECT_EQ(requestsOf("desktop/big.bin"), QStringList({"", "bytes=1048576-"}));
    EXPECT_EQ(requestsOf("desktop/new/dir/notes.txt").size(), 1);
    EXPECT_EQ(requestsOf("updater/updater").size(), 1);
}

TEST_F(UpdateFlow, NothingToFetchStillHandsOverWithAnEmptyScript) {
    copyExecutable(ZORVAN_UPDATER_PROGRAM, support + "/updater/updater");
    test_env::writeFile(support + "/studio/obsolete", "x");
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    *manifest.mutable_studiobitsversioninfo() = treeEntry("studio", {});
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", installFiles());

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
    EXPECT_EQ(record(), QStringList({"plan 7/7", "DownloadStatus.finished", "plan 6/6", "no update"}));
    EXPECT_EQ(bytesOf(support + "/update_script.lua"), "");
    EXPECT_FALSE(QFile::exists(support + "/studio/obsolete"));
    EXPECT_TRUE(host->requests().isEmpty());
}

// No updater is installed and the server offers none: the launcher's new files are fetched
// once, each start goes on without applying them, and nothing is fetched again.
TEST_F(UpdateFlow, WithoutAnyUpdaterTheLauncherStartsAndKeepsTheFilesForLater) {
    const GetDesktopVersionReply manifest = releaseWithoutUpdater();

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record(), QStringList({"plan 5/5", "desktop_upgrade_begin", "desktop_upgrade", "not applied",
                                     "plan 5/5", "not applied"}));
    EXPECT_EQ(requestsOf("desktop/data.txt").size(), 1);
    EXPECT_FALSE(QFile::exists(install + "/data.txt"));
    const QByteArray log = bytesOf(support + "/log.txt");
    EXPECT_TRUE(log.contains("No updater at " + support.toUtf8() + "/updater/updater to apply the update"));
    EXPECT_FALSE(log.contains("cannot start the updater"));
}

// A release that adds a library under its versioned name with links to it: the updater makes
// the missing link and mends the wrong one, and the next start finds nothing to do.
TEST_F(UpdateFlow, TheLaunchersLinksAreMadeAndMended) {
    ASSERT_EQ(::symlink("vesprin", QFile::encodeName(install + "/libz.so.1").constData()), 0);
    // The development server's trees: the manifest describes what lies in them, links included.
    updaterTree();
    QFile::setPermissions(served + "/updater/updater",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    installFiles();
    serve("desktop", {"libz.so.1.2"}, "library");
    QDir().mkpath(served + "/desktop/lib");
    ASSERT_EQ(::symlink("libz.so.1.2", QFile::encodeName(served + "/desktop/libz.so.1").constData()), 0);
    ASSERT_EQ(::symlink("../libz.so.1", QFile::encodeName(served + "/desktop/lib/libz.so").constData()), 0);
    const GetDesktopVersionReply manifest = devserver::manifestFromTrees(served, host->url(""), "2.0.0");
    ASSERT_EQ(manifest.desktopbitsversioninfo().files_size(), 7);

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
    EXPECT_EQ(record().last(), "no update");
    EXPECT_EQ(update_files_manager::linkTarget(install + "/libz.so.1"), "libz.so.1.2");
    EXPECT_EQ(update_files_manager::linkTarget(install + "/lib/libz.so"), "../libz.so.1");
    EXPECT_EQ(bytesOf(install + "/lib/libz.so"), "library");
}

// Killed in the middle of a large file, the next start fetches only the rest of it.
TEST_F(UpdateFlow, ADownloadKilledMidwayGoesOnWithARangeAtTheNextStart) {
    QByteArray big(4 * 1024 * 1024, 'k');
    for (int i = 0; i < big.size(); i += 4096) {
        big[i] = static_cast<char>(i / 4096);
    }
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"big.bin"}, big);
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);
    const qint64 cut = 1536 * 1024;
    host->setFault("desktop/big.bin", devserver::FileFault::stall(cut).once());

    killLauncherWhenPartial(manifest, scratch + "/cache/Zorvan/tmp/2.0.0/com.Zorvan.vesprin/big.bin.uvkpart",
                            cut);
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
    EXPECT_EQ(record().last(), "no update");
    EXPECT_EQ(requestsOf("desktop/big.bin"), QStringList({"", "bytes=" + QString::number(cut) + "-"}));
    EXPECT_EQ(bytesOf(install + "/big.bin"), big);
}

// A download that fills the disk names the system's cause; once there is room the next start
// goes on with what arrived and applies the update as any other.
TEST_F(UpdateFlow, ADownloadThatFillsTheDiskSaysSoAndTheNextStartWithRoomAppliesTheUpdate) {
    SmallDisk disk(scratch + "/cache", 2 << 20);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    const QByteArray big(4 * 1024 * 1024, 'f');
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"big.bin"}, big);
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);

    QProcess full;
    startLauncher(full, manifest);
    const QByteArray failure = "cannot download " + host->url("desktop/big.bin").toEncoded() +
                               ": it cannot be written: No space left on device (HTTP status 200)";
    EXPECT_TRUE(test_wait::until([&] { return bytesOf(support + "/log.txt").contains(failure); }, kRunLimit))
        << bytesOf(support + "/log.txt").toStdString();
    full.kill();
    full.waitForFinished();

    ASSERT_TRUE(disk.setSize(64 << 20));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
    EXPECT_EQ(record().last(), "no update");
    EXPECT_EQ(bytesOf(install + "/big.bin"), big);
    EXPECT_FALSE(bytesOf(support + "/log.txt").contains("No updater at"));
}

// A release of the creation tool alone, with no updater anywhere: the start whose download
// fills the disk fails, the next one with room finishes it in place and goes on without an
// updater it does not need, and the one after finds nothing to do.
TEST_F(UpdateFlow, AnUpdateOfTheCreationToolAloneNeedsNoUpdaterAfterAFullDisk) {
    SmallDisk disk(data, 2 << 20);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    const QByteArray big(4 * 1024 * 1024, 't');
    GetDesktopVersionReply manifest;
    manifest.mutable_updaterbitsversioninfo()->set_exist(false);
    *manifest.mutable_studiobitsversioninfo() = treeEntry(
        "studio", {serve("studio", {"ZorvanStudio"}, "tool B", "755"), serve("studio", {"big.bin"}, big)});
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", installFiles());

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 2);
    EXPECT_TRUE(record().contains("DownloadStatus.failed"));
    ASSERT_TRUE(disk.setSize(64 << 20));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    const QStringList lines = record();
    EXPECT_EQ(lines.mid(lines.size() - 3), QStringList({"in place", "plan 7/7", "no update"}))
        << lines.join('\n').toStdString();
    EXPECT_EQ(bytesOf(support + "/studio/big.bin"), big);
    const QByteArray log = bytesOf(support + "/log.txt");
    EXPECT_TRUE(log.contains("The update is in place: the launcher's own files needed nothing"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("No updater at"));
    EXPECT_FALSE(log.contains(" did not run: "));
}

// The download library cannot be loaded when the run starts: the run fails like any other
// instead of freezing, and a resume once the library is back finishes the update.
TEST_F(UpdateFlow, ARunThatCannotStartItsTransferFailsAndResumes) {
    QFile::remove(install + "/libuvk.so");
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"data.txt"}, "version B")
            << serve("desktop", {"libuvk.so"}, bytesOf(ZORVAN_UVK_LIBRARY));
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);

    const QString manifestPath = scratch + "/manifest.bin";
    test_env::writeFile(manifestPath, QByteArray::fromStdString(manifest.SerializeAsString()));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data);
    environment.insert("XDG_CACHE_HOME", scratch + "/cache");
    environment.insert("ZORVAN_PROBE_MANIFEST", manifestPath);
    environment.insert("ZORVAN_PROBE_RECORD", scratch + "/record.txt");
    environment.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
    process.setProcessEnvironment(environment);
    process.start(install + "/vesprin", {});
    ASSERT_TRUE(test_wait::until([&] { return record().contains("DownloadStatus.failed"); }))
        << record().join('\n').toStdString();
    QFile::copy(ZORVAN_UVK_LIBRARY, install + "/libuvk.so");
    EXPECT_TRUE(process.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(process.exitCode(), 0);
    ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
    EXPECT_EQ(record().last(), "no update");
    EXPECT_EQ(bytesOf(install + "/data.txt"), "version B");
    const QString log = QString::fromUtf8(bytesOf(support + "/log.txt"));
    EXPECT_TRUE(log.contains("cannot open the development-kit library"));
    // The resumed transfer is sized from what it fetches: the progress never passes the total.
    const QRegularExpression progressLine("currently progress = ([0-9.e+-]+)%");
    int readings = 0;
    for (auto match = progressLine.globalMatch(log); match.hasNext(); ++readings) {
        const double percent = match.next().captured(1).toDouble();
        EXPECT_LE(percent, 100.0);
    }
    EXPECT_GT(readings, 0);
}

// The updater's run fails (the downloaded copy is gone when it runs, and raising rights fails
// too): the launcher it starts again goes on without handing over, although the server's
// manifest differs at every request (its change log), and a start a day later tries once more.
TEST_F(UpdateFlow, AFailedUpdaterRunIsNotHandedOverAgainByTheRestart) {
    copyExecutable(ZORVAN_UPDATER_PROGRAM, support + "/updater/updater");
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"data.txt"}, "version B");
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);
    const QString downloaded = scratch + "/cache/Zorvan/tmp/2.0.0/com.Zorvan.vesprin/data.txt";

    // The updater's pause leaves the test the time to take the downloaded copy away.
    const QString pause = QString::number(test_wait::scaledMs(std::chrono::milliseconds(3000)));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin", {{"ZORVAN_UPDATER_PAUSE_MS", pause}}), 0);
    ASSERT_TRUE(QFile::remove(downloaded));
    manifest.mutable_desktopbitsversioninfo()->set_changelog("the second answer");
    test_env::writeFile(scratch + "/manifest.bin", QByteArray::fromStdString(manifest.SerializeAsString()));
    ASSERT_TRUE(test_wait::until([this] { return record().contains("no update"); }, kRunLimit))
        << record().join('\n').toStdString();
    EXPECT_EQ(record(), QStringList({"plan 6/6", "desktop_upgrade_begin", "desktop_upgrade",
                                     "DownloadStatus.finished", "plan 6/6", "no update"}));
    EXPECT_EQ(requestsOf("desktop/data.txt").size(), 1);
    // The restarted launcher's log reaches the disk as it ends.
    EXPECT_TRUE(test_wait::until([this] {
        return bytesOf(support + "/log.txt").contains("The last update of version 2.0.0 failed");
    }));
    EXPECT_TRUE(bytesOf(support + "/updater.log").contains("copy_file failed for"));
    EXPECT_FALSE(QFile::exists(install + "/data.txt"));

    // A day later.
    QFile::remove(scratch + "/record.txt");
    manifest.mutable_desktopbitsversioninfo()->set_changelog("the third answer");
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin", {{"ZORVAN_PROBE_CLOCK_SHIFT_MS", "90000000"}}), 0);
    ASSERT_TRUE(test_wait::until([this] { return record().contains("no update"); }, kRunLimit))
        << record().join('\n').toStdString();
    EXPECT_EQ(record(), QStringList({"plan 6/6", "desktop_upgrade_begin", "desktop_upgrade",
                                     "DownloadStatus.finished", "plan 7/7", "no update"}));
    EXPECT_EQ(bytesOf(install + "/data.txt"), "version B");
}

// The real updater, with the name of its Lua library changed to one the system lacks: the
// system starts it, but it ends before it runs. The launcher stays, says why, and starts without
// the update; the next start tries again.
TEST_F(UpdateFlow, AnUpdaterThatCannotLoadItsLibraryLeavesTheLauncherRunning) {
    QByteArray program = bytesOf(ZORVAN_UPDATER_PROGRAM);
    ASSERT_EQ(program.count("liblua5.4.so.0"), 1);
    program.replace("liblua5.4.so.0", "liblua5.4.so.9");
    test_env::writeFile(support + "/updater/updater", program);
    QFile::setPermissions(support + "/updater/updater",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const GetDesktopVersionReply manifest = releaseWithoutUpdater();

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    // The updater tree is not listed, so its one file is counted but not hashed.
    EXPECT_EQ(record(), QStringList({"plan 5/6", "desktop_upgrade_begin", "desktop_upgrade", "not applied",
                                     "plan 5/6", "not applied"}));
    EXPECT_FALSE(QFile::exists(install + "/data.txt"));
    EXPECT_FALSE(QFile::exists(support + "/update_hand_over.json"));
    const QByteArray log = bytesOf(support + "/log.txt");
    EXPECT_TRUE(log.contains("The updater " + support.toUtf8() +
                             "/updater/updater did not run: it ended with exit code 127 before it ran: "))
        << log.toStdString();
    EXPECT_TRUE(log.contains("liblua5.4.so.9"));
    EXPECT_TRUE(log.contains("cannot be started to apply the update"));
    EXPECT_FALSE(log.contains("The last update of version"));
}

// Where the note of a hand-over cannot be written (a folder in its place, a folder that takes no
// writes), nothing is handed over: with an updater that fails and starts the launcher again, the
// launcher would otherwise hand over at every start without end.
TEST_F(UpdateFlow, AHandOverThatCannotBeNotedIsNotMade) {
    // At most three runs, should the launcher hand over anyway.
    const QByteArray restart = "[ $(wc -l < '" + QFile::encodeName(scratch) +
                               "/updater-runs.txt') -lt 3 ] && setsid \"$4\" </dev/null >/dev/null 2>&1 &";
    const GetDesktopVersionReply manifest = releaseWithoutUpdater();
    const QByteArray refusal = "cannot be written; the launcher starts without it";

    installStandInUpdater(restart);
    ASSERT_TRUE(QDir().mkpath(support + "/update_hand_over.json"));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record().last(), "not applied");
    EXPECT_TRUE(bytesOf(support + "/log.txt").contains(refusal))
        << bytesOf(support + "/log.txt").toStdString();
    EXPECT_TRUE(updaterRuns().isEmpty());

    SmallDisk readOnly(support, 8 << 20);
    if (!readOnly.failure().isEmpty()) {
        GTEST_SKIP() << readOnly.failure().toStdString();
    }
    installStandInUpdater(restart);
    ASSERT_TRUE(readOnly.setReadOnly(true));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record().last(), "not applied");
    // The log cannot be written either: its lines go to the standard error.
    EXPECT_TRUE(standardError.contains(refusal)) << standardError.toStdString();
    EXPECT_TRUE(updaterRuns().isEmpty());
    EXPECT_FALSE(QFile::exists(install + "/data.txt"));
}

// An updater that shows it runs and then hangs: no later start joins it with a second, and once
// it has ended without applying the release, that release waits a day before it is handed over
// again by itself.
TEST_F(UpdateFlow, AHungUpdaterIsNeverJoinedAndItsReleaseWaitsADay) {
    installStandInUpdater("exec sleep 600");
    const auto stopUpdaters = qScopeGuard([this] {
        for (const pid_t pid : updaterRuns()) {
            ::kill(pid, SIGKILL);
        }
    });
    const GetDesktopVersionReply manifest = releaseWithoutUpdater();
    const auto logged = [this](const QByteArray& line) {
        return bytesOf(support + "/log.txt").contains(line);
    };

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_TRUE(record().contains("DownloadStatus.finished"));
    for (int start = 2; start <= 3; ++start) {
        EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0) << start;
        EXPECT_EQ(record().last(), "no update") << start;
        EXPECT_TRUE(logged("is still running: the launcher starts without updating")) << start;
    }
    ASSERT_EQ(updaterRuns().size(), 1);

    ::kill(updaterRuns().first(), SIGKILL);
    EXPECT_TRUE(test_wait::until([this] { return ::kill(updaterRuns().first(), 0) != 0; }));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_TRUE(logged("The last update of version 2.0.0 failed: the launcher starts without applying it"));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record().last(), "no update");
    EXPECT_TRUE(logged("did not land: the launcher starts without it"));
    EXPECT_EQ(updaterRuns().size(), 1);

    // A day later.
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin", {{"ZORVAN_PROBE_CLOCK_SHIFT_MS", "90000000"}}), 0);
    EXPECT_TRUE(test_wait::until([this] { return updaterRuns().size() == 2; }));
}

// A start by the user while the updater pauses finds it running and leaves it alone; the server
// then serves another release of the same version: the restarted launcher says that the manifest
// lists other changes, and calls nothing failed, since the release handed over is in place.
TEST_F(UpdateFlow, AStartDuringTheUpdatersRunAndAnotherReleaseOfItsVersionAreNoFailedUpdate) {
    copyExecutable(ZORVAN_UPDATER_PROGRAM, support + "/updater/updater");
    GetDesktopVersionReply manifest = releaseWithoutUpdater();
    const QString pause = QString::number(test_wait::scaledMs(std::chrono::milliseconds(3000)));
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin", {{"ZORVAN_UPDATER_PAUSE_MS", pause}}), 0);

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record().last(), "no update");
    EXPECT_TRUE(
        bytesOf(support + "/log.txt").contains("is still running: the launcher starts without updating"));

    GetDesktopVersionReply another = releaseWithoutUpdater();
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"data.txt"}, "version B, again");
    *another.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);
    test_env::writeFile(scratch + "/manifest.bin", QByteArray::fromStdString(another.SerializeAsString()));
    ASSERT_TRUE(test_wait::until([this] { return record().count("no update") == 2; }, kRunLimit))
        << record().join('\n').toStdString();
    EXPECT_EQ(bytesOf(install + "/data.txt"), "version B");
    EXPECT_TRUE(test_wait::until([this] {
        return bytesOf(support + "/log.txt").contains("still lists changes of the desktop tree");
    })) << bytesOf(support + "/log.txt").toStdString();
    EXPECT_FALSE(bytesOf(support + "/log.txt").contains("failed"));
}

// A name of the system's 255 bytes is fetched: its partial file's name fits too, and a download
// of it cut off by the launcher's end goes on at the next start. A path of short names longer
// than the system takes is refused when the release is planned.
TEST_F(UpdateFlow, NamesAtTheSystemsLimitsAreFetchedAndPathsBeyondThemRefused) {
    const QString longName(255, u'n');
    const QByteArray big(2 * 1024 * 1024, 'l');
    GetDesktopVersionReply manifest;
    manifest.mutable_updaterbitsversioninfo()->set_exist(false);
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", installFiles());
    *manifest.mutable_studiobitsversioninfo() = treeEntry("studio", {serve("studio", {longName}, big)});
    const qint64 cut = 1024 * 1024;
    host->setFault("studio/" + longName, devserver::FileFault::stall(cut).once());
    const auto partial = [this] {
        const QFileInfoList found = QDir(support + "/studio").entryInfoList({"*.uvkpart"}, QDir::Files);
        return found.isEmpty() ? QFileInfo() : found.first();
    };
    QProcess cutOff;
    startLauncher(cutOff, manifest);
    EXPECT_TRUE(test_wait::until([&] { return partial().size() >= cut; }, kRunLimit));
    cutOff.kill();
    cutOff.waitForFinished();
    EXPECT_TRUE(partial().fileName().startsWith("nnnnnnnn")) << partial().fileName().toStdString();

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record().last(), "in place") << record().join('\n').toStdString();
    EXPECT_EQ(bytesOf(support + "/studio/" + longName), big);
    EXPECT_EQ(requestsOf("studio/" + longName), QStringList({"", "bytes=" + QString::number(cut) + "-"}));

    QStringList deep;
    for (int depth = 0; depth < 30; ++depth) {
        deep << QString(150, QChar(u'a' + depth % 26));
    }
    *manifest.mutable_launcherbitsversioninfo() = treeEntry("launcher", {file(deep, "deep")});
    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record().last(), "no update") << record().join('\n').toStdString();
    EXPECT_TRUE(bytesOf(support + "/log.txt")
                    .contains("The update manifest was refused for the launcher tree: path " +
                              deep.first().left(80).toUtf8() + "…"))
        << bytesOf(support + "/log.txt").toStdString();
    EXPECT_TRUE(bytesOf(support + "/log.txt").contains("is longer than the system can hold"));
    EXPECT_TRUE(requestsOf("launcher/" + deep.join('/')).isEmpty());
}

// The updater gets the launcher's environment as it was when it was asked to start, whatever
// the launcher's window changes meanwhile (an activation token set for a moment).
TEST_F(UpdateFlow, TheUpdaterGetsTheEnvironmentOfTheMomentItIsStarted) {
    test_env::writeFile(support + "/updater/updater",
                        "#!/bin/bash\nprintf '%s' \"$ZORVAN_TEST_MARK\" > '" + QFile::encodeName(scratch) +
                            "/mark.txt'\nprintf 'zorvan updater running\\n' >&2\n");
    QFile::setPermissions(support + "/updater/updater",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    path::initialize();
    UpdateEnvironment environment = update_test::environment(scratch + "/env");
    environment.startDetached = UpdateEnvironment::fromProcess().startDetached;
    const auto restore = qScopeGuard([] { qunsetenv("ZORVAN_TEST_MARK"); });
    for (int attempt = 0; attempt < 5; ++attempt) {
        QFile::remove(scratch + "/mark.txt");
        qputenv("ZORVAN_TEST_MARK", "when asked");
        QCoro::Task<std::optional<ProcessIdentity>> starting = start_process::startQxr(
            environment, support + "/updater/updater", scratch + "/script.lua", install + "/vesprin");
        qputenv("ZORVAN_TEST_MARK", "changed meanwhile");
        EXPECT_TRUE(await_task::result(std::move(starting)).has_value());
        EXPECT_TRUE(test_wait::until([this] { return QFile::exists(scratch + "/mark.txt"); }));
        EXPECT_EQ(bytesOf(scratch + "/mark.txt"), "when asked") << attempt;
    }
}

// The deployment's settings beside the launcher survive a release that lacks them and one that
// ships a copy of its own.
TEST_F(UpdateFlow, TheDeploymentsSettingsSurviveEveryRelease) {
    copyExecutable(ZORVAN_UPDATER_PROGRAM, support + "/updater/updater");
    const QByteArray settings = bytesOf(install + "/settings.json");
    for (const bool shipsItsOwn : {false, true}) {
        const QString version = shipsItsOwn ? "3.0.0" : "2.0.0";
        QList<ManifestFile> desktop;
        for (const QString name : {"vesprin", "libuvk.so", "libuvk_transfers.so"}) {
            desktop.append(serve("desktop", {name}, bytesOf(install + "/" + name)));
        }
        if (shipsItsOwn) {
            desktop << serve("desktop", {"settings.json"}, "{}");
        }
        desktop << serve("desktop", {"data.txt"}, version.toUtf8());
        GetDesktopVersionReply manifest;
        *manifest.mutable_updaterbitsversioninfo() = updaterTree();
        *manifest.mutable_desktopbitsversioninfo() =
            entry(desktop, host->url("desktop/").toString(), version);
        QFile::remove(scratch + "/record.txt");

        EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0) << shipsItsOwn;
        ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
        EXPECT_EQ(record().last(), "no update") << shipsItsOwn;
        EXPECT_EQ(bytesOf(install + "/data.txt"), version.toUtf8()) << shipsItsOwn;
        EXPECT_EQ(bytesOf(install + "/settings.json"), settings) << shipsItsOwn;
    }
    EXPECT_TRUE(requestsOf("desktop/settings.json").isEmpty());
}

// An updater that the manifest lists without a mode is given its run bit when it arrives, and
// applies the update.
TEST_F(UpdateFlow, AnUpdaterListedWithoutAModeGetsItsRunBit) {
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() =
        treeEntry("updater", {serve("updater", {"updater"}, bytesOf(ZORVAN_UPDATER_PROGRAM))});
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"data.txt"}, "version B");
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    ASSERT_TRUE(test_wait::until(
        [this] { return record().contains("no update") || record().contains("not applied"); }, kRunLimit))
        << record().join('\n').toStdString();
    EXPECT_EQ(record().last(), "no update");
    EXPECT_TRUE(QFileInfo(support + "/updater/updater").isExecutable());
    EXPECT_EQ(bytesOf(install + "/data.txt"), "version B");
}

TEST_F(UpdateFlow, HostileManifestsAreRefusedAndNothingIsWrittenOutsideTheTrees) {
    GetDesktopVersionReply manifest;
    QList<ManifestFile> desktop = installFiles();
    desktop << serve("desktop", {"evil"}, "evil");
    ManifestFile escaping = file({"..", "escaped.txt"}, "evil");
    desktop << escaping;
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", desktop);
    *manifest.mutable_updaterbitsversioninfo() =
        treeEntry("updater", {linkFile({"passwd"}, "../../../../etc/passwd")});
    ManifestEntry badEndpoint = treeEntry("studio", {serve("studio", {"s"}, "s")});
    badEndpoint.set_endpoint("file:///etc/");
    *manifest.mutable_studiobitsversioninfo() = badEndpoint;
    ManifestFile badHash = serve("launcher", {"l"}, "l");
    badHash.set_hash("../../etc");
    *manifest.mutable_launcherbitsversioninfo() = treeEntry("launcher", {badHash});

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    EXPECT_EQ(record().last(), "no update");
    EXPECT_FALSE(QFile::exists(scratch + "/escaped.txt"));
    EXPECT_FALSE(QFileInfo(support + "/updater/passwd").exists());
    const QByteArray log = bytesOf(support + "/log.txt");
    EXPECT_TRUE(log.contains("refused for the desktop tree: path \"../escaped.txt\" leaves its tree"));
    EXPECT_TRUE(log.contains("refused for the updater tree: link passwd points outside its tree"));
    EXPECT_TRUE(log.contains("refused for the launcher tree: hash of l is not an MD5"));
    EXPECT_TRUE(log.contains("refused for the studio tree: endpoint \"file:///etc/\" is not an https URL"));
    EXPECT_TRUE(host->requests().isEmpty());
}

TEST_F(UpdateFlow, LinkedInstallAndDataFoldersPlanNothingToDownload) {
    copyExecutable(ZORVAN_UPDATER_PROGRAM, support + "/updater/updater");
    const QString linkedInstall = scratch + "/linked-install";
    ASSERT_EQ(::symlink(QFile::encodeName(install).constData(), QFile::encodeName(linkedInstall).constData()),
              0);
    const QString realData = data;
    data = scratch + "/linked-data";
    ASSERT_EQ(::symlink(QFile::encodeName(realData).constData(), QFile::encodeName(data).constData()), 0);
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", installFiles());

    EXPECT_EQ(runLauncher(manifest, linkedInstall + "/vesprin"), 0);
    EXPECT_EQ(record(), QStringList({"plan 6/6", "no update"}));
    EXPECT_TRUE(host->requests().isEmpty());
}

// A release whose journal passes 4 MiB (160 files, each in its own chain of new folders with long
// names: about 4.8 MB of records) is applied whole.
TEST_F(UpdateFlow, AReleaseOfManyDeepFoldersIsAppliedWhole) {
    copyExecutable(ZORVAN_UPDATER_PROGRAM, support + "/updater/updater");
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", installFiles() + serveDeepFiles(160));

    EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
    ASSERT_TRUE(awaitRestart()) << record().join('\n').toStdString();
    EXPECT_EQ(record().last(), "no update") << record().join('\n').toStdString();
    const QString chain = QStringList(14, QString(250, u'c')).join('/');
    for (const int i : {0, 159}) {
        EXPECT_EQ(bytesOf(install + "/deep" + QString::number(i) + "/" + chain + "/f"),
                  QByteArray::number(i));
    }
    EXPECT_FALSE(bytesOf(support + "/log.txt").contains("could not apply the last update"))
        << errorsIn(bytesOf(support + "/log.txt"));
    EXPECT_FALSE(QFile::exists(support + "/update_journal"));
}

// A release whose journal would pass what an update may write (600 such files: about 18 MB of
// records) is refused before anything of it is fetched, with the reason in each start's log.txt;
// the launcher goes on without it, and the next start does the same without handing it over.
TEST_F(UpdateFlow, AReleaseLargerThanAJournalMayHoldIsRefusedBeforeItsDownload) {
    copyExecutable(ZORVAN_UPDATER_PROGRAM, support + "/updater/updater");
    GetDesktopVersionReply manifest;
    *manifest.mutable_updaterbitsversioninfo() = updaterTree();
    *manifest.mutable_desktopbitsversioninfo() = treeEntry("desktop", installFiles() + serveDeepFiles(600));

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(runLauncher(manifest, install + "/vesprin"), 0);
        ASSERT_TRUE(test_wait::until([&] { return record().count("no update") >= start; }, kRunLimit))
            << record().join('\n').toStdString();
        const QByteArray log = bytesOf(support + "/log.txt");
        EXPECT_EQ(log.count("The update manifest was refused for the desktop tree: its changes need more "
                            "than an update's journal may hold ("),
                  1)
            << errorsIn(log);
        EXPECT_FALSE(log.contains("could not apply the last update")) << errorsIn(log);
    }
    EXPECT_EQ(record(), QStringList({"plan 6/6", "no update", "plan 6/6", "no update"}));
    EXPECT_TRUE(host->requests().isEmpty());
    EXPECT_FALSE(QFile::exists(install + "/deep0"));
    EXPECT_FALSE(bytesOf(support + "/updater.log").contains("First run"));
}

} // namespace
