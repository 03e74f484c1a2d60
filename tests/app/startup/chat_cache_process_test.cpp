#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_access.h"
#include "app/platform_dependent/file_shared_preference.h"
#include "app/utils/path.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/app/startup/second_chat_client.h"
#include "tests/app/startup/startup_fixture.h"
#include "tests/app/uvk_zorvan/uvkpeer_process.h"
#include "tests/support/await_task.h"

#include <QHostAddress>
#include <QTcpServer>
#include <array>
#include <csignal>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

using namespace startup_test;

// The launcher as a real process, signed in as the development user whose chat cache the test
// prepared: many channels in use under the usual descriptor limit, a move of messages killed
// half-way.
namespace {

const QString kUser = QStringLiteral("dev-user");
// Only guards against a quit that hangs.
constexpr std::chrono::milliseconds kQuitLimit{20000};

Wemble::Message message(const QString& channelId, const QString& id, std::int64_t createdMs) {
    Wemble::Message m;
    m.set_id(id.toStdString());
    m.set_channelid(channelId.toStdString());
    m.set_memberid("member");
    m.set_content("text " + id.toStdString());
    m.set_nonce("nonce-" + id.toStdString());
    m.mutable_createdtime()->set_seconds(createdMs / 1000);
    m.mutable_createdtime()->set_nanos(static_cast<std::int32_t>(createdMs % 1000) * 1000000);
    return m;
}

// The arguments of the launcher's call `name` in a line the game player's pipe recorded, or null.
nlohmann::ordered_json argumentsOfCall(const nlohmann::ordered_json& line, const std::string& name) {
    const auto payload = line.value("payload", nlohmann::ordered_json());
    if (!payload.is_object() || payload.value("type", -1) != 1) {
        return {};
    }
    const auto content = payload.value("content", nlohmann::ordered_json());
    if (!content.is_object() || content.value("name", std::string()) != name) {
        return {};
    }
    return content.value("arguments", nlohmann::ordered_json());
}

void storeChannels(std::initializer_list<const char*> ids) {
    for (const char* id : ids) {
        Wemble::Channel channel;
        channel.set_id(id);
        ChannelBox::upsert(channel);
    }
}

void putMessage(box::Box& box, const Wemble::Message& m) {
    box.put(QString::fromStdString(m.id()),
            box::RecordPtr(std::make_shared<MessageBox>(MessageBox::fromMessage(m))));
}

class ChatCacheProcess : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        path::initialize();
        home = test_env::freshDir("home");
        // The cache is made in this process's own folder, then copied into the launcher's.
        cacheFolder = path::applicationSupportDirectory() + "/vesprin_" + kUser;
        QDir(cacheFolder).removeRecursively();
        await_task::finish(box_database::initializeIndividualDatabase(kUser));
        ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
        writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    }

    void TearDown() override {
        box_database::closeIndividualDatabase();
        StartupTest::TearDown();
    }

    // The user synced on this machine before: marked in the launcher's preferences, the cache
    // made so far in its data folder.
    void handOverTheCache() {
        box_database::firstSyncDone();
        box_database::closeIndividualDatabase();
        const QString target = home + "/.local/share/Zorvan/Zorvan/vesprin_" + kUser;
        ASSERT_TRUE(QDir().mkpath(target));
        for (const QString& name : QDir(cacheFolder).entryList(QDir::Files)) {
            if (!name.endsWith(".lock")) {
                ASSERT_TRUE(QFile::copy(cacheFolder + "/" + name, target + "/" + name)) << name.toStdString();
            }
        }
        FileSharedPreference(home + "/.config/Zorvan/preferences.json")
            .setInt64({"zorvan.user.wemble.initialized." + kUser}, 1);
    }

    QString userFolder() const { return home + "/.local/share/Zorvan/Zorvan/vesprin_" + kUser; }

    static QStringList signInSteps() {
        return {"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password",
                "click SubmitButton", "wait MainView"};
    }

    // The two pipe sockets of the running launcher, the creation tool's first, once both are
    // known: the creation tool's is the one whose texts the launcher logs.
    std::optional<std::pair<QString, QString>> pipes() const {
        const QString folder = home + "/runtime/zorvan-uvk";
        const QStringList names = QDir(folder).entryList(QDir::System);
        if (names.size() != 2) {
            return std::nullopt;
        }
        for (const QString& name : names) {
            uvkpeer_test::Peer studio("studio", folder + "/" + name,
                                      "text pipe check " + name.toUtf8() + "\n");
            EXPECT_EQ(studio.exitCode(), 0);
        }
        std::optional<std::pair<QString, QString>> found;
        EXPECT_TRUE(test_wait::until([&] {
            const QByteArray log = test_env::readFile(home + "/.local/share/Zorvan/Zorvan/log.txt");
            for (qsizetype i = 0; i < 2; ++i) {
                if (log.contains("receive message from studio: pipe check " + names[i].toUtf8())) {
                    found = std::pair(folder + "/" + names[i], folder + "/" + names[1 - i]);
                }
            }
            return found.has_value();
        })) << "the creation tool's pipe reads nothing";
        return found;
    }

    // What the game player's pipe sends back for calls made in one connection, numbered from 1,
    // once `expected` messages came: the calls the launcher makes and its answers.
    static std::vector<nlohmann::ordered_json>
    callOnPlayerPipe(const QString& pipe, const std::vector<std::string>& calls, int expected) {
        QByteArray script;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            script += QByteArray::fromStdString("packet " + std::to_string(i + 1) +
                                                " 1 {\"type\":1,\"content\":" + calls[i] + "}\n");
        }
        script += "wait " + QByteArray::number(expected) + "\n";
        uvkpeer_test::Peer player("player", pipe, script);
        EXPECT_EQ(player.exitCode(), 0) << script.toStdString();
        return player.recorded();
    }

    // The ids of the messages in the histories of `channels` (at most `limit` each) that the game
    // player's pipe receives, once `records` of them came.
    static std::map<std::string, std::set<std::string>>
    historiesOf(const QString& pipe, const std::vector<std::string>& channels, int limit, int records) {
        std::vector<std::string> calls;
        for (const std::string& channel : channels) {
            calls.push_back(R"({"name":"uvk_text_chat_get_history_record","arguments":[")" + channel +
                            R"(","",)" + std::to_string(limit) + "]}");
        }
        std::map<std::string, std::set<std::string>> history;
        // Each channel's records, its end mark and its answer.
        const int expected = records + 2 * static_cast<int>(channels.size());
        for (const auto& line : callOnPlayerPipe(pipe, calls, expected)) {
            const auto arguments = argumentsOfCall(line, "uvk_text_chat_history_record");
            if (arguments.is_array() && arguments[0] == 0) {
                history[arguments[1].get<std::string>()].insert(arguments[6].get<std::string>());
            }
        }
        return history;
    }

    // The channels in the launcher's channel box, each with its in-use mark.
    std::map<QString, bool> storedChannels() const {
        const auto box =
            box::Box::open(userFolder(), ChannelBox::boxName(), box_database::store().registrySnapshot());
        std::map<QString, bool> channels;
        for (const auto& stored : record_access::all<ChannelBox>(*box)) {
            channels[stored->id] = stored->active;
        }
        box->close();
        return channels;
    }

    DevelopmentServer server;
    QString home;
    QString cacheFolder;
};

