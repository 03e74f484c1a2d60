#include "app/kestrane/requests.h"
#include "app/platform_dependent/start_process/start_process.h"
#include "app/utils/path.h"
#include "app/uvk_zorvan/bindings.h"
#include "platform/common/file_descriptor.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/support/start_tokens.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

using devserver::gateway::failure;
using devserver::gateway::reply;
using start_process::Variables;

constexpr char kStudioPipeName[] = "/run/user/test/zorvan-uvk/pipe-0";
constexpr char kLauncherPipeName[] = "/run/user/test/zorvan-uvk/pipe-1";

// The variables the program saw beyond the ones this test process has itself.
std::map<QString, QString> addedVariables(const QJsonObject& recorded) {
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    std::map<QString, QString> added;
    for (auto it = recorded.begin(); it != recorded.end(); ++it) {
        if (!own.contains(it.key()) || own.value(it.key()) != it.value().toString()) {
            added[it.key()] = it.value().toString();
        }
    }
    return added;
}

class StartProcessTest : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        bindings::contextSet("uvk.pipes.beta.0.name", kStudioPipeName);
        bindings::contextSet("uvk.pipes.beta.1.name", kLauncherPipeName);
        record = test_env::freshDir("stand-in") + "/environment.json";
        qputenv("STAND_IN_RECORD", record.toUtf8());
        qunsetenv("STAND_IN_GRANDCHILD_PID");
        qunsetenv("STAND_IN_EXIT");
        install(start_process::studioProgram());
        install(start_process::launcherProgram());
    }

    // The stand-in as the installed program, readable and writable but not executable.
    static void install(const QString& program) {
        QFile::remove(program);
        QDir().mkpath(QFileInfo(program).path());
        ASSERT_TRUE(QFile::copy(STAND_IN_PROGRAM, program));
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                       QFile::ReadOther));
    }

    std::map<QString, QString> recordedVariables() const {
        return addedVariables(QJsonDocument::fromJson(test_env::readFile(record)).object());
    }

    std::shared_ptr<start_process::ProcessHandle> startStudio(const QString& templateId,
                                                              const QString& sceneId) {
        return *gateway_test::await(start_process::startStudio("space-1", "user-1", templateId, sceneId,
                                                               "integration", "eu", "session-1",
                                                               [] { return false; }));
    }

    QString record;
};

TEST_F(StartProcessTest, TheCreationToolGetsExactlyItsVariables) {
    server->setResponse("RequestToken", reply([] {
                            RequestTokenReply token;
                            token.set_token("studio-token");
                            return token;
                        }()));
    const std::map<QString, QString> always = {{"id", "space-1"},
                                               {"uid", "user-1"},
                                               {"token", "studio-token"},
                                               {"env", "integration"},
                                               {"region", "eu"},
                                               {"pid", QString::number(QCoreApplication::applicationPid())},
                                               {"UVK_PIPE_NAME", kStudioPipeName},
                                               {"desktopSession", "session-1"}};
    const struct {
        QString templateId;
        QString sceneId;
        std::map<QString, QString> extra;
    } cases[] = {
        {"", "", {}},
        {"template-1", "scene-1", {{"templateId", "template-1"}, {"sceneId", "scene-1"}}},
        {"template-1", "", {{"templateId", "template-1"}}},
    };
    for (const auto& c : cases) {
        QFile::remove(record);
        const auto handle = startStudio(c.templateId, c.sceneId);
        ASSERT_TRUE(handle);
        EXPECT_EQ(*gateway_test::await(handle->completion()), 0);
        std::map<QString, QString> expected = always;
        expected.insert(c.extra.begin(), c.extra.end());
        EXPECT_EQ(recordedVariables(), expected)
            << c.templateId.toStdString() << "/" << c.sceneId.toStdString();
    }
    const auto calls = server->calls();
    ASSERT_FALSE(calls.empty());
    RequestTokenArgs asked;
    ASSERT_TRUE(asked.ParseFromString(calls.back().request));
    EXPECT_EQ(asked.client(), RequestTokenArgs::kStudio);
    EXPECT_FALSE(gateway_test::logText().contains("studio-token"));
}

