/*
 * Runs the download manager from plan to hand-over against a file host on this machine. A fixture
 * writes the served files, builds a manifest reply for them, has UpdateFilesManager plan it and
 * gives that plan to a DownloadManager, whose statuses, progress and events land in lists. A test
 * usually sets a fault on the host, starts or resumes the session and then compares the lists, the
 * host's requests and the files on disk. Faults have to be set before the step that should meet
 * them. Two tests stand apart: one drives a Downloader directly, the other checks text helpers.
 */
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/update/download_manager.h"
#include "app/utils/update/downloader.h"
#include "devserver/files/file_host.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace update_test;
using namespace std::chrono_literals;

using Events = QList<QPair<QString, QList<QPair<QString, QString>>>>;

// Recorded lists are not reset by SetUp, so a test that calls SetUp again for a second case keeps
// what the first one recorded unless it clears it. The callbacks capture the fixture, so a manager
// must not outlive it; tests hold theirs in a local variable.
class DownloadSession : public ::testing::Test {
protected:
    void SetUp() override {
        path::initialize();
        scratch = test_env::freshDir("session");
        served = scratch + "/served";
        QDir().mkpath(served);
        // The environment gets the address of handOver, so a test may assign a new log to that
        // member but must not swap it for another object.
        env = environment(scratch, &handOver);
        env.allowHttpEndpoints = true;
        support = env.applicationSupportDirectory;
        host = std::make_unique<devserver::FileHost>(served);
        ASSERT_TRUE(host->start());
        // The bytes are kept because session() lists the installed updater with exactly this
        // content, which makes it count as current.
        updater = installUpdater(env);
    }

    // Serves the content under updater/<path> and lists it in the updater tree.
    ManifestFile serve(const QStringList& segments, const QByteArray& content,
                       const QString& attributes = {}) {
        // The file goes under the same segments as its manifest entry, so the endpoint "updater/"
        // plus the entry's path leads to it. Use file() alone for an entry that the host should
        // not have or already has.
        test_env::writeFile(served + "/updater/" + segments.join('/'), content);
        return file(segments, content, attributes);
    }

    // Fills only the updater tree. Tests that need the desktop tree too build the reply themselves
    // and call the other overload.
    std::unique_ptr<DownloadManager> session(const QList<ManifestFile>& updaterFiles,
                                             std::chrono::milliseconds interval = 20ms) {
        GetDesktopVersionReply reply;
        *reply.mutable_updaterbitsversioninfo() = entry(updaterFiles, host->url("updater/").toString());
        return session(reply, interval);
    }

    // An updater tree also lists the installed updater as it is, so that it stays.
    std::unique_ptr<DownloadManager> session(GetDesktopVersionReply reply,
                                             std::chrono::milliseconds interval = 20ms) {
        ManifestEntry& updaterTree = *reply.mutable_updaterbitsversioninfo();
        // Only a path of the single segment "updater" counts as listed; {"bin", "updater"} does
        // not.
        const bool listed =
            std::any_of(updaterTree.files().begin(), updaterTree.files().end(), [](const ManifestFile& each) {
                return each.path_size() == 1 && each.path(0) == "updater";
            });
        // Without this entry the installed updater would be an unlisted file and be removed like
        // any obsolete one. A test that deletes the updater before calling session() gets no
        // entry, so the run does not try to fetch it.
        if (updaterTree.exist() && !listed && QFile::exists(support + "/updater/updater")) {
            *updaterTree.add_files() = file({"updater"}, updater, "755");
        }
        // The plan stays in a member, so a test can still change it after the manager is built, as
        // the held release test does with holdHandOver.
        plans = std::make_shared<UpdateFilesManager>(reply, env);
        plan(*plans);
        // The status callback and the statusChanged signal are recorded apart because they differ:
        // a run with a transfer streams downloading and then finished, while the callback reports
        // finished alone.
        auto manager = std::make_unique<DownloadManager>(
            plans, [this](DownloadStatus status) { reported.append(status); },
            DownloadOptions{interval, [this](const QString& name, const QList<QPair<QString, QString>>& a) {
                                events.append({name, a});
                            }});
        QObject::connect(manager.get(), &DownloadManager::statusChanged,
                         [this](DownloadStatus status) { streamed.append(status); });
        QObject::connect(manager.get(), &DownloadManager::progressChanged,
                         [this](double fraction) { progress.append(fraction); });
        return manager;
    }

