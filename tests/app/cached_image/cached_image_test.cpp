// Pictures by address through the file cache and straight from the network, against a local
// HTTP file host.
#include "app/cached_image/cached_image.h"
#include "app/cached_image/image_fetch.h"
#include "app/cached_image/network_image.h"
#include "app/persistence/box_database.h"
#include "app/persistence/cached_image_box.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/spawn.h"
#include "devserver/files/file_host.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// One solid colour in a lossless format, so a test may check a single pixel for the exact value.
// Equal colours give equal bytes, which lets tests compare a stored file with a fresh call.
QByteArray pngBytes(QRgb color) {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(color));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class CachedImageTest : public ::testing::Test {
protected:
    // The database is opened once and shared by the whole suite, so index entries outlive the test
    // that made them. Each test therefore serves pictures under names of its own.
    static void SetUpTestSuite() {
        path::initialize();
        await_task::finish(box_database::initSharedDatabase());
        await_task::finish(box_database::sharedDatabaseOpened());
    }

    void SetUp() override {
        // A picture left in memory by an earlier test would answer a load without any request or
        // file access, and the request counts would be wrong.
        image_memory::clear();
        // A test that put a file in the folder's place may have stopped before removing it.
        if (QFileInfo(CachedImage::cacheFolder()).isFile()) {
            QFile::remove(CachedImage::cacheFolder());
        }
        root = test_env::freshDir("pictures");
        host = std::make_unique<devserver::FileHost>(root);
        // A fatal failure here makes the test framework skip the test's body, so no test runs
        // against a host that did not start.
        ASSERT_TRUE(host->start());
    }

    QString serve(const QString& name, const QByteArray& bytes) {
        test_env::writeFile(root + "/" + name, bytes);
        return host->url(name).toString();
    }

    // Tells a download from a cache hit: a load that leaves this count unchanged was answered from
    // memory or from the cache file. The name is compared without a leading slash.
    int requestsFor(const QString& name) const {
        int count = 0;
        for (const devserver::FileRequest& request : host->requests()) {
            count += request.path == name ? 1 : 0;
        }
        return count;
    }

    QString root;
    std::unique_ptr<devserver::FileHost> host;
};

