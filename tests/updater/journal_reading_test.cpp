// Journals the updater meets before its run that it must not act on as they stand: records that
// name paths outside the install folder, garbage, and the journal of another install folder.
#include "tests/updater/updater_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace
