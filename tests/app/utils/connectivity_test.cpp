/*
 * Runs connectivity checks against loopback servers that reply, stay silent, trickle or refuse,
 * and compares the answers the callback receives. answersOf starts one check and spins a local
 * event loop, which also drives the servers living on the test's thread, then returns what
 * arrived. Comparing the whole vector catches a missing or repeated answer as well as a wrong one.
 * Tests that rely on process-wide state, the log and the configured health address, run inside
 * test_env::inOwnProcess.
 */
#include "app/utils/configuration.h"
#include "app/utils/connectivity.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "devserver/files/file_host.h"
#include "tests/support/test_env.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A loopback host that answers each request with the given raw reply, or never answers.
class HealthHost {
public:
    explicit HealthHost(std::optional<QByteArray> reply) {
        server.listen(QHostAddress::LocalHost);
        // One newConnection signal can stand for several waiting sockets, so the loop takes them
        // until none is left. The reply is captured by value because the constructor's parameter
        // is gone by the time a client connects.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, reply] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reply] {
                    // Each readyRead adds one entry and sends the whole reply; the handler does
                    // not look for the end of the request header.
                    requests.push_back(socket->readAll());
                    if (reply) {
                        socket->write(*reply);
                        socket->flush();
                    }
                });
            }
        });
    }

    QUrl url(const QString& path = "/health") const {
        // listen() was given no port, so the system picked a free one and serverPort() is the only
        // way to learn it.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }

    QTcpServer server;
    std::vector<QByteArray> requests;
};

// Runs the test and collects every answer until a little after the first one.
std::vector<bool> answersOf(const QUrl& url, std::chrono::milliseconds limit) {
    QObject context;
    std::vector<bool> answers;
    QEventLoop loop;
    connectivity::testUrl(url, limit, &context, [&](bool reachable) {
        answers.push_back(reachable);
        // The loop runs on for 200 ms so that a second answer would still land in the vector.
        // Quitting through a timer also works when the answer comes inside testUrl, before exec()
        // has started; a direct quit would be lost there.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
    });
    // A check that never answers ends here with an empty vector, which fails the comparison
    // instead of hanging the test.
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    return answers;
}

struct ReplyCase {
    const char* name;
    // With nullopt the host reads the request and sends nothing back.
    std::optional<QByteArray> reply;
    bool reachable;
};

class ConnectivityReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ConnectivityReplyTest, AnyHttpAnswerCountsAsReachableExactlyOnce) {
    HealthHost host(GetParam().reply);
    EXPECT_EQ(answersOf(host.url(), 500ms), std::vector<bool>{GetParam().reachable});
    // The silent and garbage hosts must have been asked too, so their false comes after a real
    // request. The assertion also guards front(), which is undefined on an empty vector.
    ASSERT_FALSE(host.requests.empty());
    EXPECT_TRUE(host.requests.front().startsWith("GET /health HTTP/1.1\r\n"));
}

// The redirect case shows that the 302 itself counts, whatever its Location leads to. In
// endless_body the header announces 100000000 bytes and only the seven of "partial" follow, so
// true within the 500 ms limit means the body is not waited for.
INSTANTIATE_TEST_SUITE_P(
    Replies, ConnectivityReplyTest,
    ::testing::Values(
        ReplyCase{"ok", QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), true},
        ReplyCase{"server_error", QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"), true},
        ReplyCase{"redirect",
                  QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/x\r\n"
                             "Content-Length: 0\r\n\r\n"),
                  true},
        ReplyCase{"endless_body", QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\npartial"),
                  true},
        ReplyCase{"silent", std::nullopt, false},
        ReplyCase{"garbage", QByteArray("not http at all\r\n\r\n"), false}),
    [](const auto& param) { return std::string(param.param.name); });

