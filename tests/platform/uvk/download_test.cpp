/*
 * Drives the download functions of the library against a local file server and checks the files on
 * disk, the reported outcome and the requests that reached the server. queue() fills a handle,
 * finish() runs it and gathers what the callbacks report into an Outcome, and download() does
 * both. A file in progress lives beside its destination with the suffix ".uvkpart", which the
 * resume tests prepare or inspect directly. Tests that need the handle during or after the run
 * call queue() and finish() themselves.
 */
#include "devserver/files/file_host.h"
#include "tests/platform/uvk/uvk_test_support.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using uvk_test::take;

// The smallest value that no longer fits in 32 bits, so its low half is 0 and its high half 1.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

struct Item {
    std::string url;
    std::string path;
    uint64_t size = 0;
    // Offset to resume from; 0 asks for the file from its beginning.
    uint64_t start = 0;
};

bool operator==(const Item& a, const Item& b) {
    return a.url == b.url && a.path == b.path && a.size == b.size && a.start == b.start;
}

std::ostream& operator<<(std::ostream& out, const Item& item) {
    return out << "{" << item.url << ", " << item.path << ", " << item.size << ", " << item.start << "}";
}

// Completed URLs come in the order the files finished, which need not be the order they were
// queued in. The received count covers this download only, not bytes kept from an earlier one.
struct Outcome {
    std::vector<Item> unfinished;
    std::vector<std::string> completed;
    std::string reason;
    uint64_t received = 0;
};

// The library calls back on the thread inside uvk_start_download and uvk_cursor_scan.
thread_local Outcome* collecting = nullptr;

// Needs the pointer that finish() sets on the same thread; outside finish() it is null.
void onCompleted(uvk_download*, const char* url) { collecting->completed.emplace_back(url); }

void onScanned(uvk_cursor*, const char* url, const char* path, uint64_t size, uint64_t start) {
    collecting->unfinished.push_back({url, path, size, start});
}

uvk_download* queue(const std::vector<Item>& items) {
    uvk_download* handle = uvk_new_download_handle();
    for (const Item& item : items) {
        // Sizes and offsets travel as a low and a high 32-bit half: 4 GiB + 5 is passed as 5 and
        // 1. A low half may turn negative in the cast, but its bits are unchanged.
        uvk_add_download_item(handle, item.url.c_str(), item.path.c_str(), static_cast<int32_t>(item.size),
                              static_cast<int32_t>(item.size >> 32), static_cast<int32_t>(item.start),
                              static_cast<int32_t>(item.start >> 32));
    }
    uvk_set_download_item_completed_task(handle, &onCompleted);
    return handle;
}

Outcome finish(uvk_download* handle) {
    Outcome outcome;
    // Set before the start, because completions are already reported inside uvk_start_download.
    collecting = &outcome;
    uvk_cursor* cursor = uvk_start_download(handle);
    // What the cursor walks over are the unfinished items; after a full success there are none and
    // the loop body never runs.
    while (uvk_cursor_move_next(cursor) == 1) {
        uvk_cursor_scan(cursor, &onScanned);
    }
    uvk_cursor_close(cursor);
    collecting = nullptr;
    outcome.reason = take(uvk_get_extra_data(handle, "reason"));
    uvk_get_download_finished(handle, &outcome.received);
    return outcome;
}

Outcome download(const std::vector<Item>& items) { return finish(queue(items)); }

// Steps through the alphabet by 7 (a, h, o, v, c and so on) and repeats every 26 bytes. Data
// misplaced by an offset that is no multiple of 26, such as 1000, therefore differs from the
// original.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return bytes;
}

QByteArray readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // A missing file gives a marker text, so that it cannot pass for an empty one where "" is
    // expected.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

class UvkDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        served = test_env::freshDir("served");
        target = test_env::freshDir("target").toStdString();
        test_env::writeFile(served + "/big.bin", big);
        test_env::writeFile(served + "/small.txt", "small file");
        test_env::writeFile(served + "/empty.bin", {});
        host = std::make_unique<devserver::FileHost>(served);
        // A fatal failure here keeps the test body from running against a server that is not
        // there.
        ASSERT_TRUE(host->start());
    }

    std::string url(const QString& file) const { return host->url(file).toString().toStdString(); }
    Item item(const QString& file, uint64_t size, const std::string& destination, uint64_t start = 0) const {
        return {url(file), target + "/" + destination, size, start};
    }

    // The extra 17 bytes keep the size off any round block boundary, so a short last piece is
    // covered too.
    const QByteArray big = pattern(3 * 1024 * 1024 + 17);
    QString served;
    std::string target;
    std::unique_ptr<devserver::FileHost> host;
};

