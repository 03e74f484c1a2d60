/*
 * Drives downloads through the binding against a local file host and checks what a handle reports:
 * progress, the reason code and the items left unfinished. Each test has fresh source and target
 * folders, and host faults cut or stall a file so that a transfer fails or is stopped at a known
 * byte. Unfinished items carry the offset to resume from and can be given straight to a new
 * download. The last tests destroy the handle during the transfer and follow the worker through
 * the raw download pointer, whose extra data is empty until the worker has ended.
 */
#include "app/uvk_zorvan/bindings.h"
#include "app/uvk_zorvan/download.h"
#include "devserver/files/file_host.h"
#include "tests/app/uvk_zorvan/binding_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// One more than the largest unsigned 32-bit value, so sizes and offsets from here on need both
// halves of a 64-bit number.
constexpr qint64 k4GiB = qint64{1} << 32;
// An interval that no test lives to see, which leaves only the progress reading made at the end.
constexpr auto kNoTicks = std::chrono::hours(1);

// Holds a read lease on a file: whoever opens it for writing blocks inside open() until the
// lease is given up, and the holder sees that a break is pending meanwhile.
class OpenBlocker {
public:
    // A read lease needs an existing file, a read-only descriptor and nobody holding the file open
    // for writing, hence the empty file written first. A refused lease is only remembered, and the
    // test has to ask leased() before it relies on blocking.
    explicit OpenBlocker(const QString& file) : path_(file.toStdString()) {
        struct sigaction ignore {};
        // Left at its default action, that signal would end the test process.
        ignore.sa_handler = SIG_IGN; // a lease break is announced with SIGIO
        ::sigaction(SIGIO, &ignore, &previousSigio_);
        test_env::writeFile(file, "");
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        leased_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
    }
    // Closing the descriptor also gives up the lease, so a writer still blocked gets through. The
    // former SIGIO action comes back only after that, when no lease break can be announced any
    // more.
    ~OpenBlocker() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        ::sigaction(SIGIO, &previousSigio_, nullptr);
    }
    // A copy would close the same descriptor and restore the signal action a second time.
    OpenBlocker(const OpenBlocker&) = delete;
    OpenBlocker& operator=(const OpenBlocker&) = delete;

    bool leased() const { return leased_; }
    // While a break is pending, F_GETLEASE gives the type the lease must be lowered to, which is
    // F_UNLCK for a writer. It gives the same when no lease is held, so the answer means a blocked
    // writer only between a successful lease and release().
    bool writerIsBlocked() const { return ::fcntl(fd_, F_GETLEASE) == F_UNLCK; }
    void release() { ::fcntl(fd_, F_SETLEASE, F_UNLCK); }

private:
    std::string path_;
    struct sigaction previousSigio_ {};
    int fd_ = -1;
    bool leased_ = false;
};

// False means that the wait ran out, so callers assert on it before they read the outcome from the
// handle.
bool waitUntilFinished(DownloadHandle& handle) {
    return test_wait::until([&handle] { return handle.isFinished(); });
}

class BindingDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        binding_test::initializeBinding();
        served = test_env::freshDir("served");
        target = test_env::freshDir("target");
        test_env::writeFile(served + "/a.bin", QByteArray(300000, 'a'));
        test_env::writeFile(served + "/b.txt", "bee");
        host = std::make_unique<devserver::FileHost>(served);
        ASSERT_TRUE(host->start());
    }

    // The size is what the item claims and need not match the served file; some tests claim more
    // than 4 GiB for the 3 bytes of b.txt.
    DownloadItem item(const QString& file, qint64 size, std::optional<qint64> start = std::nullopt) const {
        return {size, host->url(file).toString(), target + "/" + file, start};
    }

    QString served;
    QString target;
    std::unique_ptr<devserver::FileHost> host;
};