TEST_F(CachedImageTest, FirstLoadDownloadsOnceAndStoresAUuidFileLaterRunsReadTheFile) {
    const QString url = serve("first.png", pngBytes(0xFFFF0000));
    const QImage picture = await_task::result(CachedImage(url).load());
    EXPECT_EQ(picture.size(), QSize(4, 3));
    EXPECT_EQ(picture.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(requestsFor("first.png"), 1);

    const std::optional<QString> file = CachedImageBox::get(url);
    ASSERT_TRUE(file.has_value());
    const QFileInfo info(*file);
    EXPECT_EQ(info.absolutePath(), QDir(CachedImage::cacheFolder()).absolutePath());
    EXPECT_EQ(info.absolutePath(), QDir(path::temporaryDirectory() + "/cached-images").absolutePath())
        << "the cache lives in the application's temporary folder";
    // The whole file name must be a lowercase version 4 UUID, without braces or an extension: the
    // third group starts with the fixed digit 4.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    EXPECT_EQ(test_env::readFile(*file), pngBytes(0xFFFF0000));
    const QFile::Permissions mode = QFileInfo(CachedImage::cacheFolder()).permissions();
    EXPECT_TRUE(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                         QFile::WriteOther | QFile::ExeOther))
        << "the cache folder is the user's own";

    // With memory empty, only the index and the file can spare a second request. The count staying
    // at 1 below shows that the picture was read from the file.
    image_memory::clear(); // as in a new run
    const QImage again = await_task::result(CachedImage(url).load());
    EXPECT_EQ(again.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(requestsFor("first.png"), 1);
}

// Each case loads a picture, spoils its cache file, empties the memory and loads again. The first
// load makes one request and the repeated one another, hence the 2 expected for each name.
TEST_F(CachedImageTest, MissingEmptyOrUndecodableCacheFilesAreDroppedAndFetchedAgain) {
    const struct {
        const char* what;
        std::function<void(const QString& file)> spoil;
    } cases[] = {
        {"file deleted",
         [](const QString& file) {
             QFile::remove(file);
         }},
        {"file emptied",
         [](const QString& file) {
             test_env::writeFile(file, {});
         }},
        {"file garbled",
         [](const QString& file) {
             test_env::writeFile(file, "not a picture");
         }},
    };
    int index = 0;
    for (const auto& c : cases) {
        const QString name = QString("spoiled-%1.png").arg(index++);
        const QString url = serve(name, pngBytes(0xFF00FF00));
        await_task::result(CachedImage(url).load());
        const QString first = *CachedImageBox::get(url);
        c.spoil(first);
        // Without this the second load would be answered from memory and the spoiled file never
        // looked at.
        image_memory::clear();

        const QImage picture = await_task::result(CachedImage(url).load());
        EXPECT_EQ(picture.pixel(0, 0), 0xFF00FF00u) << c.what;
        EXPECT_EQ(requestsFor(name), 2) << c.what;
        const std::optional<QString> second = CachedImageBox::get(url);
        ASSERT_TRUE(second.has_value()) << c.what;
        // The replacement gets a new file name instead of overwriting the old one. That the old
        // file is gone says something only for the emptied and garbled cases, since the first case
        // deleted it itself.
        EXPECT_NE(*second, first) << c.what;
        EXPECT_FALSE(QFile::exists(first)) << c.what;
        EXPECT_EQ(test_env::readFile(*second), pngBytes(0xFF00FF00)) << c.what;
    }
}

// A cache file that no longer decodes is logged on one line, with its address's separator escaped.
TEST_F(CachedImageTest, AnUndecodableCacheFileIsLoggedOnOneLine) {
    // U+2028 is Unicode's line separator: written raw, it could split one log entry into two for a
    // reader that honours it.
    const QString url = serve(QString("separated") + QChar(0x2028) + ".png", pngBytes(0xFF00FF00));
    await_task::result(CachedImage(url).load());
    const QString file = *CachedImageBox::get(url);
    test_env::writeFile(file, "not a picture");
    image_memory::clear();
    await_task::result(CachedImage(url).load());

    // The log is read back from disk, so entries still waiting to be written have to reach the
    // file first.
    logger::flush();
    const QString log =
        QString::fromUtf8(test_env::readFile(path::applicationSupportDirectory() + "/log.txt"));
    // The raw string keeps the escape as six plain characters, a backslash and u2028. The newline
    // right after the path shows that the entry ends there.
    EXPECT_TRUE(log.contains(host->url("separated").toString() + R"(\u2028.png Path: )" + file + '\n'))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QChar(0x2028)));
}

TEST_F(CachedImageTest, APictureWhoseFileCannotBeWrittenStillShowsAndIsNotIndexed) {
    const QString folder = CachedImage::cacheFolder();
    // With a plain file in the folder's place no cache file can be created under it. SetUp()
    // removes that file before the next test, even if this one stops early.
    QDir(folder).removeRecursively();
    test_env::writeFile(folder, "a file where the folder belongs");
    const QString url = serve("unwritable.png", pngBytes(0xFF0000FF));
    const QImage picture = await_task::result(CachedImage(url).load());
    EXPECT_EQ(picture.pixel(0, 0), 0xFF0000FFu);
    EXPECT_FALSE(CachedImageBox::get(url).has_value()) << "no entry without its complete file";
}