    // Runs a step of the session, and the hand-over it starts.
    static void step(QCoro::Task<> task) {
        // The hand-over can outlast the task, so it is settled here; otherwise checks on
        // handOver.exits could run too early.
        await_task::finish(std::move(task));
        settleHandOver();
    }

    // Keeps the host's order and its repeats, so a test can count how often one path was asked for
    // or cut off the requests of an earlier step.
    QStringList requestedPaths() const {
        QStringList paths;
        for (const devserver::FileRequest& request : host->requests()) {
            paths << request.path;
        }
        return paths;
    }

    QString scratch;
    QString served;
    QString support;
    QByteArray updater; // the installed updater's bytes
    // Collects the updater starts and their exit codes; a test can also make the start fail
    // through it.
    HandOverLog handOver;
    UpdateEnvironment env;
    std::unique_ptr<devserver::FileHost> host;
    std::shared_ptr<UpdateFilesManager> plans;
    // Filled by the manager's status callback, without the downloading state that streamed also
    // gets.
    QList<DownloadStatus> reported;
    QList<DownloadStatus> streamed;
    QList<double> progress;
    Events events;
};

TEST_F(DownloadSession, NothingToFetchFinishesAtOnceAndHandsOver) {
    test_env::writeFile(support + "/updater/current", "same");
    test_env::writeFile(support + "/updater/obsolete", "x");
    auto manager = session({file({"current"}, "same")});
    step(manager->startTask());
    EXPECT_EQ(progress, QList<double>({1.0}));
    EXPECT_EQ(streamed, QList<DownloadStatus>({DownloadStatus::finished}));
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::finished}));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(QFile::exists(support + "/updater/obsolete"));
    EXPECT_EQ(test_env::readFile(support + "/update_script.lua"), "");
    EXPECT_EQ(handOver.started.size(), 1);
    EXPECT_EQ(handOver.exits, QList<int>({0}));
}

TEST_F(DownloadSession, DownloadsAppliesModesReportsAndHandsOver) {
    // The total is 300000 bytes plus the 4 of "text", hence 300004; the link adds nothing to it or
    // to fileCount. Since the link's path is the single segment "updater", session() adds no entry
    // for the installed updater and the link takes its place.
    const QByteArray program(300000, 'p');
    auto manager = session({serve({"bin", "updater"}, program, "4755"), serve({"notes.txt"}, "text"),
                            linkFile({"updater"}, "bin/updater")});
    EXPECT_EQ(manager->totalSize, 300004.0);
    step(manager->startTask());
    EXPECT_EQ(streamed, QList<DownloadStatus>({DownloadStatus::downloading, DownloadStatus::finished}));
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::finished}));
    EXPECT_EQ(test_env::readFile(support + "/updater/bin/updater"), program);
    // The mask drops the owner digit and compares user, group and other, so 0x7755 becomes 0x755.
    // The leading 4 of mode 4755 has no flag in QFileDevice::Permissions and plays no part here.
    EXPECT_EQ(QFileInfo(support + "/updater/bin/updater").permissions() & 0x0fff,
              QFileDevice::Permissions(0x7755) & 0x0fff);
    EXPECT_FALSE(QFileInfo(support + "/updater/notes.txt").isExecutable());
    EXPECT_TRUE(QFileInfo(support + "/updater/updater").isSymLink());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_EQ(manager->fileCount, 2);
    // Even a transfer that is over almost at once has to give a duration of at least 1.
    EXPECT_GE(manager->duration, 1);

    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].first, "desktop_upgrade_begin");
    EXPECT_EQ(events[0].second, (QList<QPair<QString, QString>>{{"nonce", manager->nonce}}));
    EXPECT_EQ(events[1].first, "desktop_upgrade");
    // The order of the keys matters too: checks here and in a later test pick values by position,
    // such as index 3 for retry_count.
    QStringList keys;
    for (const auto& [key, value] : events[1].second) {
        keys << key;
    }
    EXPECT_EQ(keys, QStringList({"file_count", "file_size", "duration", "retry_count", "auto_retry_count",
                                 "average_download_rate", "nonce"}));
    EXPECT_EQ(events[1].second[0].second, "2");
    EXPECT_EQ(events[1].second[1].second, "300004.0");
    EXPECT_EQ(handOver.exits, QList<int>({0}));
}

