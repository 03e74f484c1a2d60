// The planner and the updater judge a launcher release by one rule: each release below is
// planned against files and links on disk, and what the planner accepts is handed to the real
// updater program, which must carry it out in full, so that the next start's file count and
// plan find every entry in place. What it refuses changes nothing.
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/update/local_files_manager.h"
#include "app/utils/update/update_files_manager.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "updater/gate_hand_over.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace update_test;

constexpr std::chrono::milliseconds kUpdaterLimit{30000};

// One entry of a release: a file with its bytes, or a link with its target.
struct Item {
    QStringList path;
    QByteArray bytes;
    QString link;
};

struct Release {
    const char* name;
    std::function<void(const QString& install)> installed; // what the install holds before
    QList<Item> items;                                     // the release beside the launcher
    QString refusal;                                       // the log's reason; empty when accepted
};

// Links c1 -> c2 -> ... -> cN -> vesprin: reading c1 follows N links.
QList<Item> chain(int links) {
    QList<Item> items;
    for (int i = 1; i <= links; ++i) {
        items.append({{"c" + QString::number(i)}, {}, i == links ? "vesprin" : "c" + QString::number(i + 1)});
    }
    return items;
}

void PrintTo(const Release& release, std::ostream* stream) { *stream << release.name; }

class TreeAgreement : public ::testing::TestWithParam<Release> {
protected:
    void SetUp() override {
        path::initialize();
        scratch = test_env::freshDir("agreement");
        env = environment(scratch, &handOver);
        install = scratch + "/install";
        // A launcher the updater can start again, so that its exit code tells the whole run.
        test_env::writeFile(install + "/vesprin", kLauncher);
        QFile::setPermissions(install + "/vesprin",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.startDetached = [this](const QString&, const QStringList& arguments, const QStringList& given,
                                   bool*) -> std::optional<ProcessIdentity> {
            QProcess updater;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("XDG_DATA_HOME", scratch + "/updater-data");
            environment.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
            environment.insert("ZORVAN_UPDATER_ELEVATE_COMMAND", "/bin/false");
            // The gate the launcher holds, handed on as the launcher hands it.
            const QString gateEntry = QString::fromLatin1(start_gate::kHandedOnVariable) + "=";
            for (const QString& entry : given) {
                if (entry.startsWith(gateEntry)) {
                    const int gate = entry.mid(gateEntry.size()).toInt();
                    environment.insert(start_gate::kHandedOnVariable, QString::number(gate));
                    updater.setChildProcessModifier([gate] { ::fcntl(gate, F_SETFD, 0); });
                }
            }
            updater.setProcessEnvironment(environment);
            updater.start(ZORVAN_UPDATER_PROGRAM, arguments);
            const bool ended = updater.waitForFinished(test_wait::scaledMs(kUpdaterLimit));
            updaterExit = ended && updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -1;
            return ProcessIdentity{}; // ended
        };
    }

    static GetDesktopVersionReply manifest(const QList<Item>& items) {
        GetDesktopVersionReply reply;
        QList<ManifestFile> files = {file({"vesprin"}, kLauncher)};
        for (const Item& item : items) {
            files.append(item.link.isEmpty() ? file(item.path, item.bytes) : linkFile(item.path, item.link));
        }
        *reply.mutable_desktopbitsversioninfo() = entry(files, "https://cdn.test/desktop/", "2.0.0");
        reply.mutable_updaterbitsversioninfo()->set_exist(false);
        return reply;
    }

    // The release's files wait in the temp folder, as a finished download leaves them.
    void downloaded(const QList<Item>& items) const {
        for (const Item& item : items) {
            if (item.link.isEmpty()) {
                test_env::writeFile(
                    env.temporaryDirectory + "/2.0.0/com.Zorvan.vesprin/" + item.path.join('/'), item.bytes);
            }
        }
    }

    QString updaterLog() const {
        return QString::fromUtf8(test_env::readFile(scratch + "/updater-data/Zorvan/Zorvan/updater.log"));
    }

    static QString log() {
        logger::flush();
        return QString::fromUtf8(test_env::readFile(path::applicationSupportDirectory() + "/log.txt"));
    }

    static constexpr const char* kLauncher = "#!/bin/sh\nexit 0\n";
    QString scratch;
    QString install;
    HandOverLog handOver;
    UpdateEnvironment env;
    int updaterExit = -2;
};

TEST_P(TreeAgreement, TheUpdaterCarriesOutWhatThePlannerAccepts) {
    const Release& release = GetParam();
    if (release.installed) {
        release.installed(install);
    }
    const QStringList before = snapshot(install);
    if (release.refusal.isEmpty()) {
        downloaded(release.items);
    }

    UpdateFilesManager manager(manifest(release.items), env);
    plan(manager);
    if (!release.refusal.isEmpty()) {
        EXPECT_FALSE(manager.needUpdate());
        EXPECT_TRUE(
            log().contains("The update manifest was refused for the desktop tree: " + release.refusal))
            << log().toStdString();
        EXPECT_TRUE(handOver.started.isEmpty());
        EXPECT_EQ(snapshot(install), before);
        return;
    }
    ASSERT_TRUE(manager.needUpdate());
    const UpdateFilesManager::HandOver outcome = await_task::result(manager.updateDesktop());
    EXPECT_EQ(outcome, UpdateFilesManager::HandOver::started);
    EXPECT_EQ(updaterExit, 0) << updaterLog().toStdString();
    EXPECT_FALSE(updaterLog().contains("failed for")) << updaterLog().toStdString();
    // Applied in full: the next start's count removes no link as dangling, every entry is in
    // place, and its plan finds nothing to do.
    LocalFilesManager(env).calculateTotalFiles();
    for (const Item& item : release.items) {
        const QString place = install + "/" + item.path.join('/');
        if (item.link.isEmpty()) {
            EXPECT_EQ(test_env::readFile(place), item.bytes) << place.toStdString();
        } else {
            EXPECT_EQ(update_files_manager::linkTarget(place), item.link.toStdString())
                << place.toStdString();
        }
    }
    UpdateFilesManager again(manifest(release.items), env);
    plan(again);
    EXPECT_FALSE(again.needUpdate()) << snapshot(install).join('\n').toStdString();
}

const Release kReleases[] = {
    {"HiddenLinkChain",
     nullptr,
     {{{"s"}, {}, "."}, {{"s", "x"}, {}, "."}, {{"y"}, {}, "x/.."}},
     "link s/x is refused: it lies behind the link s"},
    {"ChainBehindALinkOnDisk",
     [](const QString& install) { makeLink(".", install + "/here"); },
     {{{"here", "x"}, {}, "."}, {{"y"}, {}, "x/.."}},
     "link here/x is refused: it lies behind the link here"},
    {"LinkThroughALinkOfTheRelease",
     [](const QString& install) {
         test_env::writeFile(install + "/libfoo.so.1", "old library");
         test_env::writeFile(install + "/lib64/libfoo.so.1.2", "library");
     },
     {{{"lib64", "libfoo.so.1.2"}, "library", {}},
      {{"lib"}, {}, "lib64"},
      {{"libfoo.so.1"}, {}, "lib/libfoo.so.1.2"}},
     "link libfoo.so.1 is refused: its target \"lib/libfoo.so.1.2\" passes through the link lib"},
    {"LinkThroughALinkOnDisk",
     [](const QString& install) {
         test_env::writeFile(install + "/sub/a", "a");
         makeLink("sub", install + "/here");
     },
     {{{"sub", "a"}, "a", {}}, {{"y"}, {}, "here/a"}},
     "link y is refused: its target \"here/a\" passes through the link here"},
    {"FileUnderALinkedFolder",
     nullptr,
     {{{"lib64", "a"}, "a", {}}, {{"lib"}, {}, "lib64"}, {{"lib", "b"}, "b", {}}},
     "file lib/b is refused: it lies behind the link lib"},
    {"FileUnderALinkOnDisk",
     [](const QString& install) {
         test_env::writeFile(install + "/sub/a", "a");
         makeLink("sub", install + "/old");
     },
     {{{"sub", "a"}, "a", {}}, {{"old", "b"}, "b", {}}},
     "file old/b is refused: it lies behind the link old"},
    {"FolderReplacedByALink",
     [](const QString& install) {
         test_env::writeFile(install + "/Current/a", "a");
         test_env::writeFile(install + "/A/a", "a");
     },
     {{{"A", "a"}, "a", {}}, {{"Current"}, {}, "A"}},
     "link Current is refused: a folder stands in its place"},
    {"FolderReplacedByAFile",
     [](const QString& install) { test_env::writeFile(install + "/data/x", "x"); },
     {{{"data"}, "data", {}}},
     "file data is refused: a folder stands in its place"},
    {"GoingBackUpFromANameNotThere",
     nullptr,
     {{{"y"}, {}, "later/.."}},
     "link y is refused: its target \"later/..\" goes back up from later, which is not there"},
    {"LinksEndingInLinksAreMade",
     [](const QString& install) {
         test_env::writeFile(install + "/lib/libz.so.1.1", "old library");
         makeLink("libz.so.1.1", install + "/lib/libz.so.1");
     },
     {{{"lib", "libz.so.1.2"}, "library", {}},
      {{"lib", "libz.so.1"}, {}, "libz.so.1.2"},
      {{"lib", "libz.so"}, {}, "libz.so.1"},
      {{"libz.so"}, {}, "lib/libz.so"},
      {{"plugins", "new", "z.so"}, {}, "../../lib/libz.so.1.2"}},
     {}},
    // The file goes before its folder is made; the folder's step must come after the delete.
    {"AFileBecomesAFolder",
     [](const QString& install) { test_env::writeFile(install + "/docs", "old docs"); },
     {{{"docs", "readme.txt"}, "read me", {}}},
     {}},
    {"AFileBecomesAFolderHoldingOnlyALink",
     [](const QString& install) { test_env::writeFile(install + "/docs", "old docs"); },
     {{{"docs", "launcher"}, {}, "../vesprin"}},
     {}},
    // Made in the release's order, libfoo.so would be judged through the old libfoo.so.1, whose
    // target passes through lib.
    {"LinksReplacedInAnOrderThatMeetsAnOldLink",
     [](const QString& install) {
         test_env::writeFile(install + "/lib64/libfoo.so.1.2", "old library");
         makeLink("lib64", install + "/lib");
         makeLink("lib/libfoo.so.1.2", install + "/libfoo.so.1");
     },
     {{{"lib64", "libfoo.so.1.2"}, "library", {}},
      {{"lib"}, {}, "lib64"},
      {{"libfoo.so"}, {}, "libfoo.so.1"},
      {{"libfoo.so.1"}, {}, "lib64/libfoo.so.1.2"}},
     {}},
    {"ALinkEndingInALinkOnDiskWhoseTargetPassesThroughALink",
     [](const QString& install) {
         test_env::writeFile(install + "/lib64/libfoo.so.1.2", "library");
         makeLink("lib64", install + "/lib");
         makeLink("lib/libfoo.so.1.2", install + "/old");
     },
     {{{"lib64", "libfoo.so.1.2"}, "library", {}}, {{"libfoo.so"}, {}, "old"}},
     "link libfoo.so is refused: its target \"old\" leads to the link old, whose target "
     "\"lib/libfoo.so.1.2\" passes through the link lib"},
    // Links that the system cannot resolve would be made, then removed as dangling by the next
    // start's file count.
    {"ADanglingLink",
     nullptr,
     {{{"broken"}, {}, "gone/libz.so"}},
     "link broken is refused: its target \"gone/libz.so\" leads to gone, which is not there"},
    {"ALinkThroughAFile",
     nullptr,
     {{{"up"}, {}, "vesprin/../vesprin"}},
     "link up is refused: its target \"vesprin/../vesprin\" passes through the file vesprin"},
    {"AChainOfFortyLinksIsMade", nullptr, chain(40) + QList<Item>{{{"new.txt"}, "new", {}}}, {}},
    {"AChainOfFortyOneLinks", nullptr, chain(41),
     "link c1 is refused: its target \"c2\" leads through more than 40 links"},
    // The system's limits: a name of 255 bytes, a link target of PATH_MAX bytes with its NUL.
    {"ATargetOfFiveThousandBytes",
     nullptr,
     {{{"long"}, {}, QString("./").repeated(2496) + "vesprin"}},
     "link long has a target of 4999 bytes, longer than 4095"},
    {"ANameOfThreeHundredBytes",
     nullptr,
     {{{"docs", QString("long-name-").repeated(30)}, "x", {}}},
     "name \"" + QString("long-name-").repeated(8) + "\" is longer than 255 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Releases, TreeAgreement, ::testing::ValuesIn(kReleases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
