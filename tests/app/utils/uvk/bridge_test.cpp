/*
 * Drives the bridge over its two pipes, one for the game player and one for the creation tool, and
 * checks the bytes that come back, the log, standard output, analytics hits and notifiers. Peer
 * runs a scripted process and records what it receives, while RawPeer sends and reads single
 * frames, malformed ones included. Calls are served by the main thread's event loop, so a test
 * must keep that loop turning while it waits for an answer. Bridge, log and collector are shared
 * by the tests of a process, so checks start from an offset or count taken beforehand.
 */
#include "app/global/store/global_store.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/uvk/bridge_methods.h"
#include "app/utils/uvk/notifiers.h"
#include "app/utils/uvk/uvk.h"
#include "app/uvk_zorvan/bindings.h"
#include "devserver/analytics/analytics_collector.h"
#include "platform/common/file_descriptor.h"
#include "tests/app/utils/uvk/bridge_fixture.h"
#include "tests/app/uvk_zorvan/uvkpeer_process.h"
#include "tests/platform/uvk/pipe_peers.h"

#include <QCoroSignal>
#include <QTemporaryFile>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;
using uvk::BridgeMethod;
using uvkpeer_test::Peer;

QCoro::Task<Json> laterNull(const Json&, int64_t) { co_return Json(); }
// Same body as laterNull; the difference lies in the table entry. A null from an atOnce method
// sends no answer, a null from a later method is answered with null.
QCoro::Task<Json> atOnceNull(const Json&, int64_t) { co_return Json(); }
QCoro::Task<Json> throwsLater(const Json&, int64_t) {
    // Thrown inside a coroutine, so the error is kept in the task; the co_return below is never
    // reached but makes this a coroutine.
    throw std::runtime_error("store entry missing");
    co_return Json();
}
QCoro::Task<Json> answersAfterAWait(const Json&, int64_t) {
    // Kept in the coroutine frame across the wait, so the answer comes about 20 ms after the call,
    // behind calls made later.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    co_await qCoro(&timer, &QTimer::timeout);
    co_return "waited";
}

// The served methods and a few with the shapes the table allows.
uvk::BridgeMethods testMethods() {
    uvk::BridgeMethods methods = uvk::bridgeMethods(DeploymentSettings(), "integration");
    methods.push_back({"test_later_null", BridgeMethod::Answer::later, laterNull, Json()});
    methods.push_back({"test_at_once_null", BridgeMethod::Answer::atOnce, atOnceNull, Json()});
    // The last field is what the caller gets when the method fails: test_throws is answered with
    // 0.
    methods.push_back({"test_throws", BridgeMethod::Answer::later, throwsLater, 0});
    methods.push_back({"test_waits", BridgeMethod::Answer::later, answersAfterAWait, Json()});
    return methods;
}

// Builds one script line for the peer process: the word packet, the id, kind 1 and the JSON of a
// call, whose type is 1. The closing newline ends the script line and is not part of the JSON.
QByteArray call(int32_t id, const QByteArray& name, const QByteArray& arguments) {
    return "packet " + QByteArray::number(id) + " 1 {\"type\":1,\"content\":{\"name\":\"" + name +
           "\",\"arguments\":" + arguments + "}}\n";
}

QByteArray littleEndian(int32_t value) {
    // Made unsigned first, so that a negative id shifts as plain bits: -7 becomes the bytes F9 FF
    // FF FF.
    const auto bits = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8),
                           static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
    // The length is given because the bytes may be zero: 1 is 01 00 00 00.
    return QByteArray(bytes, 4);
}

// A frame is an eight-byte header, id then kind, followed by the payload. The closing 0 byte is
// left to the caller, so that a test can omit it.
QByteArray packet(int32_t id, int32_t kind, const QByteArray& payload) {
    return littleEndian(id) + littleEndian(kind) + payload;
}

