// The real updater killed before each of its file-system changes and flushes in turn, its flushes
// failing, and its journal damaged: the next run leaves exactly the old or exactly the new release.
#include "tests/support/wait_until.h"
#include "tests/updater/updater_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>

namespace {

// The check after each step of the script: a failing step ends the script, so the run is undone.
const char* const kCheck = "if tostring(succeed) ~= 'true' then error('step failed') end\n";

class InterruptedRun : public UpdaterFixture {
public:
    void SetUp() override {
        UpdaterFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        journal_ = root_ + "/update_journal";
        stopped_ = root_ + "/stopped";
        trace_ = root_ + "/trace";
    }

    // Release A: the launcher, the file docs, lib_old.so and the link libz.so to it. Release B
    // (in the temporary folder): another launcher, docs as a folder holding readme.txt,
    // lib_new.so in place of lib_old.so, and libz.so pointing at it.
    void installReleaseA() {
        QDir(install_).removeRecursively();
        QDir().mkpath(install_);
        writeFile(launcher_, readFile(ZORVAN_FAKE_LAUNCHER), 0755);
        writeFile(install_ + "/docs", "the old docs");
        writeFile(install_ + "/lib_old.so", "old library", 0755);
        ASSERT_TRUE(QFile::link("lib_old.so", install_ + "/libz.so"));
    }

    void prepareReleaseB() {
        writeFile(temp_ + "/zorvan launcher", readFile(ZORVAN_FAKE_LAUNCHER) + "release B", 0755);
        writeFile(temp_ + "/lib_new.so", "new library", 0755);
        QDir().mkpath(temp_ + "/docs");
        writeFile(temp_ + "/docs/readme.txt", "the new docs");
        QString script = "local succeed\n";
        for (const char* const step :
             {"succeed = copy_file('{temp}/zorvan launcher', '{install}/zorvan launcher')",
              "succeed = copy_file('{temp}/lib_new.so', '{install}/lib_new.so')",
              "succeed = delete_file('{install}/docs')", "succeed = create_directory('{install}/docs')",
              "succeed = copy_file('{temp}/docs/readme.txt', '{install}/docs/readme.txt')",
              "succeed = delete_file('{install}/libz.so')",
              "succeed = create_symbol('{install}', 'lib_new.so', 'libz.so')",
              "succeed = delete_file('{install}/lib_old.so')"}) {
            script += QString(step) + "\n" + kCheck;
        }
        writeScript(script);
    }

    QStringList snapshot() const { return UpdaterFixture::snapshot(install_); }

    QStringList releaseB() const {
        QStringList entries{"docs/", "docs/readme.txt 644 " + md5("the new docs"),
                            "lib_new.so 755 " + md5("new library"), "libz.so -> lib_new.so",
                            "zorvan launcher 755 " + md5(readFile(ZORVAN_FAKE_LAUNCHER) + "release B")};
        entries.sort();
        return entries;
    }

    // Runs the updater with the shim preloaded and the given settings of it; its exit code, or
    // -1 when it was killed.
    int runWithShim(const QHash<QString, QString>& shim) const {
        QProcessEnvironment environment = this->environment();
        environment.insert("LD_PRELOAD", ZORVAN_FILE_STEP_SHIM);
        // The sanitizer build's runtime would otherwise insist on being loaded first.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        for (auto it = shim.cbegin(); it != shim.cend(); ++it) {
            environment.insert(it.key(), it.value());
        }
        QProcess updater;
        updater.setProcessEnvironment(environment);
        updater.start(ZORVAN_UPDATER_PROGRAM, firstRunArguments());
        if (!updater.waitForFinished(test_wait::scaledMs(std::chrono::seconds(60)))) {
            updater.kill();
            updater.waitForFinished();
            ADD_FAILURE() << "the updater did not finish";
        }
        return updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -1;
    }

    // The next updater run, with nothing of its own to change: it settles what the last one left.
    int runToSettle() {
        writeScript("");
        return runUpdater(firstRunArguments()).exitCode;
    }

    QString journal_;
    QString stopped_;
    QString trace_;
};

