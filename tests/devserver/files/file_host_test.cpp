/*
 * Talks to a running FileHost in raw HTTP over plain sockets, so that status lines, headers and
 * bodies are checked as they arrive on the wire. The helpers build a request, send it on a
 * connection of its own and split the reply at the first blank line; the end of the connection
 * marks the end of the reply. The fixture gives each of its tests a fresh folder with a host
 * already started, while the upload and TLS tests configure their own host before starting it. The
 * socket calls block without running this thread's event loop, so the host has to answer without
 * relying on it.
 */
#include "devserver/files/file_host.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

// `head` is the status line and headers without the blank line that ends them, so the last header
// in it has no line break after it.
struct Response {
    QByteArray head;
    QByteArray body;
};

// Sends one raw request and reads until the host closes the connection.
Response exchange(QTcpSocket& socket, const QByteArray& request) {
    socket.write(request);
    QByteArray all;
    // The wait fails when the host closes or after 5 seconds of silence. A host that kept the
    // connection open would therefore not hang the test, only slow it down.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        all += socket.readAll();
    }
    // Bytes that came in together with the close are still buffered when the loop ends.
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    // The 4 skips the separator itself. Without a separator everything received counts as head,
    // which keeps it visible in failure messages.
    return end < 0 ? Response{all, {}} : Response{all.left(end), all.mid(end + 4)};
}

// Each extra header must bring its own line break, because the blank line that ends the head is
// appended straight after them.
Response get(quint16 port, const QByteArray& target, const QByteArray& extraHeaders = {}) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    return exchange(socket, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "\r\n");
}

class FileHostTest : public ::testing::Test {
protected:
    // The file with "secret" lies beside the root, one level up, so a target that climbs out by a
    // single ".." would reach it. A failed start ends the test before its body runs.
    void SetUp() override {
        base = test_env::freshDir("files");
        root = base + "/root";
        test_env::writeFile(root + "/dir/data.bin", content);
        test_env::writeFile(root + "/empty.bin", {});
        test_env::writeFile(base + "/outside.txt", "secret");
        host = std::make_unique<devserver::FileHost>(root);
        ASSERT_TRUE(host->start());
    }

    quint16 port() const { return host->port(); }

    // Twenty bytes, with the letter f at offset 15. The ranges, lengths and cut bodies expected
    // below all depend on this.
    const QByteArray content = "0123456789abcdefghij";
    QString base;
    QString root;
    std::unique_ptr<devserver::FileHost> host;
};

TEST_F(FileHostTest, ServesWholeFilesAndRanges) {
    const struct {
        QByteArray range;
        QByteArray status;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {"", "HTTP/1.1 200 OK", "0123456789abcdefghij", ""},
        {"Range: bytes=15-\r\n", "HTTP/1.1 206 Partial Content", "fghij", "Content-Range: bytes 15-19/20"},
        {"Range: bytes=2-4\r\n", "HTTP/1.1 206 Partial Content", "234", "Content-Range: bytes 2-4/20"},
        {"Range: bytes=20-\r\n", "HTTP/1.1 416 Range Not Satisfiable", "Range Not Satisfiable\n",
         "Content-Range: bytes */20"},
    };
    for (const auto& c : cases) {
        const Response response = get(port(), "/dir/data.bin", c.range);
        EXPECT_TRUE(response.head.startsWith(c.status)) << response.head.constData();
        EXPECT_EQ(response.body, c.body) << c.range.constData();
        EXPECT_TRUE(response.head.contains("Content-Length: " + QByteArray::number(c.body.size())));
        if (!c.contentRange.isEmpty()) {
            EXPECT_TRUE(response.head.contains(c.contentRange)) << response.head.constData();
        }
    }
}