AnalyticsCollector& collector() {
    // Never deleted, so its base URL stays valid for all tests of the process.
    static AnalyticsCollector* made = new AnalyticsCollector();
    return *made;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bridge is started by the first test alone; later calls find it running.
        bridge_test::startBridge(testMethods());
        DeploymentSettings settings;
        settings.analyticsCollector = collector().baseUrl();
        GAEvent::initialize(std::nullopt, settings, QStringLiteral("en_US"));
        auto user = std::make_shared<User>();
        user->set_id("user-1");
        app::globalStore().currentUser.set(user);
        // Taken last, so that lines written by this set-up are left out too.
        logStart_ = bridge_test::logEnd();
    }

    // What the log took in since this test began: the bridge and its log live for the process,
    // and a line an earlier test left must not stand for one of this test's.
    QString logSinceStart() const { return bridge_test::logFrom(logStart_); }

private:
    qint64 logStart_ = 0;
};

TEST_F(BridgeTest, EachCallIsAnsweredAsItsMethodSays) {
    // Ten calls are sent but "wait 7" asks for seven packets, because 13, 14 and 19 get no answer:
    // an unknown method, a null given at once, and an analytics event.
    Peer peer("player", bridge_test::pipePath(uvk::kLauncherPipe),
              call(11, "uvk_current_user_id", "[]") + call(12, "uvk_team_up_share_link", R"(["s-1"])") +
                  call(13, "no_such_method", "[]") + call(14, "test_at_once_null", "[]") +
                  call(15, "test_later_null", "[]") + call(16, "test_throws", "[]") +
                  call(17, "test_waits", "[]") + call(18, "uvk_team_up_share_link", "[7]") +
                  call(19, "uvk_analytics_universal", R"(["e",["a"],["b"]])") +
                  call(20, "uvk_current_user_id", "[]") + "wait 7\n");
    ASSERT_EQ(peer.exitCode(), 0);

    std::vector<std::string> answers;
    for (const Json& line : peer.recorded()) {
        EXPECT_EQ(line["kind"], 1);
        answers.push_back(std::to_string(line["id"].get<int>()) + " " + line["payload"].dump());
    }
    // Answers leave when their values are ready, so they are compared in the order of the calls.
    std::sort(answers.begin(), answers.end());
    // The sort on texts matches the order of ids because all of them have two digits. Call 18
    // passes a number where call 12 passes a text and is answered with null.
    const std::vector<std::string> expected = {
        R"(11 {"type":0,"content":"user-1"})",
        R"(12 {"type":0,"content":"https://www-int.zorvan.com/app/spaces/s-1"})",
        R"(15 {"type":0,"content":null})",
        R"(16 {"type":0,"content":0})",
        R"(17 {"type":0,"content":"waited"})",
        R"(18 {"type":0,"content":null})",
        R"(20 {"type":0,"content":"user-1"})",
    };
    EXPECT_EQ(answers, expected);
}

// A peer sends the flood and leaves with all of it waiting for the launcher's event loop; the
// next peer asks for the user id once. What the next peer received.
std::vector<Json> receivedByThePeerAfterOneThatLeft(const QByteArray& flood) {
    const QString path = bridge_test::pipePath(uvk::kLauncherPipe);
    // The serial grows as peers are taken, so two more than this means that both the flooding peer
    // and the next one are in.
    const int64_t before = bindings::peerSerial(uvk::kLauncherPipe);
    Peer flooding("player", path, flood);
    EXPECT_EQ(flooding.exitCodeUnserved(), 0);
    // Id 77 lies outside the flood's ids, so an answer that went to the wrong peer would stand
    // out.
    Peer next("player", path, call(77, "uvk_current_user_id", "[]") + "wait 1\n");
    // Waited for without the event loop, which would serve the flood before the next peer is in.
    const auto deadline = std::chrono::steady_clock::now() + await_task::scaled(std::chrono::seconds(20));
    while (bindings::peerSerial(uvk::kLauncherPipe) < before + 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop above also ends at its deadline, so the condition is checked once more.
    EXPECT_GE(bindings::peerSerial(uvk::kLauncherPipe), before + 2);
    EXPECT_EQ(next.exitCode(), 0);
    return next.recorded();
}

TEST_F(BridgeTest, AnswersForAPeerThatLeftNeverReachTheNextPeer) {
    QByteArray flood;
    // 200 calls with the ids 5000 to 5199, all left waiting when their sender goes.
    for (int32_t id = 5000; id < 5200; ++id) {
        flood += call(id, "uvk_current_user_id", "[]");
    }
    const std::vector<Json> recorded = receivedByThePeerAfterOneThatLeft(flood);
    // Exactly one packet: a single stray answer from the flood would make it two.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0],
              (Json{{"id", 77}, {"kind", 1}, {"payload", {{"type", 0}, {"content", "user-1"}}}}));
}