// A user who wrote in 600 channels starts under 1,024 descriptors: the program pipes answer, the
// launcher keeps most of its descriptors free, and every channel stays in use.
TEST_F(ChatCacheProcess, SixHundredChannelsInUseUnderTheUsualDescriptorLimit) {
    constexpr int kChannels = 600;
    for (int i = 0; i < kChannels; ++i) {
        const QString id = QStringLiteral("used-%1").arg(i, 3, 10, QChar(u'0'));
        Wemble::Channel channel;
        channel.set_id(id.toStdString());
        channel.set_type(Wemble::GROUP);
        ChannelBox::upsert(channel);
        ASSERT_TRUE(await_task::result(MessageBox::insert(message(id, id + "-m", 1700000000000 + i))));
    }
    handOverTheCache();

    descriptorLimit = 1024;
    std::optional<std::size_t> recentChannels;
    qsizetype mostDescriptors = 0;
    whileRunning = [&](qint64 pid) {
        mostDescriptors = std::max(
            mostDescriptors, QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System).size());
        if (recentChannels ||
            !test_env::readFile(userFolder() + "/../log.txt").contains("init wemble finished")) {
            return;
        }
        const auto found = pipes();
        std::set<std::string> channels;
        if (found) {
            for (const auto& line : callOnPlayerPipe(
                     found->second, {R"({"name":"uvk_text_chat_get_recent_channels","arguments":[]})"},
                     kChannels)) {
                if (const auto arguments = argumentsOfCall(line, "uvk_text_chat_recent_channel");
                    arguments.is_array()) {
                    channels.insert(arguments[0].get<std::string>());
                }
            }
        }
        recentChannels = channels.size();
        test_env::writeFile(home + "/done", {});
    };
    const StartupRun run = start({}, signInSteps() + QStringList{"hold " + home + "/done"}, home);
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_EQ(recentChannels, std::optional<std::size_t>(kChannels));
    // Room to spare for the web engine, whose channels and files come on top.
    EXPECT_LT(mostDescriptors, 400) << "descriptors open at most";
    EXPECT_FALSE(run.log.join('\n').contains("Too many open files")) << run.log.join('\n').toStdString();
    const std::map<QString, bool> stored = storedChannels();
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kChannels));
    EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](const auto& channel) { return channel.second; }))
        << "every channel still in use";
}

