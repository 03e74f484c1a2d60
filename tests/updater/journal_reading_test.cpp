// Journals the updater meets before its run that it must not act on as they stand: records that
// name paths outside the install folder, garbage, and the journal of another install folder.
#include "tests/support/test_env.h"
#include "tests/updater/updater_fixture.h"
#include "updater/journal/install_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class JournalReading : public UpdaterFixture {
public:
    QString journal() const { return root_ + "/update_journal"; }

    void writeJournal(const QString& install, const QString& records) const {
        writeFile(journal(), ("zorvan-update-journal 1\ninstall " + install + "\n" + records).toUtf8());
    }

    // Runs the updater with a script of its own; true when it went on with it.
    bool runGoesOn() const {
        writeScript("create_directory('{install}/ran')");
        return runUpdater(firstRunArguments()).exitCode == 0 && QFileInfo(install_ + "/ran").isDir();
    }
};

struct OutsideCase {
    const char* name;
    const char* records;
};

// Each kind of record naming what lies beside the install folder: beside it are victim.txt, x,
// an empty folder dir and a file under the staged name of record 1.
TEST_F(JournalReading, AJournalNamingPathsOutsideTheInstallIsNotActedOnButKeptAside) {
    const OutsideCase cases[] = {
        {"a removal carried into place", "remove 1 ../victim.txt\ncommit\ndrop 1\n"},
        {"a file added and not committed", "file 1 ../x\nadd 1\n"},
        {"a folder made", "folder 1 ../dir\n"},
        {"a link staged", "link 1 ../y\n"},
        {"an absolute path", "remove 1 {root}/victim.txt\ncommit\ndrop 1\n"},
        {"an empty name", "remove 1 lib//x\ncommit\ndrop 1\n"},
        {"a step naming no record", "commit\ndrop 7\n"},
    };
    for (const OutsideCase& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(install_ + "/ran").removeRecursively();
        QFile::remove(journal() + ".refused");
        QFile::remove(updaterLogPath());
        writeFile(root_ + "/victim.txt", "beside the install");
        writeFile(root_ + "/x", "beside the install");
        writeFile(root_ + "/.zorvan-update-1.new", "beside the install");
        QDir().mkpath(root_ + "/dir");
        writeJournal(install_, QString(test.records).replace("{root}", root_));

        EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
        for (const QString& beside : QStringList{"victim.txt", "x", ".zorvan-update-1.new"}) {
            EXPECT_EQ(readFile(root_ + "/" + beside), "beside the install") << beside.toStdString();
        }
        EXPECT_TRUE(QFileInfo(root_ + "/dir").isDir());
        EXPECT_FALSE(QFile::exists(journal()));
        EXPECT_TRUE(QFile::exists(journal() + ".refused"));
        EXPECT_TRUE(updaterLog().contains(" is refused: line ")) << updaterLog().toStdString();
        EXPECT_TRUE(updaterLog().contains(" is not acted on: it names what lies outside the install folder"))
            << updaterLog().toStdString();
    }
}

// A journal of garbage records nothing to settle: it is named damaged and kept aside, and the
// run goes on.
TEST_F(JournalReading, AJournalOfGarbageIsNamedDamagedAndKeptAside) {
    writeFile(journal(), "this is no journal\nnor is this\n");
    EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
    EXPECT_EQ(readFile(journal() + ".damaged"), "this is no journal\nnor is this\n");
    EXPECT_TRUE(updaterLog().contains("is damaged: line 1 is no record; nothing in it is used"))
        << updaterLog().toStdString();
}

// The journal of an install that was moved elsewhere is moved aside once; the update goes on,
// and the next run says nothing more of it.
TEST_F(JournalReading, AJournalOfAnotherInstallIsMovedAsideOnceAndTheUpdateGoesOn) {
    QDir().mkpath(root_ + "/elsewhere");
    writeFile(root_ + "/elsewhere/lib.so", "the other install's");
    writeJournal(root_ + "/elsewhere", "file 1 lib.so\ncommit\nreplace 1\n");
    EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
    EXPECT_TRUE(QFile::exists(journal() + ".other-install"));
    EXPECT_EQ(readFile(root_ + "/elsewhere/lib.so"), "the other install's");
    EXPECT_EQ(updaterLog().count(" belongs to "), 1) << updaterLog().toStdString();

    QDir(install_ + "/ran").removeRecursively();
    EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
    EXPECT_EQ(updaterLog().count(" belongs to "), 1) << updaterLog().toStdString();
}