// A transfer started while another still runs replaces its handle: the earlier one ends as
// failed and leaves what the later one fetches alone.
TEST(DownloaderTransfers, ALaterTransferEndsTheRunningOneAsFailed) {
    const QString served = test_env::freshDir("downloader-served");
    const QString target = test_env::freshDir("downloader-target");
    test_env::writeFile(served + "/a.bin", QByteArray(1000, 'a'));
    devserver::FileHost host(served);
    ASSERT_TRUE(host.start());
    // The fault serves one request only, so the first transfer hangs without a byte while the
    // second gets the whole file.
    host.setFault("a.bin", devserver::FileFault::stall(0).once());
    Downloader downloader({{1000, host.url("a.bin").toString(), target + "/a.bin", std::nullopt}}, {}, {});

    QCoro::Task<InternalDownloadStatus> first = downloader.download();
    // The second transfer may start only when the host has seen the first request. Otherwise the
    // second could use up the one stall and the first could succeed.
    ASSERT_TRUE(test_wait::until([&host] { return !host.requests().isEmpty(); }));
    QCoro::Task<InternalDownloadStatus> second = downloader.download();

    // Both tasks are already under way here, since a QCoro task runs from the moment it is called;
    // awaiting only collects the results.
    EXPECT_EQ(await_task::result(std::move(first)), InternalDownloadStatus::Failed);
    EXPECT_EQ(await_task::result(std::move(second)), InternalDownloadStatus::Success);
    EXPECT_TRUE(downloader.remains().isEmpty());
    EXPECT_EQ(test_env::readFile(target + "/a.bin"), QByteArray(1000, 'a'));
}

TEST_F(DownloadSession, ACorruptedFileIsDeletedAndFetchedAgainAlone) {
    auto manager =
        session({serve({"a.bin"}, QByteArray(5000, 'a')), serve({"b.bin"}, QByteArray(7000, 'b'))});
    // The damage shows only when the bytes are checked, so the whole run ends as failed although
    // a.bin arrived intact.
    host->setFault("updater/b.bin", devserver::FileFault::corruptOnce());
    step(manager->startTask());
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    EXPECT_FALSE(QFile::exists(support + "/updater/b.bin"));
    EXPECT_TRUE(handOver.started.isEmpty());

    // Remembers how many requests the first run made, so that mid(before) holds those of the
    // resume alone. It must ask for b.bin and not for a.bin again.
    const qsizetype before = host->requests().size();
    step(manager->resume(false));
    EXPECT_EQ(requestedPaths().mid(before), QStringList({"updater/b.bin"}));
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed, DownloadStatus::finished}));
    EXPECT_EQ(test_env::readFile(support + "/updater/b.bin"), QByteArray(7000, 'b'));
    // resume(false) raises retryCount and leaves autoRetryCount alone; resume(true) after a failed
    // transfer does the reverse, as a later test checks. The two events still appear once each
    // over both runs, and the closing one carries the count.
    EXPECT_EQ(manager->retryCount, 1);
    EXPECT_EQ(manager->autoRetryCount, 0);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].second[3], (QPair<QString, QString>{"retry_count", "1"}));
    EXPECT_EQ(handOver.exits, QList<int>({0}));
}

