// Names from a manifest or from the disk in the update's log lines, reached as the launcher meets
// them: each line must show the name escaped on its own line, never a line the name wrote.
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/update/download_manager.h"
#include "devserver/files/file_host.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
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

// The lines of log.txt written since `mark` (all of it once the log was started afresh).
QStringList linesSince(qint64 mark) {
    logger::flush();
    const QByteArray log = test_env::readFile(logPath());
    return QString::fromUtf8(log.size() >= mark ? log.mid(mark) : log).split(u'\n');
}

void expectLoggedOnItsLine(qint64 mark, const QString& tag, const QString& message) {
    const QStringList lines = linesSince(mark);
    bool found = false;
    for (const QString& line : lines) {
        found = found || line.endsWith("] " + shown(message));
        EXPECT_FALSE(line.startsWith(kForgedLine + tag)) << line.toStdString();
    }
    EXPECT_TRUE(found) << shown(message).toStdString() << "\nnot among:\n" << lines.join(u'\n').toStdString();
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
    expectLoggedOnItsLine(mark, "md5",
                          "downloaded file " + root + "/lib/" + name +
                              " does not match its MD5; it is fetched again");
}

// Two trees list one address; the launcher's copy cannot be written (its folder is a file), so
// when the updater's copy arrives the mode is set on a place that holds nothing.
TEST_F(UpdateLogNames, AModeThatCannotBeSet) {
    const QString name = forging("mode");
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
    expectLoggedOnItsLine(mark, "mode", "cannot set the mode of " + temporary + "/lib/" + name);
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
             ::symlink(QFile::encodeName(scratch + "/elsewhere").constData(),
                       QFile::encodeName(folder).constData());
         },
         true,
         "not linking {place}: its folder lies outside the tree"},
        {"long",
         {QString(300, u'l')},
         {},
         {},
         true,
         "the update could not be handed over: cannot make the link {place}: File name too long"},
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
        }
        *reply.mutable_updaterbitsversioninfo() = tree(files);
        plan(reply);
        ASSERT_TRUE(plans->needUpdate());
        if (c.after) {
            c.after(place);
        }
        run();
        expectLoggedOnItsLine(mark, c.tag, QString(c.message).replace("{place}", place));
        QDir(root).removeRecursively();
    }
}

} // namespace