struct KindCase {
    const char* name;
    std::function<bool(const QString& journal)> make; // false when it cannot be made
    const char* aside;                                // the suffix of the name it is moved aside to
    const char* line;                                 // what the log says of it
};

// Journals that are no regular file, and one longer than any run writes (sparse): each is moved
// aside once, without being read, the log says so once, and the run goes on; the next run says
// nothing more of it.
TEST_F(JournalReading, AJournalThatIsNoRegularFileOrTooLongIsMovedAsideOnceAndTheRunGoesOn) {
    const QString header = "zorvan-update-journal 1\ninstall " + install_ + "\n";
    const KindCase cases[] = {
        {"a FIFO", [](const QString& journal) { return ::mkfifo(journal.toUtf8().constData(), 0644) == 0; },
         "not-a-file", "is not acted on: it is no regular file but a FIFO"},
        {"a link to a journal",
         [this, &header](const QString& journal) {
             writeFile(root_ + "/linked", (header + "remove 1 zorvan launcher\ncommit\ndrop 1\n").toUtf8());
             return QFile::link(root_ + "/linked", journal);
         },
         "not-a-file", "is not acted on: it is no regular file but a symbolic link"},
        {"a folder", [](const QString& journal) { return QDir().mkpath(journal + "/inside"); }, "not-a-file",
         "is not acted on: it is no regular file but a folder"},
        {"too long",
         [&header](const QString& journal) {
             QFile file(journal);
             return file.open(QIODevice::WriteOnly) &&
                    file.write((header + "remove 1 zorvan launcher\n").toUtf8()) > 0 &&
                    file.resize(static_cast<qint64>(install_journal::kMaxBytes) + 1);
         },
         "too-long", "is not acted on: it is longer than any update writes"},
    };
    const QByteArray launcher = readFile(launcher_);
    for (const KindCase& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(install_ + "/ran").removeRecursively();
        QFile::remove(updaterLogPath());
        // Whatever a row leaves, the next starts without it.
        const QString aside = journal() + "." + test.aside;
        test_env::removeEntry(journal());
        test_env::removeEntry(aside);
        if (!test.make(journal())) {
            ADD_FAILURE() << "cannot make the journal";
            continue;
        }

        EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
        EXPECT_FALSE(QFileInfo(journal()).exists() || QFileInfo(journal()).isSymLink());
        EXPECT_TRUE(QFileInfo(aside).exists() || QFileInfo(aside).isSymLink());
        EXPECT_EQ(updaterLog().count(test.line), 1) << updaterLog().toStdString();
        EXPECT_EQ(readFile(launcher_), launcher);

        QDir(install_ + "/ran").removeRecursively();
        EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
        EXPECT_EQ(updaterLog().count(test.line), 1) << updaterLog().toStdString();
    }
}

struct FullCase {
    const char* name;
    const char* script; // fails as the launcher's scripts do, at its first step that fails
};