TEST_F(BindingDownloads, CompletesWithNothingLeftAndReportsEachFile) {
    const QList<DownloadItem> items = {item("a.bin", 300000), item("b.txt", 3)};
    QStringList arrived;
    const auto handle = bindings::download(
        items, [&arrived](const QString& url) { arrived << url; }, kNoTicks);
    QSignalSpy progress(handle.get(), &DownloadHandle::progress);
    const QList<DownloadItem> unfinished = await_task::result(handle->completer());
    EXPECT_TRUE(unfinished.isEmpty());
    EXPECT_EQ(handle->reason(), 0);
    // The files may arrive in either order; sorted, a.bin comes before b.txt as in the expected
    // list.
    arrived.sort();
    EXPECT_EQ(arrived, (QStringList{items[0].url, items[1].url}));
    EXPECT_EQ(test_env::readFile(items[0].file), QByteArray(300000, 'a'));
    EXPECT_EQ(test_env::readFile(items[1].file), "bee");
    // No tick came in an hour's interval: exactly the one reading after the end, of every byte.
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0][0].value<quint64>(), 300003u);
    // A finished handle's completer answers at once.
    EXPECT_TRUE(await_task::result(handle->completer()).isEmpty());
}

TEST_F(BindingDownloads, ReadsProgressWhileRunningAndStopsWithTheStopCode) {
    // The host sends 1000 bytes and then nothing, so the transfer can neither finish nor get past
    // that offset before the stop.
    host->setFault("a.bin", devserver::FileFault::stall(1000));
    const auto handle = bindings::download({item("a.bin", 300000)}, {}, 5ms);
    QSignalSpy progress(handle.get(), &DownloadHandle::progress);
    // Stopping before all 1000 bytes are counted could leave a smaller resume offset than the one
    // expected below.
    while (progress.isEmpty() || progress.last()[0].value<quint64>() < 1000) {
        ASSERT_TRUE(progress.wait(test_wait::scaledMs()));
    }
    handle->stop();
    ASSERT_TRUE(waitUntilFinished(*handle));
    EXPECT_EQ(handle->reason(), DownloadHandle::kStopCode);
    EXPECT_EQ(handle->unfinished(), (QList<DownloadItem>{item("a.bin", 300000, 1000)}));
}

TEST_F(BindingDownloads, SizesAndOffsetsOf4GiBAndMoreTravelAsTheirHalves) {
    // The host sends nothing, so both files are unfinished whenever the stop arrives.
    host->setFault("a.bin", devserver::FileFault::stall(0));
    host->setFault("b.txt", devserver::FileFault::stall(0));
    // In 32-bit halves, k4GiB + 5 is 1 and 5, and 2 * k4GiB is 2 and 0. If the high half were
    // lost, the sizes would come back as 5 and 0.
    const QList<DownloadItem> items = {item("b.txt", k4GiB + 5, k4GiB + 1), item("a.bin", 2 * k4GiB, k4GiB)};
    const auto handle = bindings::download(items, {}, kNoTicks);
    handle->stop();
    ASSERT_TRUE(waitUntilFinished(*handle));
    EXPECT_EQ(handle->reason(), DownloadHandle::kStopCode);
    ASSERT_EQ(handle->unfinished().size(), 2);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Size, url and file are compared in the order of the request; the start offset is not.
        EXPECT_EQ(handle->unfinished()[i].size, items[i].size);
        EXPECT_EQ(handle->unfinished()[i].url, items[i].url);
        EXPECT_EQ(handle->unfinished()[i].file, items[i].file);
    }
}

TEST_F(BindingDownloads, AResumeOffsetBeyond4GiBReachesTheServer) {
    const DownloadItem huge = item("b.txt", k4GiB + 5, k4GiB + 1);
    // The partial file lies beside the target under this suffix and gets exactly the length that
    // the item gives as its start offset.
    QFile part(huge.file + ".uvkpart");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    ASSERT_TRUE(part.resize(k4GiB + 1)); // sparse
    part.close();
    const auto handle = bindings::download({huge}, {}, kNoTicks);
    ASSERT_TRUE(waitUntilFinished(*handle));
    ASSERT_FALSE(host->requests().isEmpty());
    // 4294967297 is k4GiB + 1; cut to 32 bits the request would ask for "bytes=1-". The served
    // file has only 3 bytes, so the range cannot be met and the download ends with a reason other
    // than 0.
    EXPECT_EQ(host->requests().last().range, "bytes=4294967297-");
    EXPECT_NE(handle->reason(), 0);
}

TEST_F(BindingDownloads, AnItemWithoutOffsetStartsAtZero) {
    const DownloadItem fresh = item("b.txt", 3);
    // The leftover is longer than the real file. Without a start offset it must not be continued:
    // no range is requested and none of its text remains behind "bee".
    test_env::writeFile(fresh.file + ".uvkpart", "stale partial data");
    const auto handle = bindings::download({fresh}, {}, kNoTicks);
    ASSERT_TRUE(waitUntilFinished(*handle));
    EXPECT_EQ(handle->reason(), 0);
    EXPECT_TRUE(host->requests().last().range.isEmpty());
    EXPECT_EQ(test_env::readFile(fresh.file), "bee");
}

