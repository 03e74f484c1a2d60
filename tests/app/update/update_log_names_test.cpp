// Names from a manifest or from the disk in the update's log lines, reached as the launcher meets
// them: each line must show the name escaped on its own line, never a line the name wrote.
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/update/download_manager.h"
#include "devserver/files/file_host.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace update_test;

constexpr const char* kForgedLine = "2024-01-04 09:05:03 [SEVE] forged ";

// A name that, written raw, starts a log line of its own and sends a terminal's CSI.
QString forging(const QString& tag) { return QStringLiteral("n\n") + kForgedLine + tag + QChar(0x9b) + "2J"; }

// How the log must show a text holding such a name.
QString shown(QString text) {
    return text.replace(u'\n', QStringLiteral("\\n")).replace(QChar(0x9b), QStringLiteral("\\x9b"));
}

QString logPath() { return path::applicationSupportDirectory() + "/log.txt"; }

qint64 logSize() {
    logger::flush();
    return QFileInfo(logPath()).size();
}

// What log.txt gained since `mark` (all of it once the log was started afresh).
QString logSince(qint64 mark) {
    logger::flush();
    const QByteArray log = test_env::readFile(logPath());
    return QString::fromUtf8(log.size() >= mark ? log.mid(mark) : log);
}

void expectLoggedOnItsLine(const QString& log, const QString& tag, const QString& message) {
    const QStringList lines = log.split(u'\n');
    bool found = false;
    for (const QString& line : lines) {
        found = found || line.endsWith("] " + shown(message));
        EXPECT_FALSE(line.startsWith(kForgedLine + tag)) << line.toStdString();
    }
    EXPECT_TRUE(found) << shown(message).toStdString() << "\nnot among:\n" << log.toStdString();
}

class UpdateLogNames : public ::testing::Test {
protected:
    void SetUp() override {
        path::initialize();
        scratch = test_env::freshDir("log-names");
        served = scratch + "/served";
        QDir().mkpath(served);
        env = environment(scratch, &handOver);
        env.allowHttpEndpoints = true;
        QDir().mkpath(env.applicationSupportDirectory + "/updater");
        root = QFileInfo(env.applicationSupportDirectory + "/updater").canonicalFilePath();
        host = std::make_unique<devserver::FileHost>(served);
        ASSERT_TRUE(host->start());
        mark = logSize();
    }

    ManifestFile serve(const QStringList& segments, const QByteArray& content,
                       const QString& attributes = {}) {
        test_env::writeFile(served + "/shared/" + segments.join('/'), content);
        return file(segments, content, attributes);
    }

    ManifestEntry tree(const QList<ManifestFile>& files) const {
        return entry(files, host->url("shared/").toString());
    }

    void plan(const GetDesktopVersionReply& reply) {
        plans = std::make_shared<UpdateFilesManager>(reply, env);
        update_test::plan(*plans);
    }

    void run() {
        DownloadManager manager(plans, {}, DownloadOptions{std::chrono::milliseconds(20), [](auto&&...) {
                                                           }});
        await_task::finish(manager.startTask());
        settleHandOver();
    }

    QString scratch;
    QString served;
    QString root;
    HandOverLog handOver;
    UpdateEnvironment env;
    std::unique_ptr<devserver::FileHost> host;
    std::shared_ptr<UpdateFilesManager> plans;
    qint64 mark = 0;
};

TEST_F(UpdateLogNames, ADownloadThatFailsItsMd5) {
    const QString name = forging("md5");
    GetDesktopVersionReply reply;
    *reply.mutable_updaterbitsversioninfo() = tree({serve({"lib", name}, QByteArray(3000, 'm'))});
    host->setFault("shared/lib/" + name, devserver::FileFault::corruptOnce());
    plan(reply);
    run();
    expectLoggedOnItsLine(logSince(mark), "md5",
                          "downloaded file " + root + "/lib/" + name +
                              " does not match its MD5; it is fetched again");
}