// Ids sorted as the box sorts its keys, so the oldest messages are copied first.
QString movedId(int i) { return QStringLiteral("Chan-%1").arg(i, 5, 10, QChar(u'0')); }

std::size_t recordsIn(const QString& folder, const QString& box, const QString& ofChannel) {
    const auto opened = box::Box::open(folder, box, box_database::store().registrySnapshot());
    std::size_t count = 0;
    for (const box::Value& value : opened->valueCopies()) {
        count += record_access::as<MessageBox>(value, *opened)->channelId == ofChannel ? 1 : 0;
    }
    opened->close();
    return count;
}

constexpr int kMoved = 20000;
constexpr int kKept = 100;

// The 20,000 messages of "Chan" in the box it shared with "chan" (which has 100), in the folder.
void shareTheBoxOfChan(const QString& folder) {
    const auto shared = box::Box::open(folder, "message-chan", box_database::store().registrySnapshot());
    for (int i = 0; i < kMoved; ++i) {
        putMessage(*shared, message("Chan", movedId(i), 1700000000000 + 2 * i));
    }
    for (int i = 0; i < kKept; ++i) {
        putMessage(*shared, message("chan", QStringLiteral("chan-%1").arg(i), 1700000000001 + 2 * i));
    }
    shared->close();
    storeChannels({"Chan", "chan"});
}