// The lists a method sends before its answer (or instead of one) go where its answer goes.
TEST_F(BridgeTest, ListsForAPeerThatLeftNeverReachTheNextPeer) {
    QByteArray flood;
    // Each round uses four ids, one per method, so 50 rounds make 200 calls with the ids 6000 to
    // 6199.
    for (int32_t id = 6000; id < 6200; id += 4) {
        flood += call(id, "uvk_relation_get_friends", "[]") + call(id + 1, "uvk_relation_get_blocked", "[]") +
                 call(id + 2, "uvk_relation_get_friend_request", "[]") +
                 call(id + 3, "uvk_text_chat_get_history_record", R"(["c-1","",5])");
    }
    const std::vector<Json> recorded = receivedByThePeerAfterOneThatLeft(flood);
    ASSERT_EQ(recorded.size(), 1u) << Json(recorded).dump();
    EXPECT_EQ(recorded[0],
              (Json{{"id", 77}, {"kind", 1}, {"payload", {{"type", 0}, {"content", "user-1"}}}}));
}

TEST_F(BridgeTest, AnAnswerIsExactlyTheBytesOfItsPacket) {
    pipe_peers::RawPeer player(bridge_test::pipePath(uvk::kLauncherPipe));
    ASSERT_TRUE(player.connected());
    // The call has no arguments field and a negative id; the answer must carry the same id back.
    player.sendFrame(
        packet(-7, 1, R"({"type":1,"content":{"name":"test_later_null"}})" + QByteArray(1, '\0')));
    std::optional<QByteArray> answer;
    // readFrame blocks, so it runs on its own thread while the main thread turns the event loop
    // that produces the answer.
    std::thread reader([&] { answer = player.readFrame(std::chrono::seconds(20)); });
    EXPECT_TRUE(test_wait::until([&] { return answer.has_value(); }));
    reader.join();
    EXPECT_EQ(answer, packet(-7, 1, R"({"type":0,"content":null})" + QByteArray(1, '\0')));
}

TEST_F(BridgeTest, MalformedFramesAreDroppedWithALogLineAndTheBridgeGoesOn) {
    pipe_peers::RawPeer player(bridge_test::pipePath(uvk::kLauncherPipe));
    ASSERT_TRUE(player.connected());
    const QByteArray name = R"({"type":1,"content":{"name":"uvk_current_user_id"}})";
    // Five bad frames go first and a good one last. Frames of one pipe are read in order, so the
    // answer to call 5 shows that the bad ones have been dealt with and their log lines can be
    // checked.
    player.sendFrame("\x01\x02\x03");                                                 // shorter than a header
    player.sendFrame(packet(1, 1, name));                                             // no closing 0 byte
    player.sendFrame(packet(2, 2, name + '\0'));                                      // kind 2
    player.sendFrame(packet(3, 1, "{\"type\":1,\"content\":" + QByteArray(1, '\0'))); // not JSON
    player.sendFrame(packet(4, 1, R"({"type":0,"content":1})" + QByteArray(1, '\0'))); // an answer
    player.sendFrame(packet(5, 1, name + '\0'));
    // The first frame to arrive must be the answer to call 5; an answer to any frame before it
    // would be read instead and fail the comparison.
    std::optional<QByteArray> answer;
    std::thread reader([&] { answer = player.readFrame(std::chrono::seconds(20)); });
    EXPECT_TRUE(test_wait::until([&] { return answer.has_value(); }));
    reader.join();
    EXPECT_EQ(answer, packet(5, 1, R"({"type":0,"content":"user-1"})" + QByteArray(1, '\0')))
        << "only the well-formed call is answered";
    const QString log = logSinceStart();
    for (const char* reason : {"shorter than a packet header", "payload without its closing 0 byte",
                               "not of kind 1", "payload is not a JSON object", "not a call"}) {
        EXPECT_TRUE(log.contains(QString("dropped a message from the game player: ") + reason)) << reason;
    }
}