// The updater is killed before each file-system change and flush of the release in turn
// (1, 2, ... until a run ends by itself), with and without one damaged line appended to the
// journal it leaves: the next run leaves release A or release B exactly, without staged or kept
// entries, and without a journal.
TEST_F(InterruptedRun, AKillBeforeAnyChangeIsSettledIntoTheOldOrTheNewReleaseWhole) {
    prepareReleaseB();
    for (const bool damage : {false, true}) {
        int call = 1;
        for (;; ++call) {
            installReleaseA();
            ASSERT_FALSE(HasFatalFailure());
            const QStringList releaseA = snapshot();
            QFile::remove(stopped_);
            QFile::remove(updaterLogPath());
            prepareReleaseB();
            const int exitCode = runWithShim(
                {{"ZORVAN_SHIM_KILL_AT", QString::number(call)}, {"ZORVAN_SHIM_STOPPED", stopped_}});
            if (!QFile::exists(stopped_)) {
                // No call left to stop before: the run ended by itself.
                EXPECT_EQ(exitCode, 0);
                EXPECT_EQ(snapshot(), releaseB());
                break;
            }
            const QString where = QString::fromUtf8(readFile(stopped_)).trimmed();
            const bool journalLeft = QFile::exists(journal_);
            if (damage && journalLeft) {
                QFile file(journal_);
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write("replace 99 a damaged line\n");
            }
            EXPECT_EQ(runToSettle(), 0) << where.toStdString();
            const QStringList settled = snapshot();
            EXPECT_TRUE(settled == releaseA || settled == releaseB())
                << "killed before " << where.toStdString() << (damage ? " (damaged)" : "") << ":\n"
                << settled.join('\n').toStdString() << "\n"
                << updaterLog().toStdString();
            EXPECT_FALSE(QFile::exists(journal_)) << where.toStdString();
            if (damage && journalLeft) {
                EXPECT_TRUE(updaterLog().contains(" is damaged: line ")) << updaterLog().toStdString();
            }
        }
        // Staging, putting in place and clearing up take many calls.
        EXPECT_GT(call, 25) << damage;
    }
}

// Each flush failing in turn fails the run, which is undone: release A stays whole.
TEST_F(InterruptedRun, AFailedFlushFailsTheRunWhichIsUndone) {
    prepareReleaseB();
    int flush = 1;
    for (;; ++flush) {
        installReleaseA();
        ASSERT_FALSE(HasFatalFailure());
        const QStringList releaseA = snapshot();
        QFile::remove(trace_);
        QFile::remove(updaterLogPath());
        const int exitCode = runWithShim(
            {{"ZORVAN_SHIM_FAIL_FLUSH_AT", QString::number(flush)}, {"ZORVAN_SHIM_TRACE", trace_}});
        const QString trace = QString::fromUtf8(readFile(trace_));
        if (!trace.contains(" = Input/output error")) {
            EXPECT_EQ(exitCode, 0);
            EXPECT_EQ(snapshot(), releaseB());
            break;
        }
        EXPECT_EQ(exitCode, 1) << flush << "\n" << trace.toStdString();
        EXPECT_EQ(snapshot(), releaseA) << flush << "\n" << trace.toStdString() << updaterLog().toStdString();
    }
    EXPECT_GT(flush, 3);
}