// A file without bytes is found and served with an explicit length of 0; it must not be mistaken
// for a missing one.
TEST_F(FileHostTest, ServesAnEmptyFile) {
    const Response response = get(port(), "/empty.bin");
    EXPECT_TRUE(response.head.startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(response.head.contains("Content-Length: 0"));
    EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(FileHostTest, NothingOutsideTheRootIsServed) {
    // The link has to exist for its case to mean anything: without it "/link.txt" would give 404
    // merely for being absent.
    ASSERT_TRUE(QFile::link(base + "/outside.txt", root + "/link.txt"));
    // "%2e" is an encoded dot, so the check has to hold after decoding as well. "/dir" and "/" are
    // real folders inside the root, refused because they hold no index.html.
    for (const QByteArray target : {"/missing.bin", "/../outside.txt", "/%2e%2e/outside.txt",
                                    "/dir/../../outside.txt", "/link.txt", "/dir", "/"}) {
        const Response response = get(port(), target);
        EXPECT_TRUE(response.head.startsWith("HTTP/1.1 404")) << target.constData();
        EXPECT_FALSE(response.body.contains("secret")) << target.constData();
    }
}

TEST_F(FileHostTest, PagesAreServedAsPagesAndAFolderByItsIndex) {
    test_env::writeFile(root + "/site/index.html", "<p>index</p>");
    test_env::writeFile(root + "/site/app.js", "1;");
    // A query does not take part in finding the file, and a folder gives its index with or without
    // the trailing slash. An extension with no page type, such as .bin, falls back to plain bytes.
    const struct {
        QByteArray target;
        QByteArray type;
        QByteArray body;
    } cases[] = {
        {"/site/?from=desktop", "text/html; charset=utf-8", "<p>index</p>"},
        {"/site", "text/html; charset=utf-8", "<p>index</p>"},
        {"/site/app.js", "text/javascript", "1;"},
        {"/dir/data.bin", "application/octet-stream", content},
    };
    for (const auto& c : cases) {
        const Response response = get(port(), c.target);
        // Including the line break rules out a longer type with the same beginning. It also means
        // that Content-Type may not be the last header, since the head is stored without its final
        // break.
        EXPECT_TRUE(response.head.contains("Content-Type: " + c.type + "\r\n")) << response.head.constData();
        EXPECT_EQ(response.body, c.body) << c.target.constData();
    }
}

// This host was never told to accept uploads, so PUT is refused as a method even for a file that
// exists. The second request needs a new socket because the first reply ended with its connection
// closing.
TEST_F(FileHostTest, RefusesOtherMethodsAndGarbage) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    EXPECT_TRUE(exchange(socket, "PUT /dir/data.bin HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 405"));
    QTcpSocket garbage;
    garbage.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(garbage.waitForConnected(5000));
    EXPECT_TRUE(exchange(garbage, "hello\r\n\r\n").head.startsWith("HTTP/1.1 400"));
}

// Leaving out the length still sends the body, which lets a test see how the host answers a PUT
// whose size it cannot know.
Response put(quint16 port, const QByteArray& target, const QByteArray& body, bool withLength = true) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    const QByteArray length = withLength ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : "";
    return exchange(socket, "PUT " + target +
                                " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n" +
                                length + "\r\n" + body);
}

TEST(FileHostUploads, StoresPutBodiesBelowTheUploadFolderOnly) {
    const QString root = test_env::freshDir("uploads");
    devserver::FileHost host(root);
    host.acceptUploads("media");
    ASSERT_TRUE(host.start());
    // At 204800 bytes the body is too large for one TCP segment, so the host has to collect it
    // over several arrivals.
    const QByteArray body(200 * 1024, 'p');
    EXPECT_TRUE(put(host.port(), "/media/shot.png?X-Signature=abc", body).head.startsWith("HTTP/1.1 200"));
    EXPECT_EQ(test_env::readFile(root + "/media/shot.png"), body);
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1);
    // Recorded paths have neither a leading slash nor the query. setFault below takes paths in the
    // same form.
    EXPECT_EQ(requests[0].path, "media/shot.png");
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].contentType, "application/octet-stream");
    EXPECT_EQ(requests[0].contentLength, std::optional<qint64>(body.size()));
    EXPECT_EQ(requests[0].bodyBytes, body.size());

    // The cases with 403 lie outside the upload folder, climb out of it plainly or encoded, name a
    // hidden file, or name the folder itself. The 411 case has an acceptable target and lacks only
    // its length.
    const struct {
        QByteArray target;
        bool withLength;
        const char* status;
    } refused[] = {
        {"/other/shot.png", true, "403"},
        {"/media/../escape.png", true, "403"},
        {"/media/%2e%2e/escape.png", true, "403"},
        {"/media/.hidden", true, "403"},
        {"/media", true, "403"},
        {"/media/none.png", false, "411"},
    };
    for (const auto& c : refused) {
        EXPECT_TRUE(
            put(host.port(), c.target, "x", c.withLength).head.startsWith(QByteArray("HTTP/1.1 ") + c.status))
            << c.target.constData();
    }
    // One ".." from the upload folder ends in the root, so that is looked at first, then the
    // folder above it.
    EXPECT_FALSE(QFile::exists(root + "/escape.png"));
    EXPECT_FALSE(QFile::exists(QFileInfo(root).path() + "/escape.png"));

    // A refusal answers once the body has arrived and keeps nothing.
    host.setFault("media/refused.png", devserver::FileFault::refuse(403).once());
    EXPECT_TRUE(put(host.port(), "/media/refused.png", body).head.startsWith("HTTP/1.1 403"));
    EXPECT_FALSE(QFile::exists(root + "/media/refused.png"));
    // once() was used up by the refusal, so the same request now succeeds.
    EXPECT_TRUE(put(host.port(), "/media/refused.png", body).head.startsWith("HTTP/1.1 200"));
}

