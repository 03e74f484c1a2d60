/*
 * Exercises the pipes inside the test process, with a raw socket peer on one side and the library
 * calls on the other. The usual path is to fetch the reader of a pipe, connect a peer, shake
 * hands, and then send with exhale or sendFrame and check what comes out at the other end. Readers
 * and pipe state last as long as the process, so the tests that exchange messages each use a pipe
 * of their own. That a message was dropped is mostly shown by order: a valid one is sent after it
 * and must be the first to arrive.
 */
#include "tests/platform/uvk/pipe_peers.h"
#include "tests/platform/uvk/uvk_test_support.h"
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace pipe_peers;

// The byte count goes along with the pointer, so zeros inside a message do not cut it short.
void exhale(int32_t pipe, const QByteArray& bytes) {
    uvk_exhale(pipe, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int32_t>(bytes.size()));
}

class UvkPipes : public ::testing::Test {
protected:
    // This runs before each test, so initializeLibrary must bear being called many times in one
    // process.
    void SetUp() override { uvk_test::initializeLibrary(); }
};

TEST_F(UvkPipes, NamesAreLinkSafeUserOnlySocketsInAPrivateFolder) {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/zorvan-uvk";
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the folder would fail the
    // directory check.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QStringList names;
    for (int32_t pipe = 0; pipe < uvk_test::pipeCount; ++pipe) {
        const QString name = uvk_test::pipeName(pipe);
        EXPECT_EQ(QFileInfo(name).path(), folder);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9/._-]+$").match(name).hasMatch()) << name.toStdString();
        ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        names << name;
    }
    // The count stays the same only if no two pipes share a name.
    names.removeDuplicates();
    EXPECT_EQ(names.size(), uvk_test::pipeCount);
}

TEST_F(UvkPipes, MessagesTravelBothWaysWhileTheReaderIsBlocked) {
    Reader& reader = Reader::of(uvk_test::roundTrip);
    RawPeer peer(uvk_test::pipeName(uvk_test::roundTrip));
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(handshake(peer, reader));

    const QByteArray largest(UVK_MAX_MESSAGE_LENGTH, 'x');
    // The explicit 9 counts "with", the zero and "zero" (4 + 1 + 4); without it the QByteArray
    // would end at the zero.
    for (const QByteArray& message : {QByteArray("a"), QByteArray("with\0zero", 9), largest}) {
        peer.sendFrame(message);
        const auto delivered = reader.next();
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->bytes, message);
        EXPECT_TRUE(delivered->zeroTerminated);
    }
    // The reader is blocked in uvk_inhale while these go out.
    std::thread sender([&largest] {
        exhale(uvk_test::roundTrip, "answer");
        exhale(uvk_test::roundTrip, largest);
    });
    // Reading here while the other thread sends lets a message larger than the socket buffer get
    // through, since exhale may have to wait for the peer to make room.
    EXPECT_EQ(peer.readFrame(), QByteArray("answer"));
    EXPECT_EQ(peer.readFrame(), largest);
    sender.join();
}

TEST_F(UvkPipes, ExhaleRefusesLengthsOutsideTheFrameLimits) {
    Reader& reader = Reader::of(uvk_test::frameLimits);
    RawPeer peer(uvk_test::pipeName(uvk_test::frameLimits));
    ASSERT_TRUE(handshake(peer, reader));
    const QByteArray tooLong(UVK_MAX_MESSAGE_LENGTH + 1, 'x');
    uvk_exhale(uvk_test::frameLimits, reinterpret_cast<const uint8_t*>(tooLong.constData()),
               static_cast<int32_t>(tooLong.size()));
    uvk_exhale(uvk_test::frameLimits, reinterpret_cast<const uint8_t*>("x"), 0);
    uvk_exhale(uvk_test::frameLimits, nullptr, 4);
    // A frame sent by one of the three refused calls (one byte too long, zero length, null data)
    // would arrive before this one and fail the check below.
    exhale(uvk_test::frameLimits, "next");
    EXPECT_EQ(peer.readFrame(), QByteArray("next"));
}

TEST_F(UvkPipes, InvalidLengthFromAPeerDropsThatPeer) {
    Reader& reader = Reader::of(uvk_test::invalidLength);
    for (const uint32_t length : {0u, UVK_MAX_MESSAGE_LENGTH + 1}) {
        RawPeer peer(uvk_test::pipeName(uvk_test::invalidLength));
        ASSERT_TRUE(handshake(peer, reader));
        // Only the header is sent, so for the length above the limit the host has to drop the peer
        // without waiting for a body. The next pass, and the peer after the loop, show that the
        // pipe still takes connections.
        peer.sendLength(length);
        EXPECT_TRUE(peer.sawEnd()) << length;
    }
    RawPeer next(uvk_test::pipeName(uvk_test::invalidLength));
    EXPECT_TRUE(handshake(next, reader));
}