TEST_F(UvkDownloads, EveryFileLandsInPlaceAndIsReported) {
    // The folders "deep/er" do not exist yet, so the download has to create them. The empty file
    // must still appear on disk and be reported.
    const std::vector<Item> items = {item("big.bin", static_cast<uint64_t>(big.size()), "deep/er/big.bin"),
                                     item("small.txt", 10, "small.txt"), item("empty.bin", 0, "empty.bin")};
    const Outcome outcome = download(items);
    EXPECT_EQ(outcome.reason, "0");
    EXPECT_TRUE(outcome.unfinished.empty());
    EXPECT_EQ(readFile(items[0].path), big);
    EXPECT_EQ(readFile(items[1].path), "small file");
    EXPECT_EQ(readFile(items[2].path), "");
    for (const Item& each : items) {
        EXPECT_FALSE(exists(each.path + ".uvkpart"));
    }
    std::vector<std::string> completed = outcome.completed;
    // Files may finish in any order, so the URLs are sorted; by name that is big, empty, small,
    // hence the indexes 0, 2, 1 below.
    std::sort(completed.begin(), completed.end());
    EXPECT_EQ(completed, (std::vector<std::string>{items[0].url, items[2].url, items[1].url}));
    EXPECT_EQ(outcome.received, static_cast<uint64_t>(big.size()) + 10);
}

TEST_F(UvkDownloads, AnInterruptedFileResumesWithARangeRequest) {
    host->setFault("big.bin", devserver::FileFault::cut(1000));
    const Item first = item("big.bin", static_cast<uint64_t>(big.size()), "big.bin");
    const Outcome cut = download({first});
    EXPECT_EQ(cut.reason, std::to_string(UVK_REASON_TRANSFER));
    ASSERT_EQ(cut.unfinished.size(), 1u);
    // The item comes back with its start moved to the 1000 bytes already on disk, so it can be
    // queued again exactly as it is.
    EXPECT_EQ(cut.unfinished[0], (Item{first.url, first.path, first.size, 1000}));
    EXPECT_EQ(readFile(first.path + ".uvkpart"), big.left(1000));
    EXPECT_FALSE(exists(first.path));

    // A default fault makes the server serve the file normally again.
    host->setFault("big.bin", devserver::FileFault());
    const Outcome resumed = download(cut.unfinished);
    EXPECT_EQ(resumed.reason, "0");
    EXPECT_EQ(readFile(first.path), big);
    // Only the remainder is fetched: 3145745 - 1000 = 3144745 bytes.
    EXPECT_EQ(resumed.received, static_cast<uint64_t>(big.size()) - 1000);
    EXPECT_EQ(host->requests().last().range, "bytes=1000-");
}

TEST_F(UvkDownloads, AResumeOffsetBeyondThePartialFileStartsWhereTheFileEnds) {
    // The item claims 8 bytes but the partial file holds 4, so the request must start at 4;
    // starting at 8 would leave a hole.
    const Item resumed = item("small.txt", 10, "small.txt", 8);
    test_env::writeFile(QString::fromStdString(resumed.path) + ".uvkpart", "smal");
    EXPECT_EQ(download({resumed}).reason, "0");
    EXPECT_EQ(host->requests().last().range, "bytes=4-");
    EXPECT_EQ(readFile(resumed.path), "small file");
}

TEST_F(UvkDownloads, WithoutAResumeOffsetAnOldPartialFileIsReplaced) {
    const Item fresh = item("small.txt", 10, "small.txt");
    // The start is 0, so these bytes must neither be kept nor lead to a range request.
    test_env::writeFile(QString::fromStdString(fresh.path) + ".uvkpart", "garbage");
    EXPECT_EQ(download({fresh}).reason, "0");
    EXPECT_TRUE(host->requests().last().range.isEmpty());
    EXPECT_EQ(readFile(fresh.path), "small file");
}

TEST_F(UvkDownloads, AServerIgnoringTheRangeRestartsTheFile) {
    host->setFault("small.txt", devserver::FileFault::wholeFileForRanges());
    const Item resumed = item("small.txt", 10, "small.txt", 5);
    // Wrong on purpose: had the whole file been appended to the old bytes, the result would begin
    // with XXXXX.
    test_env::writeFile(QString::fromStdString(resumed.path) + ".uvkpart", "XXXXX");
    EXPECT_EQ(download({resumed}).reason, "0");
    EXPECT_EQ(readFile(resumed.path), "small file");
}