// A call that fails with the game player's own words in its error, here a channel id that
// cannot name a file, logs them escaped on the failure's line.
TEST_F(BridgeTest, AFailedCallsErrorKeepsTheGamePlayersLineBreakOnItsLogLine) {
    Peer peer("player", bridge_test::pipePath(uvk::kLauncherPipe),
              call(41, "uvk_text_chat_get_history_record",
                   R"(["c-1\n2024-01-04 09:05:03 [SEVE] forged\u009b[2J","",5])") +
                  "wait 2\n");
    ASSERT_EQ(peer.exitCode(), 0);
    const QString log = logSinceStart();
    EXPECT_TRUE(
        log.contains("[ERRO] bridge method uvk_text_chat_get_history_record failed: The channel id cannot be "
                     "used in a file name: \"c-1\\n2024-01-04 09:05:03 [SEVE] forged\\x9b[2J\"\n"))
        << log.toStdString();
    // The same text right after a real line break would read as a log entry of its own.
    EXPECT_FALSE(log.contains("\n2024-01-04 09:05:03 [SEVE] forged"));
    EXPECT_FALSE(log.contains(QChar(0x9b)));
}

TEST_F(BridgeTest, OnlyTheCallsIdAndNameAreWrittenToStandardOutput) {
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // Text already buffered must go to the real output before the descriptor is switched.
    std::fflush(stdout);
    // Keeps the real output open while descriptor 1 points at the file.
    const FileDescriptor saved(::dup(STDOUT_FILENO));
    ::dup2(captured.handle(), STDOUT_FILENO);
    Peer peer("player", bridge_test::pipePath(uvk::kLauncherPipe),
              call(31, "uvk_team_up_share_link", R"(["secret-words"])") + "wait 1\n");
    const int exitCode = peer.exitCode();
    // Flushed before switching back, or buffered text would miss the file.
    std::fflush(stdout);
    ::dup2(saved.get(), STDOUT_FILENO);
    // Checked after the output is restored, because a failing ASSERT leaves the test at once.
    ASSERT_EQ(exitCode, 0);
    const QByteArray printed = test_env::readFile(captured.fileName());
    EXPECT_TRUE(printed.contains("id=31, name=uvk_team_up_share_link\n")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("secret-words"));
    EXPECT_FALSE(logSinceStart().contains("secret-words"));
}

TEST_F(BridgeTest, TheGamePlayersAnalyticsEventCarriesTextsOnly) {
    // Earlier tests of this process may have left hits in the shared collector, so a new one is
    // recognised by the count.
    const qsizetype before = collector().hits().size();
    // Keys and values pair up by place: level_int with "7" becomes level=7, field with 8 becomes
    // "8", the number 3 serves as the key "3", and obj is dropped because its value is an object.
    Peer peer(
        "player", bridge_test::pipePath(uvk::kLauncherPipe),
        call(41, "uvk_analytics_universal", R"(["level_up",["level_int","field",3,"obj"],["7",8,"x",{}]])") +
            call(42, "uvk_current_user_id", "[]") + "wait 1\n");
    ASSERT_EQ(peer.exitCode(), 0);
    // The hit travels apart from the pipe, so the peer may have left before it arrives.
    ASSERT_TRUE(test_wait::until([&] { return collector().hits().size() > before; }));
    const AnalyticsCollector::Hit& hit = collector().hits().back();
    EXPECT_EQ(hit.parameter("en"), "level_up");
    EXPECT_EQ(hit.parameter("ep.level"), "7");
    EXPECT_EQ(hit.parameter("ep.field"), "8") << "a later key replaces \"field\"";
    EXPECT_EQ(hit.parameter("ep.3"), "x");
    EXPECT_FALSE(hit.hasParameter("ep.obj"));
    ASSERT_EQ(peer.recorded().size(), 1u) << "the analytics call is not answered";
    EXPECT_EQ(peer.recorded()[0]["id"], 42);
}

TEST_F(BridgeTest, ACrashLogIsReadLossilyAndAlwaysDeleted) {
    // No file and an empty file differ: the first gives no value, the second an empty text. The
    // byte FF is not valid UTF-8 and becomes U+FFFD instead of failing the read.
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        std::optional<QString> text;
    } cases[] = {
        {"no crash log", std::nullopt, std::nullopt},
        {"an empty crash log still counts", QByteArray(), QString()},
        {"bytes that are not UTF-8", QByteArray("signal 11\n\xff"), QString("signal 11\n") + QChar(0xFFFD)},
    };
    for (const auto& c : cases) {
        // Removes what an earlier case or run may have left, so that the first case really has no
        // file.
        QFile::remove(uvk::crashLogPath());
        if (c.file) {
            test_env::writeFile(uvk::crashLogPath(), *c.file);
        }
        EXPECT_EQ(uvk::processCrashLog(), c.text) << c.name;
        EXPECT_FALSE(QFile::exists(uvk::crashLogPath())) << c.name;
    }
}