TEST_F(UvkPipes, TheNewestPeerReplacesTheOld) {
    Reader& reader = Reader::of(uvk_test::replacedPeer);
    RawPeer old(uvk_test::pipeName(uvk_test::replacedPeer));
    ASSERT_TRUE(handshake(old, reader));
    RawPeer newer(uvk_test::pipeName(uvk_test::replacedPeer));
    // Once this handshake is through, the host has accepted the newer peer, so the old one should
    // see its end and the answer should go to the newer.
    ASSERT_TRUE(handshake(newer, reader));
    EXPECT_TRUE(old.sawEnd());
    exhale(uvk_test::replacedPeer, "to the newest");
    EXPECT_EQ(newer.readFrame(), QByteArray("to the newest"));
}

TEST_F(UvkPipes, AMessageForOnePeerConnectionNeverReachesTheNext) {
    const int32_t pipe = uvk_test::peerSerials;
    const auto exhaleTo = [pipe](int64_t peer, const QByteArray& bytes) {
        uvk_exhale_to(pipe, peer, reinterpret_cast<const uint8_t*>(bytes.constData()),
                      static_cast<int32_t>(bytes.size()));
    };
    Reader& reader = Reader::of(pipe);
    // Taken before any connection of this test, so the checks compare steps of one rather than
    // fixed serials. Later serials are read only after a handshake, because connect can return
    // before the host has accepted.
    const int64_t before = uvk_peer_serial(pipe);
    auto old = std::make_unique<RawPeer>(uvk_test::pipeName(pipe));
    ASSERT_TRUE(handshake(*old, reader));
    const int64_t oldSerial = uvk_peer_serial(pipe);
    EXPECT_EQ(oldSerial, before + 1);
    exhaleTo(oldSerial, "to the old peer");
    EXPECT_EQ(old->readFrame(), QByteArray("to the old peer"));
    // The old peer is gone before the newer one connects, so the late answer below could only end
    // up at the wrong peer.
    old.reset();

    RawPeer newer(uvk_test::pipeName(pipe));
    ASSERT_TRUE(handshake(newer, reader));
    const int64_t newSerial = uvk_peer_serial(pipe);
    EXPECT_EQ(newSerial, oldSerial + 1);
    // The outdated serial and 0 match no current peer, so both messages must vanish and the third
    // must be the first frame read.
    exhaleTo(oldSerial, "late answer for the old peer");
    exhaleTo(0, "for no peer");
    exhaleTo(newSerial, "for the new peer");
    EXPECT_EQ(newer.readFrame(), QByteArray("for the new peer"));
    // Valid pipes run from 0 to pipeCount - 1, so this asks for the first one past the end.
    EXPECT_EQ(uvk_peer_serial(uvk_test::pipeCount), 0);
}

TEST_F(UvkPipes, APeerThatDoesNotReadIsDisconnected) {
    Reader& reader = Reader::of(uvk_test::nonReadingPeer);
    RawPeer peer(uvk_test::pipeName(uvk_test::nonReadingPeer));
    ASSERT_TRUE(handshake(peer, reader));
    // Sixteen chunks of 1 MiB make 16 MiB that the peer leaves unread, enough to fill the socket
    // buffers and make a send wait.
    const QByteArray chunk(1024 * 1024, 'y');
    for (int i = 0; i < 16; ++i) {
        exhale(uvk_test::nonReadingPeer, chunk); // gives up after the send timeout, then drops the rest
    }
    EXPECT_TRUE(peer.sawEnd());
    // The reader noticed the loss (accept, the handshake and the loss are its returns).
    EXPECT_TRUE(reader.waitForReturns(3));
    RawPeer next(uvk_test::pipeName(uvk_test::nonReadingPeer));
    ASSERT_TRUE(handshake(next, reader));
    // This must be the first frame the new peer reads, which shows that no rest of the dropped
    // chunks was kept for it.
    exhale(uvk_test::nonReadingPeer, "fresh");
    EXPECT_EQ(next.readFrame(), QByteArray("fresh"));
}

TEST_F(UvkPipes, WithoutAPeerMessagesAreDropped) {
    exhale(uvk_test::withoutPeer, "nobody listens");
    Reader& reader = Reader::of(uvk_test::withoutPeer);
    RawPeer peer(uvk_test::pipeName(uvk_test::withoutPeer));
    ASSERT_TRUE(handshake(peer, reader));
    // Had the earlier message been queued for the first peer to come, it would be read here
    // instead of "now".
    exhale(uvk_test::withoutPeer, "now");
    EXPECT_EQ(peer.readFrame(), QByteArray("now"));
}