TEST_F(UvkDownloads, ACompletePartialFileIsMovedIntoPlace) {
    // Start and size are both 10, so no byte is left to fetch, yet the item must count as
    // completed like any other.
    const Item complete = item("small.txt", 10, "small.txt", 10);
    test_env::writeFile(QString::fromStdString(complete.path) + ".uvkpart", "small file");
    const Outcome outcome = download({complete});
    EXPECT_EQ(outcome.reason, "0");
    EXPECT_EQ(outcome.completed, std::vector<std::string>{complete.url});
    EXPECT_EQ(readFile(complete.path), "small file");
}

TEST_F(UvkDownloads, FailuresLeaveTheirFilesUnfinishedAndTheOthersDone) {
    // Each case queues one failing item beside a good one. Status 200 with a size mismatch means
    // that the server answered properly but with another length than expected; 0 means that no
    // HTTP answer came at all.
    const struct {
        const char* name;
        Item failing;
        int reason;
        int status; // of the server's answer, in the failures text
    } cases[] = {
        {"missing", item("missing.bin", 5, "missing.bin"), UVK_REASON_HTTP_STATUS, 404},
        {"larger than expected", item("small.txt", 4, "short.txt"), UVK_REASON_SIZE_MISMATCH, 200},
        {"smaller than expected", item("small.txt", 11, "long.txt"), UVK_REASON_SIZE_MISMATCH, 200},
        {"file url", {"file:///etc/hostname", target + "/hostname", 5, 0}, UVK_REASON_INVALID_ITEM, 0},
        {"ftp url", {"ftp://127.0.0.1/x", target + "/x", 5, 0}, UVK_REASON_INVALID_ITEM, 0},
        {"no destination", {url("small.txt"), "", 10, 0}, UVK_REASON_INVALID_ITEM, 0},
        {"nobody listening", {"http://127.0.0.1:1/x", target + "/refused", 5, 0}, UVK_REASON_TRANSFER, 0},
    };
    for (const auto& c : cases) {
        // A destination of its own for each case, so a file left by an earlier one cannot satisfy
        // the check.
        const Item good = item("small.txt", 10, std::string("good-") + c.name);
        uvk_download* handle = queue({c.failing, good});
        const Outcome outcome = finish(handle);
        EXPECT_EQ(outcome.reason, std::to_string(c.reason)) << c.name;
        // One line per failed item, with the reason first, then the server's status, and the URL
        // last.
        EXPECT_EQ(take(uvk_get_extra_data(handle, "failures")),
                  std::to_string(c.reason) + " " + std::to_string(c.status) + " 0 " + c.failing.url + "\n")
            << c.name;
        ASSERT_EQ(outcome.unfinished.size(), 1u) << c.name;
        EXPECT_EQ(outcome.unfinished[0], (Item{c.failing.url, c.failing.path, c.failing.size, 0})) << c.name;
        EXPECT_FALSE(exists(c.failing.path)) << c.name;
        // These failures keep no partial data, which fits the start of 0 in the unfinished item.
        EXPECT_FALSE(exists(c.failing.path + ".uvkpart")) << c.name;
        EXPECT_EQ(outcome.completed, std::vector<std::string>{good.url}) << c.name;
        EXPECT_EQ(readFile(good.path), "small file") << c.name;
    }
}

TEST_F(UvkDownloads, StopEndsARunningDownloadWithItsCode) {
    host->setFault("big.bin", devserver::FileFault::stall(4096));
    const Item stalled = item("big.bin", static_cast<uint64_t>(big.size()), "big.bin");
    uvk_download* handle = queue({stalled});
    Outcome outcome;
    // finish() sets the thread-local pointer on the worker, where the callbacks arrive. The
    // outcome is read here only after join().
    std::thread worker([&] { outcome = finish(handle); });
    // Progress is read from this thread while the download blocks the worker.
    uint64_t received = 0;
    // Waits until all the bytes sent before the stall have arrived, so the stop hits a transfer in
    // progress and the expected offset is exactly 4096.
    while (received < 4096) {
        std::this_thread::yield();
        uvk_get_download_finished(handle, &received);
    }
    // The reason stays empty as long as the download runs.
    EXPECT_EQ(take(uvk_get_extra_data(handle, "reason")), "");
    uvk_stop_download(handle, UVK_REASON_STOPPED);
    worker.join();
    EXPECT_EQ(outcome.reason, std::to_string(UVK_REASON_STOPPED));
    ASSERT_EQ(outcome.unfinished.size(), 1u);
    EXPECT_EQ(outcome.unfinished[0], (Item{stalled.url, stalled.path, stalled.size, 4096}));
    EXPECT_EQ(readFile(stalled.path + ".uvkpart"), big.left(4096));
}