// Scripts whose steps would write more than a run may: by noting removals of files with long paths,
// as a large release does, and by failing again and again, each failure noted. The step whose record
// no longer fits fails, and the run is undone, so that no journal a run leaves is longer than the
// reading takes; the journal still records why, for the launcher that starts next.
TEST_F(JournalReading, AStepThatWouldTakeTheJournalPastItsBoundFailsAndTheRunIsUndoneWithItsReason) {
    const FullCase cases[] = {
        {"removals", "for i = 1, {files} do\n"
                     "  if not delete_file('{install}/{deep}/' .. string.rep('r', 200) .. i) then\n"
                     "    mark_needs_elevate() lua_exit()\n"
                     "  end\n"
                     "end\n"},
        {"failures", "local long = string.rep('m', 3000)\n"
                     "for i = 1, {failures} do copy_file('{temp}/' .. long .. i, '{install}/x') end\n"
                     "if not copy_file('{temp}/new', '{install}/' .. string.rep('n', 250)) then\n"
                     "  mark_needs_elevate() lua_exit()\n"
                     "end\n"},
    };
    // Files with paths of about 3,700 bytes, each removal noted with its path: enough to fill the
    // journal.
    const QString deep = "deep/" + QStringList(14, QString(250, u'c')).join('/');
    const qint64 files = static_cast<qint64>(install_journal::kMaxStagingBytes) / 3700 + 100;
    QDir().mkpath(install_ + "/" + deep);
    for (qint64 i = 1; i <= files; ++i) {
        writeFile(install_ + "/" + deep + "/" + QString(200, u'r') + QString::number(i), "");
    }
    writeFile(temp_ + "/new", "new");
    const QStringList before = snapshot(install_);
    const QString full = "The update's journal would be longer than an update may write (" +
                         QString::number(install_journal::kMaxStagingBytes) + " bytes)";
    for (const FullCase& test : cases) {
        SCOPED_TRACE(test.name);
        QFile::remove(updaterLogPath());
        // Enough failures of at least 3,000 bytes each to fill the journal, or all the files.
        writeScript(
            QString(test.script)
                .replace("{deep}", deep)
                .replace("{files}", QString::number(files))
                .replace("{failures}", QString::number(install_journal::kMaxStagingBytes / 3000 + 100)));
        EXPECT_EQ(runUpdater(firstRunArguments()).exitCode, 1);
        EXPECT_EQ(snapshot(install_), before);
        EXPECT_EQ(updaterLog().count(full + ": no further step is taken"), 1) << updaterLog().toStdString();
        EXPECT_LE(QFileInfo(journal()).size(), static_cast<qint64>(install_journal::kMaxBytes));

        QFile file(journal());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const install_journal::Reading reading = install_journal::parse(file.readAll().toStdString());
        ASSERT_TRUE(reading.journal);
        ASSERT_EQ(reading.journal->records.size(), 1u);
        EXPECT_EQ(reading.journal->records.back().kind, install_journal::Kind::failed);
        EXPECT_NE(reading.journal->records.back().text.find(" failed for " + root_.toStdString() + "/"),
                  std::string::npos)
            << reading.journal->records.back().text;
        EXPECT_NE(reading.journal->records.back().text.find(
                      ": the release needs more than an update's journal may hold (" +
                      std::to_string(install_journal::kMaxStagingBytes) + " bytes)"),
                  std::string::npos)
            << reading.journal->records.back().text;
        QFile::remove(journal());
    }
}

// A committed run whose record path now goes through a link inside the install: nothing can be
// put in place or back through the link, so the run is settled as far as it can be, its journal
// kept aside and the log says so; the run goes on, and what the link leads to stays as it was.
TEST_F(JournalReading, ARunWhosePathGoesThroughALinkIsSettledAsFarAsItCanBeAndKeptAside) {
    QDir().mkpath(install_ + "/real");
    writeFile(install_ + "/real/victim", "the victim");
    writeFile(install_ + "/real/.zorvan-update-1.new", "staged");
    writeFile(install_ + "/.zorvan-update-2.new", "staged beside");
    ASSERT_TRUE(QFile::link("real", install_ + "/sub"));
    writeJournal(install_, "file 1 sub/victim\nfile 2 extra\nadd 2\nreplace 1\ncommit\n");

    EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_TRUE(QFile::exists(journal() + ".unsettled"));
    EXPECT_EQ(readFile(install_ + "/real/victim"), "the victim");
    EXPECT_EQ(readFile(install_ + "/real/.zorvan-update-1.new"), "staged");
    // What it could reach is undone.
    EXPECT_FALSE(QFile::exists(install_ + "/.zorvan-update-2.new"));
    EXPECT_FALSE(QFile::exists(install_ + "/extra"));
    EXPECT_TRUE(updaterLog().contains("Cannot put sub/victim back: ")) << updaterLog().toStdString();
    EXPECT_TRUE(
        updaterLog().contains("An earlier updater run was stopped part-way and can be settled only in "
                              "part"))
        << updaterLog().toStdString();

    QDir(install_ + "/ran").removeRecursively();
    EXPECT_TRUE(runGoesOn()) << updaterLog().toStdString();
    EXPECT_EQ(updaterLog().count("settled only in part"), 1) << updaterLog().toStdString();
}

} // namespace