// The launcher is killed while it moves the 20,000 messages of "Chan" out of the box it shared
// with "chan"; the next start finishes the move, and each channel's history holds its own.
TEST_F(ChatCacheProcess, AMessageMoveKilledHalfWayIsFinishedByTheNextStart) {
    shareTheBoxOfChan(cacheFolder);
    handOverTheCache();

    const QString own = userFolder() + "/message_chan.1.box";
    bool killed = false;
    whileRunning = [&](qint64 pid) {
        if (!killed && QFileInfo(own).size() > 0) {
            killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
        }
    };
    start({}, signInSteps() + QStringList{"hold " + home + "/never"}, home);
    ASSERT_TRUE(killed);
    // The killed launcher's pipe sockets stay; the next start makes its own.
    ASSERT_TRUE(QDir(home + "/runtime/zorvan-uvk").removeRecursively());

    std::map<std::string, std::set<std::string>> history;
    // What the killed start logged goes.
    const QString logFile = userFolder() + "/../log.txt";
    QFile::remove(logFile);
    whileRunning = [&](qint64) {
        if (!history.empty() || !test_env::readFile(logFile).contains("init wemble finished")) {
            return;
        }
        if (const auto found = pipes()) {
            history = historiesOf(found->second, {"Chan", "chan"}, 200, 200 + kKept);
        }
        test_env::writeFile(home + "/done", {});
    };
    const StartupRun next = start({}, signInSteps() + QStringList{"hold " + home + "/done"}, home);
    ASSERT_EQ(next.exitCode, 0) << next.log.join('\n').toStdString();
    std::set<std::string> newestMoved;
    std::set<std::string> newestKept;
    for (int i = 0; i < kKept; ++i) {
        newestMoved.insert(movedId(kMoved - 1 - 2 * i).toStdString());
        newestMoved.insert(movedId(kMoved - 2 - 2 * i).toStdString());
        newestKept.insert(QStringLiteral("chan-%1").arg(i).toStdString());
    }
    EXPECT_EQ(history["Chan"], newestMoved);
    EXPECT_EQ(history["chan"], newestKept);
    EXPECT_EQ(recordsIn(userFolder(), "message_chan.1", "Chan"), static_cast<std::size_t>(kMoved));
    EXPECT_EQ(recordsIn(userFolder(), "message-chan", "Chan"), 0u);
    EXPECT_EQ(recordsIn(userFolder(), "message-chan", "chan"), static_cast<std::size_t>(kKept));
}

// The launcher program, signed in from a remembered session, is asked to quit while it moves the
// messages of "Chan" out of the box it shared with "chan": it ends soon, with status 0, and the
// next start finishes the move.
TEST_F(ChatCacheProcess, AMessageMoveQuitHalfWayEndsSoonAndIsFinishedByTheNextStart) {
    const StartupRun signedIn = start({}, kSignInSteps, home);
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.log.join('\n').toStdString();
    ASSERT_TRUE(QDir(userFolder()).removeRecursively());
    shareTheBoxOfChan(cacheFolder);
    handOverTheCache();

    QProcess launcher;
    startLauncherIn(launcher, home);
    const QString own = userFolder() + "/message_chan.1.box";
    ASSERT_TRUE(test_wait::until(
        [&] { return launcher.state() == QProcess::NotRunning || QFileInfo(own).size() > 0; },
        kHarnessLimit));
    ASSERT_EQ(launcher.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), SIGTERM), 0);
    ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(kQuitLimit)));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_GT(recordsIn(userFolder(), "message-chan", "Chan"), 0u) << "the move ended before the quit";
    ASSERT_TRUE(QDir(home + "/runtime/zorvan-uvk").removeRecursively());

    // The next start ends once it has moved the rest.
    whileRunning = [&](qint64) {
        if (test_env::readFile(userFolder() + "/../log.txt").contains("messages of the channel Chan from")) {
            test_env::writeFile(home + "/done", {});
        }
    };
    const StartupRun next = start({}, {"wait MainView", "hold " + home + "/done"}, home);
    ASSERT_EQ(next.exitCode, 0) << next.log.join('\n').toStdString();
    EXPECT_EQ(recordsIn(userFolder(), "message_chan.1", "Chan"), static_cast<std::size_t>(kMoved));
    EXPECT_EQ(recordsIn(userFolder(), "message-chan", "Chan"), 0u);
    EXPECT_EQ(recordsIn(userFolder(), "message-chan", "chan"), static_cast<std::size_t>(kKept));
}

