#include "tests/app/startup/startup_fixture.h"
#include "tests/support/small_disk.h"

#include <memory>

// The launcher with its data folder on a small file system that fills and frees between and
// during its starts.
namespace {

using namespace startup_test;

class FullDiskTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        home = test_env::freshDir("home");
        disk = std::make_unique<SmallDisk>(home + "/.local/share", 16 << 20);
        if (!disk->failure().isEmpty()) {
            GTEST_SKIP() << disk->failure().toStdString();
        }
    }

    // While the launcher runs: once it shows `shown` (a step wrote the mark), room comes back.
    void freeTheDiskOnceShown(const QString& shown, const QString& freed) {
        whileRunning = [this, shown, freed](qint64) {
            if (QFile::exists(shown) && !QFile::exists(freed)) {
                disk->release();
                test_env::writeFile(freed, "freed");
            }
        };
    }

    QString home;
    std::unique_ptr<SmallDisk> disk;
};

bool logged(const QByteArray& log, const QString& message) { return log.contains(message.toUtf8() + '\n'); }

// A start on a full disk writes its lines once room comes back, and a start that could write
// nothing never pushes the kept log of the run before it aside.
TEST_F(FullDiskTest, TheLogOfAStartOnAFullDiskIsWrittenOnceThereIsRoomAndAnEmptyLogIsNeverKept) {
    writeSignedConfiguration("production");
    const StartupRun withRoom = start({}, {}, home);
    ASSERT_EQ(withRoom.exitCode, 0);
    ASSERT_TRUE(logged(withRoom.logFile, "uvk has been initialized.")) << withRoom.logFile.toStdString();

    ASSERT_TRUE(disk->fill());
    const QString shown = home + "/shown";
    const QString freed = home + "/freed";
    freeTheDiskOnceShown(shown, freed);
    const StartupRun filledThenFreed =
        start({}, {"wait LoadingView", "touch " + shown, "hold " + freed}, home);
    whileRunning = {};
    ASSERT_EQ(filledThenFreed.exitCode, 0);
    EXPECT_EQ(filledThenFreed.previousLogFile, withRoom.logFile);
    EXPECT_TRUE(logged(filledThenFreed.logFile, "uvk has been initialized."))
        << "the lines logged while the disk was full: " << filledThenFreed.logFile.toStdString();
    EXPECT_EQ(filledThenFreed.logFile.count("uvk has been initialized."), 1);

    // Nothing to delete on the way, so nothing makes room: the run before is the only one kept.
    ASSERT_TRUE(QFile::remove(home + "/.local/share/Zorvan/Zorvan/previous-log.txt"));
    ASSERT_TRUE(disk->fill());
    const StartupRun full = start({}, {}, home);
    ASSERT_EQ(full.exitCode, 0);
    EXPECT_EQ(full.previousLogFile, filledThenFreed.logFile);
    ASSERT_EQ(full.logFile, QByteArray()) << "nothing could be written: " << full.logFile.toStdString();

    disk->release();
    const StartupRun afterwards = start({}, {}, home);
    ASSERT_EQ(afterwards.exitCode, 0);
    EXPECT_EQ(afterwards.previousLogFile, filledThenFreed.logFile)
        << "the empty log of the full start must not replace the kept one";
    EXPECT_TRUE(logged(afterwards.logFile, "uvk has been initialized."));
}

} // namespace