TEST_F(BindingDownloads, FailuresComeBackAsUnfinishedItemsToResume) {
    host->setFault("a.bin", devserver::FileFault::cut(5000));
    const QList<DownloadItem> items = {item("a.bin", 300000), item("missing.bin", 10), item("b.txt", 3)};
    const auto first = bindings::download(items, {}, kNoTicks);
    ASSERT_TRUE(waitUntilFinished(*first));
    EXPECT_NE(first->reason(), 0);
    // The cut file resumes at the 5000 bytes it received, the missing one at an explicit 0, and
    // the completed b.txt is not listed.
    EXPECT_EQ(first->unfinished(),
              (QList<DownloadItem>{item("a.bin", 300000, 5000), item("missing.bin", 10, 0)}));

    host->setFault("a.bin", devserver::FileFault());
    test_env::writeFile(served + "/missing.bin", "0123456789");
    // The unfinished list is passed on as it stands, so a.bin continues at 5000 and still has to
    // end up with all 300000 bytes.
    const auto retry = bindings::download(first->unfinished(), {}, kNoTicks);
    ASSERT_TRUE(waitUntilFinished(*retry));
    EXPECT_EQ(retry->reason(), 0);
    EXPECT_EQ(test_env::readFile(items[0].file), QByteArray(300000, 'a'));
    EXPECT_EQ(test_env::readFile(items[1].file), "0123456789");
}

TEST_F(BindingDownloads, AnEmptyListStillRunsTheTransfer) {
    const auto handle = bindings::download({}, {}, kNoTicks);
    QSignalSpy progress(handle.get(), &DownloadHandle::progress);
    EXPECT_TRUE(await_task::result(handle->completer()).isEmpty());
    EXPECT_EQ(handle->reason(), 0);
    EXPECT_EQ(progress.size(), 1);
}

// The worker is held inside the library, opening the partial file, while the awaited handle is
// destroyed: the destruction does not wait for it, and the wait ends with the stopped outcome.
TEST_F(BindingDownloads, DestroyingAnAwaitedHandleEndsTheWaitWithoutJoiningTheWorker) {
    const DownloadItem held = item("a.bin", 300000);
    OpenBlocker partial(held.file + ".uvkpart");
    ASSERT_TRUE(partial.leased());
    auto handle = bindings::download({held}, {}, kNoTicks);
    // Taken while the handle exists, because the worker's end is looked up through it after the
    // handle is gone.
    uvk_download* const pointer = handle->pointer();
    QCoro::Task<QList<DownloadItem>> waiting = handle->completer();
    // Only once the worker is blocked in open() does the destruction below meet it in the middle
    // of its work.
    ASSERT_TRUE(test_wait::until([&partial] { return partial.writerIsBlocked(); }));

    handle.reset();
    EXPECT_TRUE(partial.writerIsBlocked()); // the worker is still inside the library
    // Nothing was fetched, so the item comes back as it was given, without a start offset.
    EXPECT_EQ(await_task::result(std::move(waiting)), QList<DownloadItem>{held});

    // Let the worker go; it ends with the stop code and reports to nobody.
    partial.release();
    ASSERT_TRUE(test_wait::until([pointer] { return !bindings::getExtraData(pointer).isEmpty(); }));
    EXPECT_EQ(bindings::getExtraData(pointer).toLongLong(), DownloadHandle::kStopCode);
    EXPECT_FALSE(QFileInfo::exists(held.file));
}

TEST_F(BindingDownloads, DroppingARunningHandleStopsItsTransfer) {
    // With the host silent after 10 bytes, the transfer cannot complete before the handle is
    // dropped.
    host->setFault("a.bin", devserver::FileFault::stall(10));
    auto handle = bindings::download({item("a.bin", 300000)}, {}, kNoTicks);
    uvk_download* const pointer = handle->pointer();
    handle.reset();
    ASSERT_TRUE(test_wait::until([pointer] { return !bindings::getExtraData(pointer).isEmpty(); }));
    EXPECT_EQ(bindings::getExtraData(pointer).toLongLong(), DownloadHandle::kStopCode);
    EXPECT_FALSE(QFileInfo::exists(target + "/a.bin"));
}

} // namespace