// A channel box that cannot be read is set aside at the start and opens empty: the user is
// marked as synced, yet the start syncs in full again against the development chat service.
TEST_F(ChatCacheProcess, AChannelBoxSetAsideIsFilledAgainByTheStart) {
    handOverTheCache();
    // An intact frame whose key is of no known kind.
    const QByteArray damaged = box_test::frameWithBody(box_test::hex("07 00 00 00 00 00"));
    test_env::writeFile(userFolder() + "/channel.box", damaged);

    whileRunning = [&](qint64) {
        if (QFileInfo(userFolder() + "/channel.box").size() > 0) {
            test_env::writeFile(home + "/done", {});
        }
    };
    const StartupRun run = start({}, signInSteps() + QStringList{"hold " + home + "/done"}, home);
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_EQ(test_env::readFile(userFolder() + "/channel.box.unreadable"), damaged);
    std::set<QString> synced;
    for (const auto& [id, active] : storedChannels()) {
        synced.insert(id);
    }
    EXPECT_EQ(synced, (std::set<QString>{"direct-ada", "direct-bo", "group-builders"}));
}

struct DamagedBoxCase {
    const char* name;
    bool unreadable; // else cut short to two thirds
    // A first start finds the damage without the chat service and is killed once the box is
    // set aside or cut on disk; the next one connects.
    bool killedBeforeConnect;
};

class DamagedMessageBox : public ChatCacheProcess, public ::testing::WithParamInterface<DamagedBoxCase> {};

// The cache held Ada's whole history with the user (the service's first message and 50 of hers)
// when a start finds its box damaged: unreadable (set aside, the history empty) or cut short to two
// thirds (its newest third lost). After the connect the history is whole again, each message once,
// also when the start that found the damage was killed before it could connect, and the log says
// what was lost and that it came back.
TEST_P(DamagedMessageBox, TheHistoryIsWholeAgainAfterTheConnect) {
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) {
        texts.push_back("from ada " + std::to_string(i));
    }
    std::vector<Wemble::Message> history{
        message("direct-ada", "m-seed-1",
                QDateTime::fromString("2024-03-01T10:05:00Z", Qt::ISODate).toMSecsSinceEpoch())};
    {
        SecondChatClient ada(server.chatPort, "dev-token-ada");
        for (const Wemble::Message& posted : ada.postMessages("direct-ada", texts)) {
            ASSERT_FALSE(posted.id().empty());
            history.push_back(posted);
        }
    }
    storeChannels({"direct-ada"});
    std::set<std::string> whole;
    for (const Wemble::Message& m : history) {
        ASSERT_TRUE(await_task::result(MessageBox::insert(m)));
        whole.insert(m.id());
    }
    handOverTheCache();
    const QString file = userFolder() + "/message-direct-ada.box";
    QByteArray damaged = test_env::readFile(file);
    if (GetParam().unreadable) {
        damaged = box_test::frameWithBody(box_test::hex("07 00 00 00 00 00"));
    } else {
        damaged.truncate(damaged.size() * 2 / 3);
    }
    test_env::writeFile(file, damaged);

    const QString logFile = userFolder() + "/../log.txt";
    if (GetParam().killedBeforeConnect) {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        const quint16 noChat = closed.serverPort();
        closed.close();
        writeSignedConfiguration("integration", "localhost", server.gatewayPort, noChat);
        bool killed = false;
        whileRunning = [&](qint64 pid) {
            const bool settled = GetParam().unreadable ? QFile::exists(file + ".unreadable")
                                                       : QFileInfo(file).size() < damaged.size();
            if (!killed && settled) {
                killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
            }
        };
        start({}, signInSteps() + QStringList{"hold " + home + "/never"}, home);
        ASSERT_TRUE(killed) << "the damage was not settled";
        ASSERT_TRUE(QDir(home + "/runtime/zorvan-uvk").removeRecursively());
        writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    }
    std::optional<QElapsedTimer> connected;
    std::map<std::string, std::set<std::string>> histories;
    whileRunning = [&](qint64) {
        const QByteArray log = test_env::readFile(logFile);
        if (!connected && log.contains("init wemble finished")) {
            connected.emplace().start();
        }
        // What is fetched again is stored soon after the connect; a history still short a while
        // after it is not filled by this start.
        if (!connected || !histories.empty() ||
            (!log.contains("chat messages that the cache missed are fetched again and stored") &&
             connected->elapsed() < test_wait::scaledMs(std::chrono::milliseconds(8000)))) {
            return;
        }
        if (const auto found = pipes()) {
            histories = historiesOf(found->second, {"direct-ada"}, 100, static_cast<int>(whole.size()));
        }
        test_env::writeFile(home + "/done", {});
    };
    const StartupRun run = start({}, signInSteps() + QStringList{"hold " + home + "/done"}, home);
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_EQ(histories["direct-ada"], whole);
    EXPECT_EQ(recordsIn(userFolder(), "message-direct-ada", "direct-ada"), whole.size()) << "each once";
    const QString log = run.log.join('\n');
    EXPECT_TRUE(log.contains("chat messages that the cache missed are fetched again and stored"))
        << log.toStdString();
    // The log's own thread writes what a kill at once may leave unwritten.
    if (GetParam().killedBeforeConnect) {
        return;
    }
    EXPECT_TRUE(log.contains(GetParam().unreadable ? "\"message-direct-ada\" cannot be read and starts empty"
                                                   : "\"message-direct-ada\" lost its end"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(GetParam().unreadable
                                 ? "The messages of the channel direct-ada from its start are fetched again"
                                 : "The messages of the channel direct-ada after "))
        << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedMessageBox,
                         ::testing::Values(DamagedBoxCase{"Unreadable", true, false},
                                           DamagedBoxCase{"CutShort", false, false},
                                           DamagedBoxCase{"UnreadableKilledBeforeConnect", true, true},
                                           DamagedBoxCase{"CutShortKilledBeforeConnect", false, true}),
                         [](const ::testing::TestParamInfo<DamagedBoxCase>& tested) {
                             return std::string(tested.param.name);
                         });