// Two trees list one address: it is fetched into the updater's tree and copied to the launcher's,
// whose folder is a file there, so the copy cannot be made.
TEST_F(UpdateLogNames, ACopyThatCannotBeMade) {
    const QString name = forging("copy");
    test_env::writeFile(env.temporaryDirectory + "/1.0.0/com.Zorvan.vesprin/lib",
                        "a file where the folder belongs");
    const QString temporary =
        QFileInfo(env.temporaryDirectory + "/1.0.0/com.Zorvan.vesprin").canonicalFilePath();
    const ManifestFile shared = serve({"lib", name}, "#!/bin/sh\n", "755");
    GetDesktopVersionReply reply;
    *reply.mutable_updaterbitsversioninfo() = tree({shared});
    *reply.mutable_desktopbitsversioninfo() = tree({file({"vesprin"}, "launcher"), shared});
    plan(reply);
    run();
    EXPECT_EQ(test_env::readFile(root + "/lib/" + name), "#!/bin/sh\n");
    const QString copy = temporary + "/lib/" + name;
    expectLoggedOnItsLine(logSince(mark), "copy",
                          "cannot copy " + root + "/lib/" + name + " to " + copy + ": Cannot create " + copy +
                              " for output: Not a directory");
}

// The updater's tree is planned, changed on disk before the run as another program might, and
// the run's deletes and links meet what they can no longer do.
TEST_F(UpdateLogNames, DeletesAndLinksThatCannotBeDone) {
    const struct {
        const char* tag;
        QStringList place;
        std::function<void(const QString& place)> before; // before planning
        std::function<void(const QString& place)> after;  // after planning, before the run
        bool link;
        QString message; // with {place}
    } cases[] = {
        {"folder",
         {"gone"},
         [](const QString& place) { test_env::writeFile(place, "dropped by the release"); },
         [](const QString& place) {
             QFile::remove(place);
             QDir().mkpath(place + "/inside");
         },
         false,
         "not deleting {place}: it is no longer a file of the tree"},
        {"moved",
         {"sub", "made"},
         [](const QString& place) { QDir().mkpath(QFileInfo(place).absolutePath()); },
         [this](const QString& place) {
             const QString folder = QFileInfo(place).absolutePath();
             QDir(folder).removeRecursively();
             QDir().mkpath(scratch + "/elsewhere");
             EXPECT_EQ(::symlink(QFile::encodeName(scratch + "/elsewhere").constData(),
                                 QFile::encodeName(folder).constData()),
                       0);
         },
         true,
         "not linking {place}: its folder lies outside the tree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        QStringList segments = c.place;
        segments.last() += forging(c.tag);
        const QString place = root + "/" + segments.join(u'/');
        test_env::writeFile(root + "/keep", "kept");
        if (c.before) {
            c.before(place);
        }
        GetDesktopVersionReply reply;
        QList<ManifestFile> files{file({"keep"}, "kept")};
        if (c.link) {
            files.append(linkFile(segments, QString("../").repeated(segments.size() - 1) + "keep"));
            // Links alone are no change: a file the release drops makes the run.
            test_env::writeFile(root + "/stale", "dropped by the release");
        }
        *reply.mutable_updaterbitsversioninfo() = tree(files);
        plan(reply);
        ASSERT_TRUE(plans->needUpdate());
        if (c.after) {
            c.after(place);
        }
        run();
        expectLoggedOnItsLine(logSince(mark), c.tag, QString(c.message).replace("{place}", place));
        QDir(root).removeRecursively();
    }
}

// The launcher runs as an ordinary user, whom a folder or file of the install may refuse: the stand-in
// launcher (counting, planning and starting the run as the launcher does) meets entries its user
// cannot read, list or delete. A test run as root starts it as "nobody" over a scratch install
// that user owns; the refusing entries are root's.
TEST(UpdateLogNamesAsUser, EntriesTheUserCannotReadListOrDelete) {
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(::geteuid() != 0 || nobody != nullptr);
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 0;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 0;
    const struct {
        const char* tag;
        bool locked; // in a folder whose entries the user cannot delete
        std::function<void(const QByteArray& place)> make;
        QString message; // with {place}
    } cases[] = {
        {"read", false,
         [](const QByteArray& place) {
             test_env::writeFile(QFile::decodeName(place), "unreadable");
             EXPECT_EQ(::chmod(place.constData(), 0), 0);
         },
         "cannot read {place} while checking files: Permission denied; it counts as missing"},
        {"list", false, [](const QByteArray& place) { EXPECT_EQ(::mkdir(place.constData(), 0), 0); },
         "cannot list {place}: Permission denied"},
        {"dangling", true,
         [](const QByteArray& place) { EXPECT_EQ(::symlink("../missing", place.constData()), 0); },
         "cannot delete the dangling link {place}: Permission denied"},
        {"delete", true,
         [](const QByteArray& place) {
             test_env::writeFile(QFile::decodeName(place), "dropped by the release");
         },
         "the update download cannot start: cannot delete {place}: Permission denied"},
        {"link", true, [](const QByteArray& place) { EXPECT_EQ(::symlink("../keep", place.constData()), 0); },
         "the update download cannot start: cannot delete the link {place}: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        QTemporaryDir scratchDir; // outside the test's home, which only root may enter
        ASSERT_TRUE(scratchDir.isValid());
        const QString scratch = QFileInfo(scratchDir.path()).canonicalFilePath();
        const QString install = scratch + "/install";
        const QString support = scratch + "/data/Zorvan/Zorvan";
        QDir().mkpath(install);
        ASSERT_TRUE(QFile::copy(ZORVAN_UPDATE_PROBE, install + "/vesprin"));
        QFile::setPermissions(install + "/vesprin", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile::copy(ZORVAN_UVK_LIBRARY, install + "/libuvk.so");
        QFile::copy(ZORVAN_UVK_TRANSFERS_MODULE, install + "/libuvk_transfers.so");
        test_env::writeFile(support + "/updater/keep", "kept");
        test_env::writeFile(support + "/updater/obsolete", "so that the release changes the tree");
        if (::geteuid() == 0) {
            QDirIterator all(scratch, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                             QDirIterator::Subdirectories);
            ASSERT_EQ(::chown(QFile::encodeName(scratch).constData(), uid, gid), 0);
            while (all.hasNext()) {
                ASSERT_EQ(::lchown(QFile::encodeName(all.next()).constData(), uid, gid), 0);
            }
        }
        const QString folder = support + "/updater" + (c.locked ? "/locked" : "");
        QDir().mkpath(folder);
        const QString place = folder + "/e" + forging(c.tag);
        c.make(QFile::encodeName(place));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.locked ? 0555 : 0755), 0);

        GetDesktopVersionReply manifest;
        *manifest.mutable_updaterbitsversioninfo() =
            entry({file({"keep"}, "kept")}, "https://cdn.test/updater/");
        test_env::writeFile(scratch + "/manifest.bin",
                            QByteArray::fromStdString(manifest.SerializeAsString()));
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", scratch);
        environment.insert("XDG_DATA_HOME", scratch + "/data");
        environment.insert("XDG_CACHE_HOME", scratch + "/cache");
        environment.insert("ZORVAN_PROBE_MANIFEST", scratch + "/manifest.bin");
        environment.insert("ZORVAN_PROBE_RECORD", scratch + "/record.txt");
        launcher.setProcessEnvironment(environment);
        launcher.setChildProcessModifier([uid, gid] {
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
                ::_exit(126);
            }
        });
        launcher.start(install + "/vesprin", {});
        ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(std::chrono::milliseconds(60000))));
        EXPECT_NE(launcher.exitCode(), 126);

        expectLoggedOnItsLine(QString::fromUtf8(test_env::readFile(support + "/log.txt")), c.tag,
                              QString(c.message).replace("{place}", place));
        // Left so that the scratch folder can go.
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(place).constData(), 0755);
    }
}

} // namespace
