/*
 * Exercises replace_file, which puts new contents under a name by writing a temporary in the same
 * folder and renaming it into place. The program supplies its own fsync, so a test can see which
 * flushes were asked for, in what order, and make them fail. The fixture arms the global watch
 * before a test and disarms it afterwards; fsync fills it in between. Tests then compare the
 * returned Outcome with three independent traces: the folder listing, the target's contents and
 * the recorded flushes.
 */
#include "platform/common/replace_file.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What fsync was asked to flush while a test watched, and which flushes it fails.
struct Flush {
    bool folder = false;
    // An inode survives a rename, so the temporary flushed earlier can be recognised later under
    // the target's name.
    ino_t inode = 0;
    QByteArray targetAtFlush; // the replaced file's contents when its folder was flushed
};
struct FlushWatch {
    // Off outside the fixture, so other tests in the same program get the plain fsync.
    bool active = false;
    QString target;
    bool failFile = false;
    bool failFolder = false;
    std::vector<Flush> flushes;
};
FlushWatch watch;

} // namespace

// Interposed for the whole test program; without an active watch it only passes the call on.
extern "C" int fsync(int fd) {
    // RTLD_NEXT looks past this definition to the following one; calling fsync by name here would
    // recurse. The static keeps the lookup to one per program run.
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat info {};
    if (watch.active && ::fstat(fd, &info) == 0) {
        const bool folder = S_ISDIR(info.st_mode);
        // Recorded before the failure is decided, so a flush that is made to fail still counts.
        // The target is read at this very moment: a folder flushed before the rename would show
        // the old contents here.
        watch.flushes.push_back(
            {folder, info.st_ino, folder ? test_env::readFile(watch.target) : QByteArray()});
        if (folder ? watch.failFolder : watch.failFile) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

namespace {

using replace_file::Step;

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test_env::freshDir("replace");
        target_ = folder_ + "/settings.json";
        watch = FlushWatch{};
        watch.active = true;
        watch.target = target_;
    }
    void TearDown() override { watch = FlushWatch{}; }

    replace_file::Outcome replaceWith(const QByteArray& contents,
                                      replace_file::Options options = {"settings.json.tmp"}) {
        return replace_file::replace(QFile::encodeName(target_).toStdString(), options, [&contents](int fd) {
            return replace_file::writeAll(fd, contents.constData(), static_cast<size_t>(contents.size()));
        });
    }

    // Hidden and system entries are listed too, otherwise a leftover such as .update-0123abcd or a
    // dangling link would go unnoticed.
    QStringList entries() const {
        return QDir(folder_).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static ino_t inodeOf(const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }

    // Reads from offset 0 without using the descriptor's own position, which may stand at the end
    // after writing. At most 64 bytes come back, so longer contents would be cut; a failed read
    // gives an empty array.
    static QByteArray readAt(int fd) {
        QByteArray bytes(64, '\0');
        const ssize_t count = ::pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
        return bytes.left(count < 0 ? 0 : count);
    }

    QString folder_;
    QString target_;
};

TEST_F(ReplaceFile, WritesFlushesAndRenamesThenFlushesTheFolder) {
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over an old file" : "a new file");
        QFile::remove(target_);
        watch.flushes.clear();
        if (existed) {
            test_env::writeFile(target_, "old contents");
        }
        // With this mask a plain create would turn 0664 into 0644, so the mode check below can
        // tell the two apart. The mask belongs to the whole process and is put back right after
        // the call.
        const mode_t previousMask = ::umask(022);
        const replace_file::Outcome outcome = replaceWith("new contents", {"settings.json.tmp", 0664});
        ::umask(previousMask);

        EXPECT_TRUE(outcome.succeeded());
        ASSERT_TRUE(outcome.replaced());
        EXPECT_EQ(test_env::readFile(target_), "new contents");
        EXPECT_EQ(readAt(outcome.file.get()), "new contents") << "the returned descriptor is the new file";
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target_).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0664u) << "the mode asked for, not the umask's";
        EXPECT_EQ(entries(), QStringList{"settings.json"});

        ASSERT_EQ(watch.flushes.size(), 2u);
        EXPECT_FALSE(watch.flushes[0].folder);
        // Equal inodes show that the flushed file is the one now under the target name, not a copy
        // of it.
        EXPECT_EQ(watch.flushes[0].inode, inodeOf(target_));
        EXPECT_TRUE(watch.flushes[1].folder);
        EXPECT_EQ(watch.flushes[1].inode, inodeOf(folder_));
        EXPECT_EQ(watch.flushes[1].targetAtFlush, "new contents") << "the folder is flushed after the rename";
    }
}