// Two trees list one address: it is fetched once, and each tree gets a copy of its own whose
// bytes are checked and whose mode is its own entry's.
TEST_F(DownloadSession, AnAddressTwoTreesListIsFetchedOnceAndEachCopyIsChecked) {
    const QByteArray shared(6000, 's');
    // Both trees use this endpoint, so lib/shared.so resolves to one address in each. The desktop
    // tree's entry therefore needs file() rather than serve().
    const QString endpoint = host->url("updater/").toString();
    GetDesktopVersionReply reply;
    *reply.mutable_updaterbitsversioninfo() = entry({serve({"lib", "shared.so"}, shared, "755")}, endpoint);
    *reply.mutable_desktopbitsversioninfo() =
        entry({serve({"vesprin"}, "launcher", "755"), file({"lib", "shared.so"}, shared, "644")}, endpoint);
    host->setFault("updater/lib/shared.so", devserver::FileFault::corruptOnce());
    auto manager = session(reply);
    step(manager->startTask());
    // The first bytes were damaged: the check finds it in every copy.
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    step(manager->resume(false));
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed, DownloadStatus::finished}));
    // One request for the damaged attempt and one for the repeat. Fetching for each tree
    // separately would give four.
    EXPECT_EQ(requestedPaths().count("updater/lib/shared.so"), 2) << requestedPaths().join(' ').toStdString();

    QStringList copies;
    for (QDirIterator it(scratch, {"shared.so"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        copies << it.next();
    }
    // The search starts at the scratch folder because the second copy lies outside the updater's
    // folder. It also finds the host's source file, which has to go before counting.
    copies.removeIf([this](const QString& copy) { return copy.startsWith(served); });
    ASSERT_EQ(copies.size(), 2) << copies.join(' ').toStdString();
    for (const QString& copy : copies) {
        SCOPED_TRACE(copy.toStdString());
        EXPECT_EQ(test_env::readFile(copy), shared);
        // The same bytes carry two modes: 755 for the copy in the updater tree and 644 for the
        // desktop tree's copy.
        const bool updaters = copy.startsWith(support + "/updater/");
        EXPECT_EQ(QFileInfo(copy).permissions() & 0x0fff,
                  QFileDevice::Permissions(updaters ? 0x7755 : 0x6644) & 0x0fff);
    }
}

// Two trees share an address, fetched once: the total counts it once, so the bar starts at zero.
TEST_F(DownloadSession, AnAddressTwoTreesListCountsOnceInTheTotal) {
    const QByteArray shared(6000, 's');
    const QString endpoint = host->url("updater/").toString();
    GetDesktopVersionReply reply;
    *reply.mutable_updaterbitsversioninfo() = entry({serve({"lib", "shared.so"}, shared)}, endpoint);
    *reply.mutable_desktopbitsversioninfo() =
        entry({serve({"vesprin"}, "launcher"), file({"lib", "shared.so"}, shared)}, endpoint);
    // Nothing arrives at first, so the first readings show where the bar starts.
    host->setFault("updater/lib/shared.so", devserver::FileFault::stall(0).once());
    // With a reading every 2 ms, the limit of 31 readings without bytes ends the stalled transfer
    // after roughly 62 ms.
    auto manager = session(reply, 2ms);
    EXPECT_EQ(manager->totalSize, 6000.0); // the launcher's own file is current
    step(manager->startTask());
    ASSERT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.0);
    step(manager->resume(false));
    EXPECT_EQ(reported.last(), DownloadStatus::finished);
    // The stalled attempt brought nothing, so only the 6000 bytes of the second attempt count; a
    // count per tree would give 12000.
    EXPECT_EQ(manager->downloaded, 6000.0);
}

// The server answers the range after a cut with the whole file: the progress counts what
// arrives against what must, never past the whole.
TEST_F(DownloadSession, AServerIgnoringTheRangeAfterACutNeverShowsMoreThanAll) {
    // The sizes are 3145728 and 1048576 bytes, so the resume asks for "bytes=1048576-" and gets
    // all 3 MiB instead of the last 2.
    const qint64 size = 3 * 1024 * 1024;
    const qint64 cut = 1024 * 1024;
    auto manager = session({serve({"big.bin"}, QByteArray(size, 'w'))}, 5ms * await_task::timeScale());
    host->setFault("updater/big.bin", devserver::FileFault::cutThenWholeFile(cut));
    logger::restartForTests();
    step(manager->startTask());
    ASSERT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    step(manager->resume(false));
    EXPECT_EQ(reported.last(), DownloadStatus::finished);
    QStringList ranges;
    for (const devserver::FileRequest& request : host->requests()) {
        ranges << QString::fromLatin1(request.range);
    }
    EXPECT_EQ(ranges, QStringList({"", "bytes=1048576-"}));
    EXPECT_EQ(test_env::readFile(support + "/updater/big.bin"), QByteArray(size, 'w'));
    // What really arrived: the cut part, then the whole file again.
    EXPECT_EQ(manager->downloaded, static_cast<double>(cut + size));
    // In all 4 MiB arrived for a file of 3 MiB. Measured against the file's size alone that would
    // show about 133 %, so the bytes sent twice have to count in the total as well.
    EXPECT_EQ(manager->fraction, 1.0);

    logger::flush();
    const QString log =
        QString::fromUtf8(test_env::readFile(path::applicationSupportDirectory() + "/log.txt"));
    // The number may be written with an exponent, as very small values are, so the pattern also
    // takes e, plus and minus.
    const QRegularExpression line("currently progress = ([0-9.e+-]+)%");
    int readings = 0;
    for (auto match = line.globalMatch(log); match.hasNext(); ++readings) {
        EXPECT_LE(match.next().captured(1).toDouble(), 100.0);
    }
    // Without a match the loop above would check nothing and still pass, for example after a
    // change to the log's wording.
    EXPECT_GT(readings, 0);
    for (const double shown : progress) {
        EXPECT_LE(shown, 1.0);
    }
}