// The time limit covers the whole request: a host that keeps sending a byte now and then but
// never finishes its header has not answered.
TEST(ConnectivityTest, AHostThatTricklesItsHeaderPastTheLimitIsUnreachable) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // The blank line that ends a header never comes. At one byte every 50 ms about eight
            // arrive within the 400 ms limit, so a timeout restarted by each byte would not fire.
            socket->write("HTTP/1.1 200 OK\r\nX-Padding: ");
            // The socket owns the timer, so the trickle stops when the socket is destroyed.
            auto* trickle = new QTimer(socket);
            QObject::connect(trickle, &QTimer::timeout, socket, [socket] { socket->write("a"); });
            trickle->start(50);
        }
    });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/health").arg(server.serverPort()));
    EXPECT_EQ(answersOf(url, 400ms), std::vector<bool>{false});
}

TEST(ConnectivityTest, RefusedConnectionIsUnreachable) {
    // Listening and closing again yields a port number that was free a moment ago, so nothing
    // should accept the connection.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(answersOf(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port)), 2s),
              std::vector<bool>{false});
}

// An address that is turned down still gets its one answer; a callback left uncalled would give an
// empty vector and fail.
TEST(ConnectivityTest, NonHttpAddressIsUnreachableWithoutARequest) {
    EXPECT_EQ(answersOf(QUrl("file:///etc/passwd"), 2s), std::vector<bool>{false});
}

TEST(ConnectivityTest, NoAnswerAfterTheContextIsGone) {
    HealthHost host(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    bool called = false;
    {
        // The context dies before the loop below runs, while the request is still under way. The
        // 300 ms then leave time for the reply but stay under the 2 s limit, so it is the reply,
        // not the timeout, that must not reach the callback.
        QObject context;
        connectivity::testUrl(host.url(), 2s, &context, [&](bool) { called = true; });
    }
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(called);
}

// Each check ends its request once: the toolkit has nothing to complain about in the log.
TEST(ConnectivityTest, ChecksLeaveNoToolkitWarningInTheLog) {
    test_env::inOwnProcess([] {
        ASSERT_TRUE(path::initialize());
        logger::logToolkitMessages();
        const ReplyCase cases[] = {
            {"ok", QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), true},
            {"endless_body", QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nxy"), true},
            {"silent", std::nullopt, false},
            {"garbage", QByteArray("not http at all\r\n\r\n"), false},
        };
        for (const ReplyCase& c : cases) {
            HealthHost host(c.reply);
            EXPECT_EQ(answersOf(host.url(), 500ms), std::vector<bool>{c.reachable}) << c.name;
        }
        // A host on its own thread, answering as fast as it can: an error status with a body.
        devserver::FileHost files(test_env::freshDir("no-health"));
        ASSERT_TRUE(files.start());
        for (int check = 0; check < 3; ++check) {
            EXPECT_EQ(answersOf(files.url("health"), 2s), std::vector<bool>{true});
        }
        logger::log("checks done");
        logger::flush();
        const QByteArray log = test_env::readFile(path::applicationSupportDirectory() + "/log.txt");
        // The marker proves that the log was really written and read; an empty log would pass the
        // next check for nothing.
        EXPECT_TRUE(log.contains("checks done"));
        EXPECT_FALSE(log.contains("QNetworkReply")) << log.toStdString();
    });
}

// The address is built at the first check and kept for the life of the process, so every run of
// the test has a process.
TEST(ConnectivityTest, GatewayHealthAddressComesFromTheConfiguration) {
    test_env::inOwnProcess([] {
        // A 204 has no body by definition, so the reply is complete without a Content-Length.
        HealthHost host(QByteArray("HTTP/1.1 204 No Content\r\n\r\n"));
        // The configured host carries the test server's port, so the built address reaches it.
        Configuration::load("production", "eu", "127.0.0.1:" + QString::number(host.server.serverPort()), 443,
                            "chat.invalid", 443);
        QObject context;
        std::optional<bool> answer;
        QEventLoop loop;
        connectivity::testConnectivity(&context, [&](bool reachable) {
            answer = reachable;
            loop.quit();
        });
        QTimer::singleShot(10s, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(*answer);
        ASSERT_EQ(host.requests.size(), 1u);
        EXPECT_TRUE(host.requests.front().startsWith("GET /health HTTP/1.1\r\n"));
    });
}

} // namespace