TEST(AnalyticsAttributes, KeysLoseTheirIntSuffixAndKeepTheirPlace) {
    // The list starts with field=launcher, and a given field replaces that value in its first
    // place. A repeated key keeps its place and takes the last value: a, field, a with 1, 2, 3
    // gives field=2, a=3. The suffix is cut even if nothing remains, so "_int" becomes an empty
    // key. A null value drops its pair, and more keys than values gives no list at all.
    const struct {
        Json keys;
        Json values;
        std::optional<QList<QPair<QString, QString>>> attributes;
    } cases[] = {
        {Json::array({"level_int", "_int", "ab"}), Json::array({"3", "4", "5"}),
         QList<QPair<QString, QString>>{{"field", "launcher"}, {"level", "3"}, {"", "4"}, {"ab", "5"}}},
        {Json::array({"a", "field", "a"}), Json::array({"1", "2", "3"}),
         QList<QPair<QString, QString>>{{"field", "2"}, {"a", "3"}}},
        {Json::array({"a", "b"}), Json::array({1.5, nullptr}),
         QList<QPair<QString, QString>>{{"field", "launcher"}, {"a", "1.5"}}},
        {Json::array({"a"}), Json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uvk::analyticsAttributes(c.keys, c.values), c.attributes) << c.keys.dump();
    }
}

TEST_F(BridgeTest, SavesFromTheCreationToolReachTheSpaceScreens) {
    int flips = 0;
    QStringList ids;
    // Ends both connections when the test returns; the notifiers live on, and the lambdas refer to
    // locals of this test.
    QObject context;
    QObject::connect(&uvk::saveNotifier(), &BoolNotifier::changed, &context, [&] { ++flips; });
    QObject::connect(&space_view::gameIdNotifier(), &TextNotifier::changed, &context,
                     [&](const QString& id) { ids.append(id); });

    {
        // The inner scope closes this peer before the scripted one connects to the same pipe.
        pipe_peers::RawPeer studio(bridge_test::pipePath(uvk::kStudioPipe));
        ASSERT_TRUE(studio.connected());
        // Sent without the closing 0 byte, so it must be dropped although its JSON is a valid
        // Save.
        studio.sendFrame(R"({"name":"Save","gameId":"unterminated"})");
    }
    Peer peer("studio", bridge_test::pipePath(uvk::kStudioPipe),
              "text {\"name\":\"Save\",\"gameId\":\"g-1\"}\n"
              "text not json\n"
              "text {\"name\":3}\n"
              "text {\"name\":\"Save\",\"gameId\":7}\n"
              "text {\"name\":\"Other\",\"gameId\":\"g-2\"}\n"
              "text {\"name\":\"Save\",\"gameId\":\"g-1\"}\n"
              "text {\"name\":\"Save\",\"gameId\":\"\"}\n");
    ASSERT_EQ(peer.exitCode(), 0);
    // Three Saves carry a text as gameId: g-1 twice and the empty one. The text that is not JSON,
    // the numeric name, the numeric gameId and the other name cause no flip.
    ASSERT_TRUE(test_wait::until([&] { return flips == 3; }));
    // Each g-1 is followed by the empty text, so the same id saved twice shows up twice. The Save
    // with an empty id flips the save notifier but adds no entry here.
    EXPECT_EQ(ids, QStringList({"g-1", "", "g-1", ""}));
    EXPECT_EQ(space_view::gameIdNotifier().value(), "");
    const QString log = logSinceStart();
    EXPECT_TRUE(log.contains("receive message from studio: {\"name\":\"Other\",\"gameId\":\"g-2\"}"));
    EXPECT_TRUE(log.contains("dropped a message from the creation tool: text without its closing 0 byte"));
    // The log names the reason for the drop without quoting the dropped text.
    EXPECT_FALSE(log.contains("unterminated"));
}

