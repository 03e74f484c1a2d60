// The update's journal belongs to the process that holds its lock: an updater that begins a run
// never removes or cuts a journal it does not hold.
#include "platform/common/file_descriptor.h"
#include "tests/support/test_env.h"
#include "updater/journal/install_journal.h"

#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

ino_t inodeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

TEST(InstallJournalLock, ARunNeverRemovesAJournalThatItDoesNotHold) {
    const QString path = test_env::freshDir("journal-lock") + "/update_journal";
    const QByteArray records = "zorvan-update-journal 1\ninstall /opt/zorvan\nfile 1 vesprin\n";
    test_env::writeFile(path, records);
    const ino_t inode = inodeOf(path);
    // Another updater at work on it.
    FileDescriptor other(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

    const install_journal::Locked held = install_journal::lock(path.toStdString(), false);
    EXPECT_TRUE(held.busy);
    EXPECT_FALSE(held.file.isValid());
    EXPECT_EQ(inodeOf(path), inode);
    EXPECT_EQ(test_env::readFile(path), records);

    // That updater killed: its run is still to be settled, never cut by a new one.
    other.reset();
    const install_journal::Locked left = install_journal::lock(path.toStdString(), false);
    EXPECT_FALSE(left.busy);
    EXPECT_FALSE(left.file.isValid());
    EXPECT_EQ(inodeOf(path), inode);
    EXPECT_EQ(test_env::readFile(path), records);

    // With none there, the run makes its own.
    QFile::remove(path);
    const install_journal::Locked fresh = install_journal::lock(path.toStdString(), false);
    EXPECT_TRUE(fresh.file.isValid());
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