TEST_F(CachedImageTest, FailedAnswersStoreNothing) {
    const QString missing = host->url("missing.png").toString();
    // Caught by hand because the status code is checked too. ADD_FAILURE records a failure without
    // throwing, so a load that wrongly succeeds is reported and the later cases still run.
    try {
        await_task::result(CachedImage(missing).load());
        ADD_FAILURE() << "a 404 gave a picture";
    } catch (const image_fetch::NetworkImageLoadError& error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_FALSE(CachedImageBox::get(missing).has_value());

    const QString empty = serve("empty.png", {});
    try {
        await_task::result(CachedImage(empty).load());
        ADD_FAILURE() << "an empty body gave a picture";
    } catch (const image_fetch::ImageLoadError& error) {
        EXPECT_EQ(QString(error.what()), "CachedImage is an empty file: " + empty);
    }
    EXPECT_FALSE(CachedImageBox::get(empty).has_value());

    // This answer arrives whole and is not empty, so the load can fail only because the bytes do
    // not decode as a picture.
    const QString garbled = serve("garbled.png", "definitely not a picture");
    EXPECT_THROW(await_task::result(CachedImage(garbled).load()), image_fetch::ImageLoadError);
    EXPECT_FALSE(CachedImageBox::get(garbled).has_value());
}

// The picture exists both on disk and on the host, so a loader that followed the file address
// would get a real picture. Both loaders must refuse a file address, a bare name, a rooted path,
// another scheme and an empty string.
TEST_F(CachedImageTest, OnlyAbsoluteHttpAddressesAreFetched) {
    const QString local = serve("local.png", pngBytes(0xFF0000FF));
    for (const QString& url : {QUrl::fromLocalFile(root + "/local.png").toString(), QString("local.png"),
                               QString("/local.png"), QString("ftp://127.0.0.1/local.png"), QString()}) {
        EXPECT_THROW(await_task::result(CachedImage(url).load()), image_fetch::ImageLoadError)
            << url.toStdString();
        EXPECT_THROW(await_task::result(network_image::load(url)), image_fetch::ImageLoadError)
            << url.toStdString();
    }
    // No request at all shows that the addresses were refused before anything was sent to the
    // host.
    EXPECT_EQ(requestsFor("local.png"), 0);
}

TEST_F(CachedImageTest, BodiesOverTheLimitAreRefused) {
    // The padding alone, 4096 bytes, exceeds the first limit of 1024, while the second, 1 << 20 or
    // 1048576 bytes, leaves ample room. The size check then shows that the body comes back whole,
    // padding included.
    const QString url = serve("large.png", pngBytes(0xFF0000FF) + QByteArray(4096, 'x'));
    EXPECT_THROW(await_task::result(image_fetch::fetch(QUrl(url), 1024)), image_fetch::ImageLoadError);
    EXPECT_EQ(await_task::result(image_fetch::fetch(QUrl(url), 1 << 20)).size(),
              pngBytes(0xFF0000FF).size() + 4096);
}

TEST_F(CachedImageTest, EqualAddressesAreEqualSourcesSharingOnePicture) {
    const QString url = serve("shared.png", pngBytes(0xFFFFFFFF));
    EXPECT_EQ(CachedImage(url), CachedImage(url));
    // Equal sources must hash alike, or a hash container would keep two entries for one address.
    // The query counts as part of the address, so the one with ?v=2 is another source.
    EXPECT_EQ(qHash(CachedImage(url)), qHash(CachedImage(url)));
    EXPECT_FALSE(CachedImage(url) == CachedImage(url + "?v=2"));
    await_task::result(CachedImage(url).load());
    // Starts only after the first load has finished, so this covers reuse of a finished picture,
    // not two loads running at once.
    await_task::result(CachedImage(url).load());
    EXPECT_EQ(requestsFor("shared.png"), 1);
}

TEST_F(CachedImageTest, NetworkPicturesAreKeptInMemoryOnlyForTheRun) {
    // Red, green and blue differ here (0x12, 0x34, 0x56), so swapped channels would show in the
    // pixel checks.
    const QString url = serve("network.png", pngBytes(0xFF123456));
    EXPECT_EQ(await_task::result(network_image::load(url)).pixel(1, 1), 0xFF123456u);
    EXPECT_EQ(await_task::result(network_image::load(url)).pixel(1, 1), 0xFF123456u);
    EXPECT_EQ(requestsFor("network.png"), 1);
    // This loader shares the memory but not the file cache: the second load made no request, yet
    // the address has no index entry.
    EXPECT_FALSE(CachedImageBox::get(url).has_value());
}

// Takes requests and never answers them: a fetch from it stays waiting.
class SilentServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

    // No port is given, so the system picks a free one. url() is of use only after this has
    // succeeded, since serverPort() is 0 until then.
    bool listen() { return QTcpServer::listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/never.png").arg(serverPort()); }

    // Runs the event loop until a request has arrived; whether one did.
    bool requestArrived() {
        // Waiting for bytes and not just for a connection makes sure that the client has sent its
        // request and now waits for the answer.
        return test_wait::until([this] {
            if (connection_ == nullptr && hasPendingConnections()) {
                connection_ = nextPendingConnection();
            }
            return connection_ != nullptr && connection_->bytesAvailable() > 0;
        });
    }

private:
    // Owned by the server, as Qt makes pending connections its children, so it stays open until
    // the server goes.
    QTcpSocket* connection_ = nullptr;
};

// The client deletes its unfinished replies when it goes; a fetch waiting for one must end then
// instead of staying suspended with every task above it.
TEST_F(CachedImageTest, AFetchEndsWhenItsClientGoesAway) {
    SilentServer silent;
    ASSERT_TRUE(silent.listen());
    // The task starts running at once and suspends at its first wait, so the request goes out
    // although nothing awaits it yet.
    QCoro::Task<QImage> loading = network_image::load(silent.url());
    ASSERT_TRUE(silent.requestArrived());
    // Done only once the request has arrived, so the client goes with a reply in flight, which is
    // the case under test.
    delete &image_fetch::httpClient();
    EXPECT_THROW(await_task::result(std::move(loading), {std::chrono::seconds(5)}),
                 image_fetch::ImageLoadError);
}

enum class LateFetch { waiting, failed, loaded };

// Static, so the state outlives the coroutine and can still be read while the application object
// is being destroyed. It stays at waiting unless the fetch ends.
LateFetch& lateFetch() {
    static LateFetch state = LateFetch::waiting;
    return state;
}

// The address is taken by value: the coroutine's frame then holds its own copy, while a reference
// to the caller's temporary would dangle after the first suspension.
QCoro::Task<> fetchToTheEnd(QString url) {
    try {
        QCoro::Task<QImage> loading = network_image::load(url);
        co_await std::move(loading);
        lateFetch() = LateFetch::loaded;
    } catch (const image_fetch::ImageLoadError&) {
        // Only this error counts as the expected end. Any other exception leaves the state at
        // waiting, and the check at the application's end then fails.
        lateFetch() = LateFetch::failed;
    }
}

// The client goes as the application ends, before the application object itself: a fetch still
// waiting has failed by then, and no transfer of the client is left behind (which the sanitizer
// build reports when the process ends).
TEST_F(CachedImageTest, AFetchStillWaitingWhenTheApplicationEndsFailsBeforeTheApplicationGoes) {
    // Needs a process of its own because the check runs while the application object is destroyed,
    // which would end the application for the other tests too.
    test_env::inOwnProcess([] {
        // Kept until the application object goes, so that nothing but the client's end ends the fetch.
        auto* silent = new SilentServer(QCoreApplication::instance());
        ASSERT_TRUE(silent->listen());
        spawn(fetchToTheEnd(silent->url()), QStringLiteral("late fetch"));
        ASSERT_TRUE(silent->requestArrived());
        // The signal comes from QObject's destructor, before the children are deleted. The silent
        // server is therefore still there, and its going cannot be what ended the fetch.
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
            if (lateFetch() != LateFetch::failed) {
                std::fputs("the fetch had not failed when the application object went\n", stderr);
                // Ends the process at once, without exit handlers or static destructors, so that
                // the status 3 stands as the result.
                std::_Exit(3);
            }
        });
    });
}

} // namespace