// The updater holds its folders as O_PATH descriptors, which cannot be flushed themselves.
TEST_F(ReplaceFile, AFolderHeldAsAPathDescriptorIsFlushedToo) {
    const FileDescriptor folder(
        ::open(QFile::encodeName(folder_).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.isValid());
    // The 10 is the length of the script line: nine characters and the newline.
    const replace_file::Outcome outcome =
        replace_file::replace(folder.get(), "settings.json", {".update-XXXXXXXX", 0755},
                              [](int fd) { return replace_file::writeAll(fd, "#!/bin/sh\n", 10); });
    // The watch also records a flush tried on the O_PATH descriptor itself, since fstat accepts
    // one. The real fsync would then fail with EBADF, so it takes this check to show that the
    // flush worked.
    EXPECT_TRUE(outcome.succeeded()) << std::strerror(outcome.error);
    EXPECT_EQ(test_env::readFile(target_), "#!/bin/sh\n");
    ASSERT_EQ(watch.flushes.size(), 2u);
    EXPECT_TRUE(watch.flushes[1].folder);
    EXPECT_EQ(watch.flushes[1].inode, inodeOf(folder_));
}

TEST_F(ReplaceFile, TemporaryNamesAreFixedOrFresh) {
    test_env::writeFile(folder_ + "/settings.json.tmp", "left by a crash");
    // Lists the folder from inside the writer, the moment at which the temporary exists. The
    // writer succeeds without writing, so each call ends with a rename over settings.json, which
    // is therefore taken out of the list.
    const auto temporariesWhileWriting = [this](const std::string& name) {
        QStringList seen;
        replace_file::replace(QFile::encodeName(target_).toStdString(), {name}, [&](int) {
            seen = entries();
            return true;
        });
        seen.removeAll("settings.json");
        return seen;
    };
    EXPECT_EQ(temporariesWhileWriting("settings.json.tmp"), QStringList{"settings.json.tmp"})
        << "a fixed name is reused";
    // The call before this one renamed settings.json.tmp away, so only the fresh name is left to
    // be seen. Swapping the two calls would leave two entries here.
    const QStringList fresh = temporariesWhileWriting(".update-XXXXXXXX");
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\.update-[0-9a-f]{8}$").match(fresh.first()).hasMatch())
        << fresh.first().toStdString();
}

struct FailureCase {
    const char* name;
    // Runs after the old file is written and failFile is cleared, so it may replace the target or
    // set the switch again.
    std::function<void(const QString& folder)> arrange;
    Step step;
    int error;
};

TEST_F(ReplaceFile, AFailedStepLeavesTheOldFileAndNoTemporary) {
    const std::vector<FailureCase> cases = {
        {"the temporary name is taken by a folder",
         [](const QString& folder) { QDir().mkpath(folder + "/settings.json.tmp"); }, Step::create, EISDIR},
        {"the temporary name is a link",
         [](const QString& folder) {
             test_env::writeFile(folder + "/elsewhere", "elsewhere");
             QFile::link(folder + "/elsewhere", folder + "/settings.json.tmp");
         },
         Step::create, ELOOP},
        {"flushing the file fails", [](const QString&) { watch.failFile = true; }, Step::flush, EIO},
        {"the file cannot be renamed over",
         [](const QString& folder) {
             // A file cannot be renamed over a folder, so the target becomes one, with the old
             // contents kept inside it.
             QFile::remove(folder + "/settings.json");
             test_env::writeFile(folder + "/settings.json/inside", "old contents");
         },
         Step::rename, EISDIR},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        // Cases share one fixture, so the folder is emptied for each; this relies on writeFile
        // making missing parent folders.
        QDir(folder_).removeRecursively();
        test_env::writeFile(target_, "old contents");
        watch.failFile = false;
        failure.arrange(folder_);
        // Taken after arranging, because the folder or link that blocks the temporary name has to
        // survive the failure as well.
        const QStringList before = entries();
        // Only the link case creates this file; writing through the link would change it.
        const QByteArray elsewhere = test_env::readFile(folder_ + "/elsewhere");

        const replace_file::Outcome outcome = replaceWith("new contents");
        EXPECT_EQ(outcome.failedStep, failure.step);
        EXPECT_EQ(outcome.error, failure.error) << std::strerror(outcome.error);
        EXPECT_FALSE(outcome.replaced());
        EXPECT_EQ(entries(), before) << "no temporary left, nothing else changed";
        EXPECT_EQ(test_env::readFile(folder_ + "/elsewhere"), elsewhere);
        const QString old = QFileInfo(target_).isDir() ? target_ + "/inside" : target_;
        EXPECT_EQ(test_env::readFile(old), "old contents");
    }
}

TEST_F(ReplaceFile, AWriterThatFailsOrThrowsLeavesTheOldFileAndNoTemporary) {
    test_env::writeFile(target_, "old contents");
    const auto replaceThrough = [this](const replace_file::Writer& writer) {
        return replace_file::replace(QFile::encodeName(target_).toStdString(), {".update-XXXXXXXX"}, writer);
    };
    const replace_file::Outcome outcome = replaceThrough([](int fd) {
        replace_file::writeAll(fd, "half", 4);
        // The outcome has to carry the errno the writer left, even though removing the temporary
        // comes after it.
        errno = ENOSPC;
        return false;
    });
    EXPECT_EQ(outcome.failedStep, Step::write);
    EXPECT_EQ(outcome.error, ENOSPC);
    EXPECT_EQ(entries(), QStringList{"settings.json"});
    EXPECT_EQ(test_env::readFile(target_), "old contents");

    // The exception reaches the caller, and the temporary is still removed on the way. The return
    // type is spelled out because a body that only throws would be deduced as void.
    EXPECT_THROW(replaceThrough([](int) -> bool { throw std::runtime_error("no more"); }),
                 std::runtime_error);
    EXPECT_EQ(entries(), QStringList{"settings.json"});
    EXPECT_EQ(test_env::readFile(target_), "old contents");
}

TEST_F(ReplaceFile, AFolderThatCannotBeFlushedLeavesTheNewFileInPlace) {
    test_env::writeFile(target_, "old contents");
    watch.failFolder = true;
    const replace_file::Outcome outcome = replaceWith("new contents");
    EXPECT_EQ(outcome.failedStep, Step::flushFolder);
    EXPECT_EQ(outcome.error, EIO);
    // The rename came before the failing flush, so replaced() holds although a step failed:
    // callers must not take a failed step to mean the old file is still there.
    EXPECT_TRUE(outcome.replaced());
    EXPECT_EQ(test_env::readFile(target_), "new contents");
    EXPECT_EQ(entries(), QStringList{"settings.json"});
}

TEST_F(ReplaceFile, AMissingFolderFailsBeforeAnythingIsWritten) {
    bool wrote = false;
    const replace_file::Outcome outcome = replace_file::replace(
        QFile::encodeName(folder_ + "/missing/file").toStdString(), {"file.tmp"}, [&](int) {
            wrote = true;
            return true;
        });
    EXPECT_EQ(outcome.failedStep, Step::openFolder);
    EXPECT_EQ(outcome.error, ENOENT);
    EXPECT_FALSE(wrote);
}

} // namespace