TEST_F(FileHostTest, RecordsRequestsWithTheirRanges) {
    get(port(), "/dir/data.bin", "Range: bytes=7-\r\n");
    get(port(), "/dir/d%61ta.bin");
    const QList<devserver::FileRequest> requests = host->requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "dir/data.bin");
    EXPECT_EQ(requests[0].range, "bytes=7-");
    // "%61" is an encoded "a": the path is recorded decoded, so both requests count for the same
    // file.
    EXPECT_EQ(requests[1].path, "dir/data.bin");
    EXPECT_TRUE(requests[1].range.isEmpty());
    EXPECT_EQ(host->url("dir/data.bin").toString(), QString("http://127.0.0.1:%1/dir/data.bin").arg(port()));
}

TEST_F(FileHostTest, FaultsCutTheBodyOrIgnoreTheRange) {
    // The head still announces all 20 bytes while only 6 follow before the connection closes,
    // which is how a client sees an interrupted download.
    host->setFault("dir/data.bin", devserver::FileFault::cut(6));
    const Response cut = get(port(), "/dir/data.bin");
    EXPECT_TRUE(cut.head.contains("Content-Length: 20"));
    EXPECT_EQ(cut.body, "012345");

    // Setting a fault for the same path replaces the earlier one, so the body is no longer cut.
    // With this fault the range is ignored and the answer is 200 with everything, not 206.
    host->setFault("dir/data.bin", devserver::FileFault::wholeFileForRanges());
    const Response whole = get(port(), "/dir/data.bin", "Range: bytes=15-\r\n");
    EXPECT_TRUE(whole.head.startsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(whole.body, content);
}

TEST_F(FileHostTest, FaultsCanCorruptOnceOrAnswerNotFoundForAGivenNumberOfRequests) {
    host->setFault("dir/data.bin", devserver::FileFault::corruptOnce());
    const Response corrupted = get(port(), "/dir/data.bin");
    // The damage is confined to the first byte and the size stays right, so only a check of the
    // content can notice it.
    EXPECT_EQ(corrupted.body.size(), content.size());
    EXPECT_NE(corrupted.body, content);
    EXPECT_EQ(corrupted.body.mid(1), content.mid(1));
    EXPECT_EQ(get(port(), "/dir/data.bin").body, content);

    host->setFault("dir/data.bin", devserver::FileFault::missing());
    // Without once() a fault stays in force, so the second request gets the same answer; it ends
    // when the next setFault replaces it.
    EXPECT_TRUE(get(port(), "/dir/data.bin").head.startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(get(port(), "/dir/data.bin").head.startsWith("HTTP/1.1 404"));

    host->setFault("dir/data.bin", devserver::FileFault::cut(4).once());
    EXPECT_EQ(get(port(), "/dir/data.bin").body, "0123");
    EXPECT_EQ(get(port(), "/dir/data.bin").body, content);
}

TEST(FileHostTls, ServesOverHttpsWithItsIdentity) {
    const QString root = test_env::freshDir("tls-root");
    test_env::writeFile(root + "/a.txt", "over tls");
    // The variable must name a folder with cert.pem and key.pem. If it is unset, the paths point
    // at the file system root, and the check on the number of certificates stops the test there.
    const QString tls = qEnvironmentVariable("DEVSERVER_TLS_DIR");
    const auto certificates = QSslCertificate::fromPath(tls + "/cert.pem");
    ASSERT_EQ(certificates.size(), 1);
    QFile keyFile(tls + "/key.pem");
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    devserver::FileHost host(root);
    // The identity is set before start(), and the key must be an elliptic curve key in PEM form.
    host.useTls(certificates.first(), QSslKey(keyFile.readAll(), QSsl::Ec));
    ASSERT_TRUE(host.start());
    EXPECT_EQ(host.url("a.txt").scheme(), "https");

    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(certificates);
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted("127.0.0.1", host.port());
    ASSERT_TRUE(socket.waitForEncrypted(5000)) << socket.errorString().toStdString();
    const Response response = exchange(socket, "GET /a.txt HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(response.head.startsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(response.body, "over tls");
}

} // namespace