TEST_F(UvkDownloads, StopBeforeTheStartKeepsEveryItemAsGiven) {
    const std::vector<Item> items = {item("big.bin", k4GiB + 5, "huge.bin", k4GiB + 1),
                                     item("small.txt", 10, "small.txt")};
    uvk_download* handle = queue(items);
    // Code 0 would read as success, so the outcome must report the general stop reason instead.
    uvk_stop_download(handle, 0);
    const Outcome outcome = finish(handle);
    EXPECT_EQ(outcome.reason, std::to_string(UVK_REASON_STOPPED));
    // Even the offset above 4 GiB comes back unchanged, although no partial file exists: nothing
    // was started, so nothing was checked against the disk.
    EXPECT_EQ(outcome.unfinished, items);
    EXPECT_TRUE(host->requests().isEmpty());
}

TEST_F(UvkDownloads, SizesAndOffsetsBeyond32BitsReachTheWire) {
    // The low halves are 5 and 1, so losing the high ones would ask for "bytes=1-" instead of
    // 4294967297.
    const Item huge = item("small.txt", k4GiB + 5, "huge.bin", k4GiB + 1);
    {
        // A sparse partial file that long, so that the whole offset is used.
        QFile part(QString::fromStdString(huge.path) + ".uvkpart");
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        // Extends the file without writing its content, so the test need not write 4 GiB of data.
        ASSERT_TRUE(part.resize(static_cast<qint64>(k4GiB + 1)));
    }
    const Outcome outcome = download({huge});
    EXPECT_EQ(host->requests().last().range, "bytes=4294967297-");
    // The server's file is far shorter: that is a size mismatch, and the partial file goes.
    EXPECT_EQ(outcome.reason, std::to_string(UVK_REASON_SIZE_MISMATCH));
    ASSERT_EQ(outcome.unfinished.size(), 1u);
    EXPECT_EQ(outcome.unfinished[0].size, k4GiB + 5);
    EXPECT_FALSE(exists(huge.path + ".uvkpart"));
}

TEST_F(UvkDownloads, AnEmptyDownloadFinishesAtOnce) {
    const Outcome outcome = download({});
    EXPECT_EQ(outcome.reason, "0");
    EXPECT_TRUE(outcome.unfinished.empty());
}

TEST_F(UvkDownloads, AHandleServesOneDownload) {
    uvk_download* handle = queue({item("small.txt", 10, "once.txt")});
    EXPECT_EQ(take(uvk_get_extra_data(handle, "reason")), "");
    EXPECT_EQ(finish(handle).reason, "0");
    // The second run gives a cursor without items and sends nothing, so the server still counts
    // one request.
    const Outcome again = finish(handle);
    EXPECT_TRUE(again.unfinished.empty());
    EXPECT_EQ(host->requests().size(), 1);
    // An unknown key gives an empty text, not an error.
    EXPECT_EQ(take(uvk_get_extra_data(handle, "other")), "");
}

TEST(UvkDownloadsTls, AnUntrustedCertificateIsRefused) {
    const QString served = test_env::freshDir("tls-served");
    test_env::writeFile(served + "/a.txt", "secret");
    const QString tls = qEnvironmentVariable("DEVSERVER_TLS_DIR");
    QFile keyFile(tls + "/key.pem");
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    devserver::FileHost host(served);
    // The key is read as an elliptic-curve key, so the file in that folder must hold one. Nothing
    // here tells the library to accept this certificate.
    host.useTls(QSslCertificate::fromPath(tls + "/cert.pem").value(0), QSslKey(keyFile.readAll(), QSsl::Ec));
    ASSERT_TRUE(host.start());
    const std::string destination = test_env::freshDir("tls-target").toStdString() + "/a.txt";
    // The size 6 matches "secret", so the certificate is the only thing left for the download to
    // fail on.
    const Outcome outcome = download({{host.url("a.txt").toString().toStdString(), destination, 6, 0}});
    EXPECT_EQ(outcome.reason, std::to_string(UVK_REASON_TRANSFER));
    EXPECT_FALSE(exists(destination));
    // The connection ends during the handshake, before any HTTP request is sent.
    EXPECT_TRUE(host.requests().isEmpty());
}

} // namespace