// A release that adds a/b/c/file, a/top and the link a/b/lnk, in folders it makes, whose last
// rename into place fails after the commit: the run is undone. The updater is killed before each
// step of that undo in turn; the next run finishes the undo: release A whole, no journal.
TEST_F(InterruptedRun, AKillBeforeAnyStepOfAnUndoLeavesAnUndoTheNextRunFinishes) {
    installReleaseA();
    ASSERT_FALSE(HasFatalFailure());
    const QStringList releaseA = snapshot();
    writeFile(temp_ + "/file", "deep");
    writeFile(temp_ + "/top", "top");
    QString script = "local succeed\n";
    for (const char* const step : {"succeed = create_directory('{install}/a/b/c')",
                                   "succeed = copy_file('{temp}/file', '{install}/a/b/c/file')",
                                   "succeed = copy_file('{temp}/top', '{install}/a/top')",
                                   "succeed = create_symbol('{install}/a/b', 'c/file', 'lnk')"}) {
        script += QString(step) + "\n" + kCheck;
    }
    writeScript(script);
    // The link goes into place last; its rename fails with an I/O error.
    const QHash<QString, QString> failing{
        {"ZORVAN_SHIM_FAIL_MATCHING", "rename * -> " + QFileInfo(install_).canonicalFilePath() + "/a/b/lnk"}};

    ASSERT_EQ(runWithShim(failing), 1) << updaterLog().toStdString();
    ASSERT_EQ(snapshot(), releaseA) << updaterLog().toStdString();
    // Counted as the runs below go: the updater's log folders made, and no journal left before.
    QFile::remove(journal_);
    QHash<QString, QString> traced = failing;
    traced.insert("ZORVAN_SHIM_TRACE", trace_);
    ASSERT_EQ(runWithShim(traced), 1);
    const QStringList calls = QString::fromUtf8(readFile(trace_)).split('\n', Qt::SkipEmptyParts);
    qsizetype failed = 0;
    while (failed < calls.size() && !calls[failed].endsWith(" = Input/output error")) {
        ++failed;
    }
    ASSERT_LT(failed, calls.size()) << calls.join('\n').toStdString();

    // Calls are counted from 1: the one after the failed rename is the first step of the undo.
    int call = static_cast<int>(failed) + 2;
    for (;; ++call) {
        installReleaseA();
        ASSERT_FALSE(HasFatalFailure());
        QFile::remove(stopped_);
        QFile::remove(updaterLogPath());
        QFile::remove(journal_);
        for (const QString& aside : QDir(root_).entryList({"update_journal.*"}, QDir::Files | QDir::Hidden)) {
            QFile::remove(root_ + "/" + aside);
        }
        writeScript(script);
        QHash<QString, QString> killed = failing;
        killed.insert("ZORVAN_SHIM_KILL_AT", QString::number(call));
        killed.insert("ZORVAN_SHIM_STOPPED", stopped_);
        const int exitCode = runWithShim(killed);
        if (!QFile::exists(stopped_)) {
            EXPECT_EQ(exitCode, 1);
            EXPECT_EQ(snapshot(), releaseA);
            break;
        }
        const std::string where = QString::fromUtf8(readFile(stopped_)).trimmed().toStdString();
        EXPECT_EQ(runToSettle(), 0) << where;
        EXPECT_EQ(snapshot(), releaseA) << "killed before " << where << "\n" << updaterLog().toStdString();
        EXPECT_FALSE(QFile::exists(journal_)) << where << "\n" << updaterLog().toStdString();
        // Finished, not set aside as a run that can be settled only in part.
        const QStringList setAside =
            QDir(root_).entryList({"update_journal.*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
        EXPECT_TRUE(setAside.isEmpty()) << where << ": " << setAside.join(' ').toStdString() << "\n"
                                        << updaterLog().toStdString();
        EXPECT_FALSE(updaterLog().contains("neither finished nor undone")) << where;
    }
    // The undo takes back three entries, removes three staged names and three folders.
    EXPECT_GT(call, static_cast<int>(failed) + 8);
}

// Release B is put in place, but the copies of release A it kept aside cannot be removed (the
// system refuses, or the disk is full): the update is in place and says what stays, which is
// kept on record; a later run with a script of its own goes on while they still cannot go, and
// the first run that can remove them does.
TEST_F(InterruptedRun, KeptCopiesThatCannotBeRemovedStayOnRecordUntilALaterRunRemovesThem) {
    for (const int error : {EPERM, ENOSPC}) {
        SCOPED_TRACE(error);
        installReleaseA();
        ASSERT_FALSE(HasFatalFailure());
        QFile::remove(updaterLogPath());
        prepareReleaseB();
        const QHash<QString, QString> failing{{"ZORVAN_SHIM_FAIL_MATCHING", "unlink *.old"},
                                              {"ZORVAN_SHIM_FAIL_ERRNO", QString::number(error)}};
        EXPECT_EQ(runWithShim(failing), 0);
        const QStringList kept = snapshot().filter(".zorvan-update-");
        // The launcher, libz.so, docs and lib_old.so.
        EXPECT_EQ(kept.size(), 4) << kept.join('\n').toStdString();
        QStringList others = snapshot();
        for (const QString& entry : kept) {
            others.removeAll(entry);
        }
        EXPECT_EQ(others, releaseB());
        // Listed apart: no journal stays for them.
        EXPECT_FALSE(QFile::exists(journal_));
        EXPECT_TRUE(QFile::exists(root_ + "/update_left"));
        EXPECT_TRUE(updaterLog().contains("The update is in place, but what it kept aside cannot be removed "
                                          "yet; the next updater run or start removes it"))
            << updaterLog().toStdString();

        writeScript("create_directory('{install}/ran')");
        EXPECT_EQ(runWithShim(failing), 0) << updaterLog().toStdString();
        EXPECT_TRUE(QFileInfo(install_ + "/ran").isDir());
        EXPECT_EQ(snapshot().filter(".zorvan-update-"), kept);
        EXPECT_FALSE(QFile::exists(journal_));
        EXPECT_TRUE(QFile::exists(root_ + "/update_left"));

        ASSERT_TRUE(QDir(install_ + "/ran").removeRecursively());
        EXPECT_EQ(runToSettle(), 0);
        EXPECT_EQ(snapshot(), releaseB()) << updaterLog().toStdString();
        EXPECT_FALSE(QFile::exists(journal_));
        EXPECT_FALSE(QFile::exists(root_ + "/update_left"));
        EXPECT_TRUE(updaterLog().contains("What an earlier update kept aside is removed now"))
            << updaterLog().toStdString();
    }
}

// What the flushes reach: before the commit record, every staged file and the folders holding
// the staged entries; after the renames, before anything kept aside goes, those folders again.
// No flush fails.
TEST_F(InterruptedRun, StagedEntriesAndTheirFoldersReachTheDiskBeforeTheCommitAndAfterTheRenames) {
    installReleaseA();
    // As the system names the files the flushes reach.
    const QString install = QFileInfo(install_).canonicalFilePath();
    const QString journal = QFileInfo(root_).canonicalFilePath() + "/update_journal";
    prepareReleaseB();
    ASSERT_EQ(runWithShim({{"ZORVAN_SHIM_TRACE", trace_}}), 0);
    ASSERT_EQ(snapshot(), releaseB());
    const QStringList calls = QString::fromUtf8(readFile(trace_)).split('\n', Qt::SkipEmptyParts);
    for (const QString& call : calls) {
        if (call.startsWith("fsync") || call.startsWith("fdatasync") || call.startsWith("syncfs")) {
            EXPECT_TRUE(call.endsWith(" = 0")) << call.toStdString();
        }
    }
    const auto first = [&calls](const QString& start, const QString& contains = {}) {
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (calls[i].startsWith(start) && calls[i].contains(contains)) {
                return i;
            }
        }
        return qsizetype(-1);
    };
    const auto last = [&calls](const QString& start, const QString& contains = {}) {
        for (qsizetype i = calls.size() - 1; i >= 0; --i) {
            if (calls[i].startsWith(start) && calls[i].contains(contains)) {
                return i;
            }
        }
        return qsizetype(-1);
    };
    // The first rename of a staged entry into its place, the last one, and the first removal of
    // an entry kept aside.
    const qsizetype firstPlaced = first("rename " + install, ".new -> ");
    const qsizetype lastPlaced = last("rename " + install, ".new -> ");
    const qsizetype firstKeptGone = first("unlink " + install, ".old = ");
    ASSERT_GE(firstPlaced, 0);
    ASSERT_GT(firstKeptGone, lastPlaced);
    // The commit record is flushed just before the first step into place.
    const qsizetype commit = last("fdatasync " + journal);
    for (const QString& staged : calls) {
        if (staged.startsWith("create " + install) && staged.contains(".zorvan-update-")) {
            const QString file = staged.mid(QString("create ").size()).section(" = ", 0, 0);
            const qsizetype synced = first("fsync " + file + " = ");
            EXPECT_GE(synced, 0) << file.toStdString();
            EXPECT_LT(synced, firstPlaced) << file.toStdString();
        }
    }
    for (const QString& folder : QStringList{install, install + "/docs"}) {
        const qsizetype before = first("fsync " + folder + " = ");
        EXPECT_GE(before, 0) << folder.toStdString();
        EXPECT_LT(before, firstPlaced) << folder.toStdString();
        const qsizetype after = last("fsync " + folder + " = ");
        EXPECT_GT(after, lastPlaced) << folder.toStdString();
        EXPECT_LT(after, firstKeptGone) << folder.toStdString();
    }
    // The record that the run is in place comes after those flushes and before what was kept goes.
    const qsizetype placed = last("fdatasync " + journal);
    EXPECT_GT(placed, lastPlaced);
    EXPECT_LT(placed, firstKeptGone);
    EXPECT_LT(first("fdatasync " + journal), firstPlaced);
    EXPECT_GE(commit, 0);
    EXPECT_EQ(first("syncfs"), -1);
}

} // namespace