TEST_F(DownloadSession, ADroppedTransferResumesWithARangeAndProgressNeverGoesBack) {
    const qint64 size = 3 * 1024 * 1024;
    QByteArray content(size, 'x');
    // A file of one repeated letter would compare equal even with its blocks in the wrong order. A
    // changing mark at the start of each 4096 bytes makes the order count.
    for (qint64 i = 0; i < size; i += 4096) {
        content[i] = static_cast<char>(i / 4096);
    }
    // Progress is read often, yet 31 readings without bytes end a transfer as stalled: slow
    // builds read less often, so that rule cannot end the first transfer before the cut.
    auto manager = session({serve({"big.bin"}, content)}, 5ms * await_task::timeScale());
    host->setFault("updater/big.bin", devserver::FileFault::cut(1024 * 1024).once());
    step(manager->startTask());
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    // With no progress recorded this is 0, and the last check of the test then fails rather than
    // reading from an empty list.
    const double afterDrop = progress.isEmpty() ? 0 : progress.last();

    step(manager->resume(true));
    EXPECT_EQ(reported.last(), DownloadStatus::finished);
    // The first 1 MiB fills bytes 0 to 1048575, so the resume has to ask from 1048576 on.
    EXPECT_EQ(host->requests().last().range, "bytes=1048576-");
    EXPECT_EQ(test_env::readFile(support + "/updater/big.bin"), content);
    EXPECT_EQ(manager->autoRetryCount, 1);
    EXPECT_EQ(progress.last(), 1.0);
    for (qsizetype i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], progress[i - 1]);
    }
    // At the cut a third of the file is there, 1048576 of 3145728 bytes or about 0.333, and the
    // last reading before the resume must already show it. The tiny allowance covers rounding.
    EXPECT_GE(afterDrop, 1024.0 * 1024 / size - 1e-9);
}

TEST_F(DownloadSession, AStalledTransferIsStoppedAndTheResumeStartsItsOwnCount) {
    auto manager = session({serve({"slow.bin"}, QByteArray(100000, 's'))}, 2ms);
    // Without once() this fault meets every request until it is cleared below, so the first run
    // can end only through the stall rule.
    host->setFault("updater/slow.bin", devserver::FileFault::stall(0));
    step(manager->startTask());
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    // Progress is sent at each reading even when no byte arrived, so the 31 readings that end the
    // transfer appear here too.
    EXPECT_GE(progress.size(), 31);
    EXPECT_GT(manager->stallCount, 30);

    host->setFault("updater/slow.bin", {});
    // If the count stayed above 30, the resumed transfer could be stopped at its first reading
    // without bytes.
    step(manager->resume(false));
    EXPECT_EQ(reported.last(), DownloadStatus::finished);
    EXPECT_EQ(test_env::readFile(support + "/updater/slow.bin"), QByteArray(100000, 's'));
}

// The fault stays until it is cleared, so the same session first fails and then finishes without a
// new plan.
TEST_F(DownloadSession, AMissingFileFailsUntilItIsServed) {
    auto manager = session({serve({"late.bin"}, "late")});
    host->setFault("updater/late.bin", devserver::FileFault::missing());
    step(manager->startTask());
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    host->setFault("updater/late.bin", {});
    step(manager->resume(true));
    EXPECT_EQ(reported.last(), DownloadStatus::finished);
}