// The names of the files in `folder` opened since `watch` began, as inotify reports them.
std::multiset<std::string> openedFiles(int watch) {
    std::multiset<std::string> names;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (ssize_t got = 0; (got = ::read(watch, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            if (event->len > 0) {
                names.insert(event->name);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

// Messages of "Chan" and "CHAN" in the box they shared with "chan" move out at one start; a later
// start, whose channels are the same, leaves that box unopened. Once an older release has
// written messages of "Chan" into it again (an update undone), the next start moves them out too.
TEST_F(ChatCacheProcess, TheBoxSharedBeforeIsMovedOutOnceAndAgainOnlyWhenWrittenAgain) {
    const std::map<QString, int> counts{{"Chan", 3}, {"CHAN", 2}, {"chan", 2}};
    {
        const auto shared =
            box::Box::open(cacheFolder, "message-chan", box_database::store().registrySnapshot());
        for (const auto& [channel, count] : counts) {
            for (int i = 0; i < count; ++i) {
                putMessage(*shared, message(channel, channel + QString::number(i), 1700000000000 + i));
            }
        }
        shared->close();
    }
    storeChannels({"Chan", "CHAN"});
    handOverTheCache();

    const QString logFile = userFolder() + "/../log.txt";
    whileRunning = [&](qint64) {
        if (test_env::readFile(logFile).count("Moved ") == 2) {
            test_env::writeFile(home + "/moved", {});
        }
    };
    const StartupRun moving = start({}, signInSteps() + QStringList{"hold " + home + "/moved"}, home);
    ASSERT_EQ(moving.exitCode, 0) << moving.log.join('\n').toStdString();
    ASSERT_TRUE(QDir(home + "/runtime/zorvan-uvk").removeRecursively());

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(userFolder()).constData(), IN_OPEN), 0);
    std::map<std::string, std::set<std::string>> history;
    QFile::remove(logFile);
    whileRunning = [&](qint64) {
        if (!history.empty() || !test_env::readFile(logFile).contains("init wemble finished")) {
            return;
        }
        if (const auto found = pipes()) {
            history = historiesOf(found->second, {"Chan", "CHAN"}, 50, 3 + 2);
        }
        test_env::writeFile(home + "/done", {});
    };
    const StartupRun next = start({}, signInSteps() + QStringList{"hold " + home + "/done"}, home);
    const std::multiset<std::string> opened = openedFiles(watch);
    ::close(watch);
    ASSERT_EQ(next.exitCode, 0) << next.log.join('\n').toStdString();
    EXPECT_EQ(opened.count("message-chan.box"), 0u);
    EXPECT_EQ(history["Chan"], (std::set<std::string>{"Chan0", "Chan1", "Chan2"}));
    EXPECT_EQ(history["CHAN"], (std::set<std::string>{"CHAN0", "CHAN1"}));
    for (const auto& [channel, count] : counts) {
        EXPECT_EQ(recordsIn(userFolder(), box_database::messageBoxName(channel), channel),
                  static_cast<std::size_t>(count))
            << channel.toStdString();
    }
    EXPECT_EQ(recordsIn(userFolder(), "message-chan", "Chan") +
                  recordsIn(userFolder(), "message-chan", "CHAN"),
              0u);

    std::set<std::string> chan{"Chan0", "Chan1", "Chan2"};
    {
        const auto shared =
            box::Box::open(userFolder(), "message-chan", box_database::store().registrySnapshot());
        for (int i = 0; i < 20; ++i) {
            const QString id = QStringLiteral("Chan-again-%1").arg(i);
            putMessage(*shared, message("Chan", id, 1700000100000 + i));
            chan.insert(id.toStdString());
        }
        shared->close();
    }
    ASSERT_TRUE(QDir(home + "/runtime/zorvan-uvk").removeRecursively());
    QFile::remove(home + "/done");
    QFile::remove(logFile);
    history.clear();
    whileRunning = [&](qint64) {
        if (!history.empty() || test_env::readFile(logFile).count("Moved ") != 1) {
            return;
        }
        if (const auto found = pipes()) {
            history = historiesOf(found->second, {"Chan"}, 50, static_cast<int>(chan.size()));
        }
        test_env::writeFile(home + "/done", {});
    };
    const StartupRun again = start({}, signInSteps() + QStringList{"hold " + home + "/done"}, home);
    ASSERT_EQ(again.exitCode, 0) << again.log.join('\n').toStdString();
    EXPECT_TRUE(
        again.log.join('\n').contains("Moved 20 messages of the channel Chan from the box message-chan"))
        << again.log.join('\n').toStdString();
    EXPECT_EQ(history["Chan"], chan);
    EXPECT_EQ(recordsIn(userFolder(), "message_chan.1", "Chan"), chan.size());
    EXPECT_EQ(recordsIn(userFolder(), "message-chan", "Chan"), 0u);
}

// Another program holds the user's chat data: the user is signed in without the chat and told
// why, and the game player's chat calls fail with that reason.
TEST_F(ChatCacheProcess, ChatDataHeldByAnotherProgramIsToldAsSuch) {
    handOverTheCache();
    const auto held =
        box::Box::open(userFolder(), ContactBox::boxName(), box_database::store().registrySnapshot());
    const StartupRun run = start({}, signInSteps(), home);
    held->close();
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_EQ(run.report.value("screen").toString(), "MainView");
    EXPECT_EQ(run.report.value("toastsSeen").toArray(),
              QJsonArray({"Chat could not start: the chat data is in use by another program."}));
    EXPECT_TRUE(run.log.join('\n').contains("chat could not start: the chat data is in use by another "
                                            "program: The box is locked by another process"))
        << run.log.join('\n').toStdString();
}

// A contact cache large enough that opening it takes a while: the other boxes of the start open
// meanwhile, one of them re-created empty.
void storeManyContacts(int count) {
    std::vector<Wemble::Contact> contacts;
    for (int i = 0; i < count; ++i) {
        Wemble::Contact contact;
        contact.set_userid(QStringLiteral("contact-%1").arg(i, 5, 10, QChar(u'0')).toStdString());
        contact.set_channelid("direct-" + contact.userid());
        contact.set_alias(std::string(1000, static_cast<char>('a' + i % 26)));
        contacts.push_back(std::move(contact));
    }
    ContactBox::fullUpdate(contacts);
}

struct LostBoxCase {
    const char* name;
    bool damaged;     // set aside as unreadable, rather than deleted
    int signal;       // what ends the start
    int afterCreated; // milliseconds after the box's new file appeared
};

class LostBoxKilled : public ChatCacheProcess, public ::testing::WithParamInterface<LostBoxCase> {};

// The channel box lost before a start comes back empty at once, while the large contact box still
// opens: whatever moment the start is ended at, a later start (signed in again) fills it from the
// chat service.
TEST_P(LostBoxKilled, TheNextStartFillsTheBoxAgain) {
    const LostBoxCase& c = GetParam();
    storeManyContacts(20000);
    handOverTheCache();
    const QString file = userFolder() + "/channel.box";
    if (c.damaged) {
        test_env::writeFile(file, box_test::frameWithBody(box_test::hex("07 00 00 00 00 00")));
    } else {
        ASSERT_TRUE(QFile::remove(file));
    }

    std::optional<QElapsedTimer> created;
    bool ended = false;
    whileRunning = [&](qint64 pid) {
        const bool recreated = QFile::exists(file) && (!c.damaged || QFile::exists(file + ".unreadable"));
        if (!created && recreated) {
            created.emplace().start();
        }
        if (!ended && created && created->elapsed() >= c.afterCreated) {
            ended = ::kill(static_cast<pid_t>(pid), c.signal) == 0;
        }
    };
    start({}, signInSteps() + QStringList{"hold " + home + "/never"}, home);
    ASSERT_TRUE(ended) << "the box was not re-created";
    ASSERT_TRUE(QDir(home + "/runtime/zorvan-uvk").removeRecursively());

    // The sync runs once the chat service has answered; a box still empty a while after that
    // is not filled by this start.
    std::optional<QElapsedTimer> connected;
    whileRunning = [&](qint64) {
        if (!connected && test_env::readFile(userFolder() + "/../log.txt").contains("init wemble finished")) {
            connected.emplace().start();
        }
        if (connected && (QFileInfo(file).size() > 0 ||
                          connected->elapsed() > test_wait::scaledMs(std::chrono::milliseconds(8000)))) {
            test_env::writeFile(home + "/done", {});
        }
    };
    QFile::remove(home + "/done");
    const StartupRun next = start({}, signInSteps() + QStringList{"hold " + home + "/done"}, home);
    ASSERT_EQ(next.exitCode, 0) << next.log.join('\n').toStdString();
    std::set<QString> synced;
    for (const auto& [id, active] : storedChannels()) {
        synced.insert(id);
    }
    EXPECT_EQ(synced, (std::set<QString>{"direct-ada", "direct-bo", "group-builders"}));
}

INSTANTIATE_TEST_SUITE_P(Moments, LostBoxKilled,
                         ::testing::Values(LostBoxCase{"ChannelDeletedKilledAtOnce", false, SIGKILL, 0},
                                           LostBoxCase{"ChannelDeletedKilledSoonAfter", false, SIGKILL, 30},
                                           LostBoxCase{"ChannelDeletedTerminatedAtOnce", false, SIGTERM, 0},
                                           LostBoxCase{"ChannelSetAsideKilledAtOnce", true, SIGKILL, 0},
                                           LostBoxCase{"ChannelSetAsideKilledLater", true, SIGKILL, 600}),
                         [](const ::testing::TestParamInfo<LostBoxCase>& tested) {
                             return std::string(tested.param.name);
                         });

} // namespace