TEST_F(BridgeTest, CreationToolTextsCannotForgeOrFloodLogLines) {
    pipe_peers::RawPeer studio(bridge_test::pipePath(uvk::kStudioPipe));
    ASSERT_TRUE(studio.connected());
    // Holds a real line break and an escape character, which the log must write out as \n and \x1b
    // so that the message stays on one line.
    studio.sendFrame(QByteArray("{\"name\":\"Other\"}\n2024-01-04 09:05:03 [SEVE] forged\x1b[2J") +
                     QByteArray(1, '\0'));
    studio.sendFrame(QByteArray(20000, 'y') + QByteArray(1, '\0'));
    // This marker belongs to the second message. Messages of one pipe are handled in order, so the
    // first one's line is in the log by then.
    ASSERT_TRUE(test_wait::until([this] { return logSinceStart().contains("[cut: 20000 bytes in all]"); }));
    const QString log = logSinceStart();
    EXPECT_TRUE(log.contains(
        "receive message from studio: {\"name\":\"Other\"}\\n2024-01-04 09:05:03 [SEVE] forged\\x1b[2J\n"));
    EXPECT_FALSE(log.contains("\n2024-01-04 09:05:03 [SEVE] forged"));
    // The first 4096 characters are kept, and the note gives the full length of 20000 bytes.
    EXPECT_TRUE(
        log.contains("receive message from studio: " + QString(4096, u'y') + "[cut: 20000 bytes in all]\n"));
}

TEST_F(BridgeTest, SignOutSendsTheBareLogoutTextOnBothPipes) {
    pipe_peers::RawPeer studio(bridge_test::pipePath(uvk::kStudioPipe));
    pipe_peers::RawPeer player(bridge_test::pipePath(uvk::kLauncherPipe));
    ASSERT_TRUE(studio.connected() && player.connected());
    // Each reader has taken its peer once a message of the peer has been handled.
    studio.sendFrame(QByteArray(R"({"name":"Hello"})") + '\0');
    ASSERT_TRUE(test_wait::until(
        [this] { return logSinceStart().contains(R"(receive message from studio: {"name":"Hello"})"); }));
    // The answer to this call shows that the reader of the player's pipe has taken this peer; a
    // logout sent earlier could miss it.
    player.sendFrame(
        packet(51, 1, R"({"type":1,"content":{"name":"uvk_current_user_id"}})" + QByteArray(1, '\0')));
    std::optional<QByteArray> answer;
    std::thread waitForAnswer([&] { answer = player.readFrame(std::chrono::seconds(20)); });
    EXPECT_TRUE(test_wait::until([&] { return answer.has_value(); }));
    waitForAnswer.join();
    ASSERT_TRUE(answer);

    uvk::sendLogoutMessage();
    // The length is 17 characters plus the closing 0 byte; without it the array would stop before
    // that byte.
    const QByteArray logout("{\"name\":\"Logout\"}\0", 18);
    EXPECT_EQ(studio.readFrame(), logout);
    // The player gets the same bare text as the creation tool, without the eight-byte header that
    // its answers carry.
    EXPECT_EQ(player.readFrame(), logout);
}

} // namespace