// A small file the server does not have: the log names it with the status, and the bar never
// looks done while it is missing.
TEST_F(DownloadSession, AMissingFileIsLoggedWithItsStatusAndTheBarStaysShortOfFull) {
    auto manager = session({serve({"big.bin"}, QByteArray(200000, 'b')), serve({"lib", "tiny.so"}, "t")});
    host->setFault("updater/lib/tiny.so", devserver::FileFault::missing());
    step(manager->startTask());
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    ASSERT_FALSE(progress.isEmpty());
    // Only 1 of 200001 bytes is missing. The plain share of bytes, 200000 / 200001, would put the
    // bar at about 1919.99 of 1920 pixels and break this limit, so the bar has to hold back more
    // than the missing byte's share.
    for (const double shown : progress) {
        // Short of the last pixel of the widest screen.
        EXPECT_LT(shown * 1920, 1919.0);
    }
    logger::flush();
    const QByteArray log = test_env::readFile(path::applicationSupportDirectory() + "/log.txt");
    EXPECT_TRUE(
        log.contains("cannot download " + host->url("updater/lib/tiny.so").toEncoded() + ": HTTP status 404"))
        << log.right(2000).toStdString();
    // The file that did arrive must not be named as failed, even though the run as a whole failed.
    EXPECT_FALSE(log.contains("cannot download " + host->url("updater/big.bin").toEncoded()));

    host->setFault("updater/lib/tiny.so", {});
    step(manager->resume(true));
    EXPECT_EQ(reported.last(), DownloadStatus::finished);
    EXPECT_EQ(progress.last(), 1.0);
}

// The address in that line comes from the manifest: a terminal's CSI, a next-line control or a
// line separator in a file's name shows escaped, so it neither steers a terminal nor starts a line.
TEST_F(DownloadSession, AMissingFilesAddressIsLoggedEscaped) {
    const QString name = QString("tiny") + QChar(0x9b) + "2J" + QChar(0x85) + QChar(0x2028) + "x.so";
    // The entry is made with file(), so the host has nothing under this name and answers 404
    // without a fault being set.
    auto manager = session({file({"lib", name}, "t")});
    step(manager->startTask());
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
    logger::flush();
    const QString log =
        QString::fromUtf8(test_env::readFile(path::applicationSupportDirectory() + "/log.txt"));
    EXPECT_TRUE(log.contains("[ERRO] cannot download " + host->url("updater/lib/").toString() +
                             "tiny\\x9b2J\\x85\\u2028x.so: HTTP status 404\n"))
        << log.right(2000).toStdString();
    for (const QChar raw : {QChar(0x9b), QChar(0x85), QChar(0x2028)}) {
        EXPECT_FALSE(log.contains(raw)) << int(raw.unicode());
    }
}

// What an earlier start left of a file is kept by the planner and goes on with a range; a
// partial file whose server copy changed since fails its MD5 and is fetched whole.
TEST_F(DownloadSession, APartialFileFromAnEarlierStartGoesOnWithARange) {
    QByteArray content(300000, 'c');
    for (qsizetype i = 0; i < content.size(); i += 997) {
        content[i] = static_cast<char>(i % 253);
    }
    // Both partial files hold 120000 of 300000 bytes, so both runs first ask for the other 180000.
    // The changed copy then has the right length but the wrong MD5, and the resume fetches it with
    // no range.
    const struct {
        const char* name;
        QByteArray partial;
        QStringList ranges;
    } cases[] = {
        {"same copy", content.left(120000), {"bytes=120000-"}},
        {"changed copy", QByteArray(120000, 'x'), {"bytes=120000-", ""}},
    };
    for (const auto& c : cases) {
        // A new host for each case starts with an empty request list, so the ranges compared below
        // belong to this case alone.
        host = std::make_unique<devserver::FileHost>(served);
        ASSERT_TRUE(host->start());
        // The first case leaves a complete big.bin behind; the planner would take it as current
        // and the second case would fetch nothing.
        QFile::remove(support + "/updater/big.bin");
        test_env::writeFile(support + "/updater/big.bin.uvkpart", c.partial);
        auto manager = session({serve({"big.bin"}, content)});
        step(manager->startTask());
        if (reported.last() == DownloadStatus::failed) {
            step(manager->resume(false));
        }
        EXPECT_EQ(reported.last(), DownloadStatus::finished) << c.name;
        QStringList ranges;
        for (const devserver::FileRequest& request : host->requests()) {
            ranges << QString::fromLatin1(request.range);
        }
        EXPECT_EQ(ranges, c.ranges) << c.name;
        EXPECT_EQ(test_env::readFile(support + "/updater/big.bin"), content) << c.name;
    }
}