TEST_F(StartProcessTest, WithoutATokenNothingIsStarted) {
    server->setResponse("RequestToken", failure(grpc::StatusCode::UNAVAILABLE, "down"));
    EXPECT_EQ(startStudio("", ""), nullptr);
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(StartProcessTest, TheGamePlayerGetsItsLaunchUriAndPipe) {
    const struct {
        QString environment;
        bool isDraft;
        QString uri;
    } cases[] = {
        {"integration", true, "zorvan://user-1:player-token@int/game/space-1?status=draft"},
        {"staging", false, "zorvan://user-1:player-token@staging/game/space-1"},
        {"production", false, "zorvan://user-1:player-token@prod/game/space-1"},
        {"anything", true, "zorvan://user-1:player-token@prod/game/space-1?status=draft"},
    };
    for (const auto& c : cases) {
        QFile::remove(record);
        const auto handle = *gateway_test::await(
            start_process::startLauncher("user-1", "space-1", c.environment, "player-token", c.isDraft));
        ASSERT_TRUE(handle);
        gateway_test::await(handle->completion());
        const std::map<QString, QString> expected = {{"ZORVAN_LAUNCH_URI", c.uri},
                                                     {"UVK_PIPE_NAME", kLauncherPipeName}};
        EXPECT_EQ(recordedVariables(), expected) << c.environment.toStdString();
    }
}

// The desktop's tokens for the launcher's own window, in the environment it was started with, go
// to neither program.
TEST_F(StartProcessTest, NeitherProgramGetsTheTokensOfTheLaunchersStart) {
    server->setResponse("RequestToken", reply([] {
                            RequestTokenReply token;
                            token.set_token("studio-token");
                            return token;
                        }()));
    const start_tokens::Given tokens;
    const std::function<std::shared_ptr<start_process::ProcessHandle>()> starts[] = {
        [this] { return startStudio("", ""); },
        [] {
            return *gateway_test::await(
                start_process::startLauncher("user-1", "space-1", "integration", "player-token", false));
        },
    };
    for (const auto& startProgram : starts) {
        QFile::remove(record);
        const auto handle = startProgram();
        ASSERT_TRUE(handle);
        EXPECT_EQ(*gateway_test::await(handle->completion()), 0);
        const QJsonObject recorded = QJsonDocument::fromJson(test_env::readFile(record)).object();
        EXPECT_TRUE(recorded.contains("UVK_PIPE_NAME")) << "the program recorded no start";
        EXPECT_EQ(start_tokens::foundIn(recorded), "")
            << recorded.value("UVK_PIPE_NAME").toString().toStdString();
    }
}

TEST_F(StartProcessTest, TheProgramGetsTheOwnersExecuteBitOnlyAndItsOutputGoesToAFile) {
    qputenv("STAND_IN_EXIT", "3");
    const auto handle =
        *gateway_test::await(start_process::startLauncher("u", "s", "production", "t", false));
    ASSERT_TRUE(handle);
    EXPECT_EQ(*gateway_test::await(handle->completion()), 3);
    EXPECT_EQ(handle->exitCode(), 3);
    EXPECT_EQ(QFile::permissions(start_process::launcherProgram()),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser | QFile::ReadGroup | QFile::ReadOther);
    const QString output = path::applicationSupportDirectory() + "/launcher-output.log";
    EXPECT_EQ(test_env::readFile(output), "standard output line\nstandard error line\n");
    EXPECT_EQ(QFile::permissions(output),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST_F(StartProcessTest, TheStartIsAwaitedWithoutHoldingTheThread) {
    qputenv("STAND_IN_EXIT", "0");
    auto starting = start_process::startLauncher("u", "s", "production", "t", false);
    EXPECT_FALSE(starting.isReady()) << "the start blocked the calling thread until the program ran";
    const auto handle = *gateway_test::await(std::move(starting));
    ASSERT_TRUE(handle);
    EXPECT_EQ(*gateway_test::await(handle->completion()), 0);
}

TEST_F(StartProcessTest, TheOutputFileIsUserOnlyWhateverTheUmaskAndAnEarlierRunLeft) {
    const QString output = path::applicationSupportDirectory() + "/launcher-output.log";
    const mode_t previous = ::umask(0);
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    for (const bool earlier : {false, true}) {
        QFile::remove(output);
        if (earlier) {
            test_env::writeFile(output, "earlier run\n");
            ASSERT_EQ(::chmod(QFile::encodeName(output).constData(), 0666), 0);
        }
        const auto handle =
            *gateway_test::await(start_process::startLauncher("u", "s", "production", "t", false));
        ASSERT_TRUE(handle);
        EXPECT_EQ(*gateway_test::await(handle->completion()), 0);
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << earlier;
        EXPECT_EQ(test_env::readFile(output), "standard output line\nstandard error line\n") << earlier;
    }
}

// Opens the FIFO for reading when `done` is not given in time, so that a start stuck opening it
// for writing goes on (and the test with it) instead of hanging.
class FifoReaderIfStuck {
public:
    explicit FifoReaderIfStuck(QString fifo)
        : watch_([this, fifo = std::move(fifo), ended = done_.get_future()] {
              if (ended.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
                  reader_.reset(
                      ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
              }
          }) {}
    ~FifoReaderIfStuck() { finish(); }

    // Whether the reader had to be opened.
    bool finish() {
        if (watch_.joinable()) {
            done_.set_value();
            watch_.join();
        }
        return reader_.isValid();
    }

private:
    std::promise<void> done_;
    FileDescriptor reader_;
    std::thread watch_;
};

// Someone who can write to the application-support folder plants something else under the
// output file's name: a symbolic link or a second name of a file of the user's (which emptying
// the output would empty and narrow), or a FIFO (whose opening for writing waits for a reader).
// The start fails at once saying why, and leaves what it found as it was.
TEST_F(StartProcessTest, AnOutputFileThatIsNoPlainFileOfItsOwnFailsTheStartAndStaysAsItWas) {
    const QString output = path::applicationSupportDirectory() + "/launcher-output.log";
    const QString target = test_env::freshDir("output-target") + "/kept.txt";
    const QByteArray outputName = QFile::encodeName(output);
    const struct {
        const char* kind;
        std::function<bool()> plant;
        mode_t type;
        const char* reason;
    } cases[] = {
        {"symbolic link", [&] { return QFile::link(target, output); }, S_IFLNK, "is not a plain file"},
        {"hard link",
         [&] { return ::link(QFile::encodeName(target).constData(), outputName.constData()) == 0; }, S_IFREG,
         "has another name"},
        {"FIFO", [&] { return ::mkfifo(outputName.constData(), 0644) == 0; }, S_IFIFO, "is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        test_env::writeFile(target, "kept\n");
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        QFile::remove(output);
        ASSERT_TRUE(c.plant());
        FifoReaderIfStuck unblock(output);
        std::string failure;
        try {
            const auto handle =
                *gateway_test::await(start_process::startLauncher("u", "s", "production", "t", false));
            if (handle) {
                gateway_test::await(handle->completion());
            }
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        EXPECT_FALSE(unblock.finish()) << "the start waited for a reader of the output file";
        EXPECT_NE(failure.find(output.toStdString()), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        struct stat found {};
        ASSERT_EQ(::lstat(outputName.constData(), &found), 0);
        EXPECT_EQ(found.st_mode & S_IFMT, c.type);
        if (c.type == S_IFIFO) {
            EXPECT_EQ(found.st_mode & 07777, 0644u);
        }
        EXPECT_EQ(test_env::readFile(target), "kept\n");
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &found), 0);
        EXPECT_EQ(found.st_mode & 07777, 0644u);
        QFile::remove(output);
    }
}

TEST_F(StartProcessTest, TheProgramWritesToTheFileThatWasCheckedEvenWhenTheNameChangesBeforeTheStart) {
    const QString output = path::applicationSupportDirectory() + "/launcher-output.log";
    const QString moved = test_env::freshDir("moved-output") + "/launcher-output.log";
    const QString target = test_env::freshDir("link-target") + "/kept.txt";
    test_env::writeFile(target, "kept\n");
    QFile::remove(output);
    FileDescriptor opened = start_process::openOutputFile(output);
    ASSERT_TRUE(opened.isValid());
    // Between the check and the start, the checked file moves away and a link takes its name.
    ASSERT_TRUE(QFile::rename(output, moved));
    ASSERT_TRUE(QFile::link(target, output));
    const auto handle = *gateway_test::await(
        start_process::startProgram(start_process::launcherProgram(), {}, std::move(opened)));
    ASSERT_TRUE(handle);
    EXPECT_EQ(*gateway_test::await(handle->completion()), 0);
    EXPECT_EQ(test_env::readFile(target), "kept\n");
    EXPECT_EQ(test_env::readFile(moved), "standard output line\nstandard error line\n");
    QFile::remove(output);
}

TEST_F(StartProcessTest, AChildLeftBehindDoesNotKeepTheProgramRunning) {
    const QString pidFile = test_env::freshDir("grandchild") + "/pid";
    qputenv("STAND_IN_GRANDCHILD_PID", pidFile.toUtf8());
    const auto handle =
        *gateway_test::await(start_process::startLauncher("u", "s", "production", "t", false));
    ASSERT_TRUE(handle);
    const auto exitCode = gateway_test::await(handle->completion(), std::chrono::seconds(30));
    EXPECT_EQ(exitCode, 0);
    const pid_t grandchild = test_env::readFile(pidFile).toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the child still runs while the program counts as ended";
    ::kill(grandchild, SIGKILL);
}

TEST_F(StartProcessTest, AMissingProgramFailsTheStart) {
    QFile::remove(start_process::launcherProgram());
    EXPECT_THROW(gateway_test::await(start_process::startLauncher("u", "s", "production", "t", false)),
                 std::runtime_error);
}

} // namespace