TEST_F(UvkPipes, PushOnTheLauncherChannelUsesPipeOne) {
    Reader& reader = Reader::of(uvk_test::launcherChannel);
    RawPeer peer(uvk_test::pipeName(uvk_test::launcherChannel));
    ASSERT_TRUE(handshake(peer, reader));
    const QByteArray unknown = "unknown channel";
    // A channel name the library does not know must send nothing to this peer; otherwise this text
    // would arrive before "pushed".
    uvk_push("elsewhere", reinterpret_cast<const uint8_t*>(unknown.constData()),
             static_cast<int32_t>(unknown.size()));
    const QByteArray pushed = "pushed";
    uvk_push("drom_to_launcher", reinterpret_cast<const uint8_t*>(pushed.constData()),
             static_cast<int32_t>(pushed.size()));
    EXPECT_EQ(peer.readFrame(), pushed);
}

// The pipe stays stopped for the life of the process, so every run of the test has a process.
TEST_F(UvkPipes, StopEndsABlockedReaderForGood) {
    test_env::inOwnProcess([] {
        Reader& reader = Reader::of(uvk_test::stopped);
        RawPeer peer(uvk_test::pipeName(uvk_test::stopped));
        ASSERT_TRUE(handshake(peer, reader));
        uvk_stop_inhale(uvk_test::stopped);
        EXPECT_EQ(reader.finalResult(), UVK_INHALE_STOPPED);
        // finalResult has joined the reader thread by now, so this is a fresh call on the main
        // thread; it must return at once rather than block.
        EXPECT_EQ(uvk_inhale(uvk_test::stopped, nullptr), UVK_INHALE_STOPPED);
    });
}

TEST_F(UvkPipes, UnknownPipesAreUnavailable) {
    // These are a negative number, the first index past the last pipe and one far beyond. Stop and
    // exhale return nothing to check, so for them it is enough that the process survives.
    for (const int32_t pipe : {-1, static_cast<int32_t>(uvk_test::pipeCount), 1000}) {
        EXPECT_EQ(uvk_inhale(pipe, nullptr), UVK_INHALE_UNAVAILABLE);
        uvk_stop_inhale(pipe);
        exhale(pipe, "ignored");
    }
}

// Exit codes of the other user's attempt.
enum OtherUserOutcome { refused = 0, answered = 1, couldNotConnect = 2, couldNotSwitchUser = 3 };

// Connects from a forked child, so that the test process keeps its own user, and returns the
// child's exit code, or -1 if it did not exit normally. The child leaves with _exit so that it
// does not run the exit handlers copied from the parent.
int connectAsNobody(const QByteArray& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: after setuid the process is no longer root and may not
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(couldNotSwitchUser);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(couldNotConnect);
        }
        // A well-formed frame: length 5, lowest byte first, then the five bytes "evil!".
        const char frame[] = {5, 0, 0, 0, 'e', 'v', 'i', 'l', '!'};
        [[maybe_unused]] const ssize_t sent = ::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        pollfd readable{fd, POLLIN, 0};
        char byte = 0;
        // Only an end or error within five seconds counts as refused; a timeout or a received byte
        // gives answered.
        const bool closed = ::poll(&readable, 1, 5000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
        ::_exit(closed ? refused : answered);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UvkPipes, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const QString name = uvk_test::pipeName(uvk_test::otherUser);
    const QByteArray folder = QFile::encodeName(QFileInfo(name).path());
    const QByteArray socketPath = QFile::encodeName(name);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray home = QFile::encodeName(test_env::home());
    // Open the way through the private folders so that only the peer check stands in the way.
    for (const QByteArray& passage : {home, runtime, folder}) {
        // 0711 lets other users pass through a folder without listing it.
        ASSERT_EQ(::chmod(passage.constData(), 0711), 0);
    }
    // Connecting to a Unix socket needs write permission on its file.
    ASSERT_EQ(::chmod(socketPath.constData(), 0666), 0);
    Reader& reader = Reader::of(uvk_test::otherUser);
    const int outcome = connectAsNobody(socketPath);
    ::chmod(socketPath.constData(), 0600);
    for (const QByteArray& passage : {home, runtime, folder}) {
        ::chmod(passage.constData(), 0700);
    }
    // If the file modes had stopped the child, the outcome would be couldNotConnect, so this
    // passes only when the connection was made and then closed by the host.
    EXPECT_EQ(outcome, refused);

    RawPeer own(name);
    ASSERT_TRUE(own.connected());
    EXPECT_TRUE(handshake(own, reader)); // the first message the reader got is its own peer's
}

} // namespace