// With no transfer to take up again, resume does the work of startTask and counts no retry. Once
// the run is finished, a further resume or startTask neither reports nor hands over again.
TEST_F(DownloadSession, ResumeBeforeAnyTransferStartsTheRunOnce) {
    auto manager = session({serve({"a"}, "a")});
    step(manager->resume(true));
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::finished}));
    EXPECT_EQ(manager->autoRetryCount, 0);
    step(manager->resume(true));
    step(manager->startTask());
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(handOver.started.size(), 1);
}

TEST_F(DownloadSession, AFailedHandOverOffersARetryAndIsNotReportedFinished) {
    // A folder at the script's path keeps the script from being written, so the hand-over fails
    // although the download itself succeeds.
    QDir().mkpath(support + "/update_script.lua");
    auto manager = session({serve({"updater"}, "#!/bin/sh\n", "755")});
    std::function<void()> retry;
    // The handler receives the retry as a function; the test keeps it and calls it once the
    // obstacle is gone.
    manager->setHandOverFailedHandler([&retry](std::function<void()> again) { retry = std::move(again); });
    step(manager->startTask());
    ASSERT_TRUE(retry);
    EXPECT_TRUE(handOver.started.isEmpty());
    EXPECT_TRUE(reported.isEmpty());
    QDir(support + "/update_script.lua").removeRecursively();
    retry();
    // The retry is called directly and not through step(), so the test itself has to wait for the
    // updater's exit.
    EXPECT_TRUE(test_wait::until([this] { return !handOver.exits.isEmpty(); }));
    EXPECT_EQ(handOver.started.size(), 1);
    EXPECT_EQ(handOver.exits, QList<int>({0}));
    EXPECT_EQ(reported, QList<DownloadStatus>({DownloadStatus::finished}));
}

// An updater listed without a mode can still run once it has arrived.
TEST_F(DownloadSession, AFetchedUpdaterGetsItsRunBit) {
    auto manager = session({serve({"updater"}, "#!/bin/sh\n"), serve({"notes.txt"}, "text")});
    step(manager->startTask());
    EXPECT_TRUE(QFileInfo(support + "/updater/updater").isExecutable());
    // The run bit goes to the updater's own file, not to whatever else its tree brings.
    EXPECT_FALSE(QFileInfo(support + "/updater/notes.txt").isExecutable());
    EXPECT_EQ(handOver.exits, QList<int>({0}));
}

// No updater is installed: no dialog and no retry, the launcher goes on and its log says why.
// Where only the other trees changed, the update is in place and nothing waits for an updater.
TEST_F(DownloadSession, WithoutAnUpdaterTheRunGoesOnInsteadOfFailing) {
    // The outcome depends on whether the desktop tree has work: without any the update counts as
    // in place, with a new launcher waiting it is not applied. Each case also names a log text
    // that must not appear.
    const struct {
        const char* name;
        bool ownFilesChange;
        UpdateFilesManager::HandOver outcome;
        const char* logged;
        const char* notLogged;
    } cases[] = {
        {"the other trees alone", false, UpdateFilesManager::HandOver::inPlace,
         "The update is in place: the launcher's own files needed nothing", "No updater at"},
        {"the launcher's own files too", true, UpdateFilesManager::HandOver::notApplied, "No updater at ",
         "The update is in place"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (&each != cases) {
            SetUp(); // a scratch install and file host of its own
        }
        handOver.startSucceeds = false;
        // This has to come before session(), which lists the updater only if the file exists.
        QFile::remove(support + "/updater/updater");
        logger::flush();
        // The log may already hold lines of an earlier case, so its size in bytes is noted after a
        // flush and only what follows is searched.
        const qsizetype logged = test_env::readFile(path::applicationSupportDirectory() + "/log.txt").size();
        const QString endpoint = host->url("updater/").toString();
        GetDesktopVersionReply reply;
        *reply.mutable_updaterbitsversioninfo() = entry({serve({"tool.bin"}, "tool")}, endpoint);
        if (each.ownFilesChange) {
            *reply.mutable_desktopbitsversioninfo() =
                entry({serve({"vesprin"}, "launcher B", "755")}, endpoint);
        }
        auto manager = session(reply);
        bool offeredRetry = false;
        QList<UpdateFilesManager::HandOver> wentOn;
        manager->setHandOverFailedHandler([&offeredRetry](std::function<void()>) { offeredRetry = true; });
        manager->setGoOnHandler([&wentOn](UpdateFilesManager::HandOver outcome) { wentOn.append(outcome); });
        step(manager->startTask());
        EXPECT_EQ(wentOn, QList<UpdateFilesManager::HandOver>({each.outcome}));
        EXPECT_FALSE(offeredRetry);
        // Neither finished nor failed is reported on this path; the go-on handler is what tells
        // that the run is over.
        EXPECT_TRUE(reported.isEmpty());
        EXPECT_TRUE(handOver.exits.isEmpty());
        EXPECT_EQ(test_env::readFile(support + "/updater/tool.bin"), "tool");
        logger::flush();
        const QByteArray log =
            test_env::readFile(path::applicationSupportDirectory() + "/log.txt").mid(logged);
        EXPECT_TRUE(log.contains(each.logged)) << log.toStdString();
        EXPECT_FALSE(log.contains(each.notLogged));
    }
}

// A release held back after a hand-over that did not land: the run updates the other trees and
// the launcher goes on without it, unless the user's own retry asked for the update again.
TEST_F(DownloadSession, AHeldReleaseGoesOnlyWithTheUsersRetry) {
    for (const bool fromAlert : {false, true}) {
        SCOPED_TRACE(fromAlert ? "the user's retry" : "an automatic resume");
        if (fromAlert) {
            SetUp(); // a scratch install and file host of its own
            // SetUp leaves these records as they are, so the first round's statuses and hand-overs
            // would spoil the second round's checks.
            reported.clear();
            handOver = HandOverLog{};
        }
        const QString endpoint = host->url("updater/").toString();
        GetDesktopVersionReply reply;
        *reply.mutable_updaterbitsversioninfo() = entry({serve({"tool.bin"}, "tool")}, endpoint);
        *reply.mutable_desktopbitsversioninfo() = entry({serve({"vesprin"}, "launcher B", "755")}, endpoint);
        // The first run has to fail, because the choice under test is the argument of the resume
        // that follows.
        host->setFault("updater/tool.bin", devserver::FileFault::corruptOnce());
        auto manager = session(reply);
        plans->holdHandOver("held for a day");
        QList<UpdateFilesManager::HandOver> wentOn;
        manager->setGoOnHandler([&wentOn](UpdateFilesManager::HandOver outcome) { wentOn.append(outcome); });
        step(manager->startTask());
        ASSERT_EQ(reported, QList<DownloadStatus>({DownloadStatus::failed}));
        // resume(true) lifts the hold and the updater starts once. resume(false) keeps it:
        // tool.bin still arrives, but nothing is started and the run goes on as notApplied.
        step(manager->resume(fromAlert));
        EXPECT_EQ(test_env::readFile(support + "/updater/tool.bin"), "tool");
        EXPECT_EQ(handOver.started.size(), fromAlert ? 1 : 0);
        EXPECT_EQ(handOver.exits, fromAlert ? QList<int>({0}) : QList<int>());
        EXPECT_EQ(wentOn, fromAlert ? QList<UpdateFilesManager::HandOver>()
                                    : QList<UpdateFilesManager::HandOver>(
                                          {UpdateFilesManager::HandOver::notApplied}));
    }
}

// Empty segments are kept, which gives the double slash. Whole numbers get one decimal, as in the
// file_size value "300004.0" of the closing event, while 1e21 is written with an exponent and no
// added decimal.
TEST(DownloadManagerText, UrlPathsAndNumbers) {
    EXPECT_EQ(download_manager::getUrlPath({}), "");
    EXPECT_EQ(download_manager::getUrlPath({"a", "", "b"}), "a//b");
    const struct {
        double value;
        const char* text;
    } numbers[] = {{0, "0.0"},           {1, "1.0"},       {0.5, "0.5"},
                   {300004, "300004.0"}, {12.25, "12.25"}, {1e21, "1e+21"}};
    for (const auto& n : numbers) {
        EXPECT_EQ(download_manager::formatDouble(n.value), n.text);
    }
}

} // namespace
