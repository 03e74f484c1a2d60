// Links that reach the real launcher while it starts: a double click in a browser, and a link that
// starts the launcher when an update is to be handed over to the real updater first.
#include "platform/common/file_descriptor.h"
#include "tests/app/startup/startup_fixture.h"
#include "tests/support/start_tokens.h"
#include "updater/gate_hold.h"

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace {

using namespace startup_test;

// The spaces whose pages the launcher asked the gateway for, in order, from the development
// server's calls file.
QStringList spacesAskedFor(const QString& callsFile) {
    QStringList spaces;
    for (const QByteArray& line : test_env::readFile(callsFile).split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        const QByteArray method = line.left(blank);
        const QJsonObject request = QJsonDocument::fromJson(line.mid(blank + 1)).object();
        // A published space is looked up by its id, a shared draft by its share key.
        if (method == "GetGameById" || method == "SearchGameById") {
            spaces << request.value("gameId").toString();
        } else if (method == "GetGameByUuid") {
            spaces << request.value("uuid").toString();
        }
    }
    return spaces;
}

// The links "zorvan://vesprin/game/click-N" a launcher's log holds, in the order logged.
QStringList clicksIn(const QString& logFile) {
    QStringList links;
    for (const QString& line : QString::fromUtf8(test_env::readFile(logFile)).split('\n')) {
        const qsizetype at = line.indexOf("zorvan://vesprin/game/click-");
        if (at >= 0) {
            links << line.mid(at).trimmed();
        }
    }
    return links;
}

// How long a step of the start is kept open (an answer held back, the updater's pause), stretched
// as every limit of the tests is for a slower build.
int stretchedMs(int ms) { return test_wait::scaledMs(std::chrono::milliseconds(ms)); }

// How long the development server holds the update check: stretched as the build is slower, but
// always within the gateway call's 10 s, after which the launcher gives the check up.
int heldCheckMs(int ms) { return std::min(stretchedMs(ms), 8000); }

// The running processes of the program.
QList<pid_t> processesOf(const QString& program) {
    QList<pid_t> found;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (number && QFileInfo("/proc/" + entry + "/exe").canonicalFilePath() == wanted) {
            found << pid;
        }
    }
    return found;
}

// The real runner beside the harness in the test's bundle folder, started as the desktop starts
// it for a link, in a home whose session a sign-in through the harness remembered.
class StartLinkTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(QFile::copy(BUNDLE_DIR "/vesprin", bundle + "/vesprin"));
        QFile::setPermissions(bundle + "/vesprin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* name : {"libvesprin.so", "libzorvan_engine.so", "libpanelweb_plugin.so",
                                 "libuvk_transfers.so", "data"}) {
            ASSERT_TRUE(QFile::link(QString(BUNDLE_DIR "/") + name, bundle + "/" + name)) << name;
        }
        home = test_env::freshDir("home");
        calls = test_env::freshDir("calls") + "/calls.txt";
    }

    void TearDown() override {
        // The launcher the updater started again is no child of the test's.
        for (const pid_t pid : processesOf(bundle + "/vesprin")) {
            ::kill(pid, SIGKILL);
        }
        for (const auto& launcher : launchers) {
            launcher->kill();
            launcher->waitForFinished();
        }
    }

    void signInAndRemember(const DevelopmentServer& server) {
        writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
        const StartupRun signIn = start({}, kSignInSteps, home);
        ASSERT_EQ(signIn.exitCode, 0) << signIn.log.join('\n').toStdString();
    }

    // With QProcess::ForwardedOutputChannel, what the start says on its standard error is kept for
    // saidBy.
    QProcess& startWithLink(const QString& link, const QProcessEnvironment& environment,
                            QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
        launchers.push_back(std::make_unique<QProcess>());
        QProcess& launcher = *launchers.back();
        launcher.setProcessEnvironment(environment);
        launcher.setProcessChannelMode(channels);
        launcher.start(bundle + "/vesprin", {link});
        return launcher;
    }

    // What the start said on its standard error so far.
    QByteArray saidBy(QProcess& launcher) { return said[&launcher] += launcher.readAllStandardError(); }

    // The environment of a start that a busy machine holds between its look at the update's gate
    // and its claim of the instance: it makes the file "held" in `steps` once there, and goes on
    // once the file "claim" is there.
    static QProcessEnvironment heldBeforeItsClaim(QProcessEnvironment environment, const QString& steps) {
        environment.insert("LD_PRELOAD", INSTANCE_LOCK_SHIM);
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        environment.insert("ZORVAN_SHIM_INSTANCE_HELD", steps + "/held");
        environment.insert("ZORVAN_SHIM_INSTANCE_AFTER", steps + "/claim");
        return environment;
    }

    QString supportFile(const QString& name) const { return home + "/.local/share/Zorvan/Zorvan/" + name; }

    // A home whose session is remembered, and a development server with the scenario that serves a
    // release of the updater and the creation tool (the launcher's own files stay); the environment
    // of a start. Given `updaterGoesOnAt`, the updater served is a wrapper that runs the real one
    // once that file exists, holding the hand-over between the launcher's start of the updater
    // and the updater's first step as long as the test needs (the descriptors the launcher hands
    // on pass through it).
    void serveAnUpdate(QProcessEnvironment& environment, const QString& scenario = DEVSERVER_SCENARIO,
                       const QString& updaterGoesOnAt = {}) {
        {
            DevelopmentServer withoutUpdate;
            ASSERT_NE(withoutUpdate.gatewayPort, 0) << "the development server did not start";
            signInAndRemember(withoutUpdate);
        }
        const QString trees = test_env::freshDir("trees");
        QDir().mkpath(trees + "/updater");
        if (updaterGoesOnAt.isEmpty()) {
            ASSERT_TRUE(QFile::copy(BUNDLE_DIR "/updater", trees + "/updater/updater"));
        } else {
            // Gives up once the launcher's patience for an updater to show that it runs is over, so
            // that none is left behind.
            const QString wrapper = QStringLiteral("#!/bin/sh\n"
                                                   "tries=0\n"
                                                   "while [ ! -e '%1' ]; do\n"
                                                   "  tries=$((tries + 1))\n"
                                                   "  [ \"$tries\" -lt 2000 ] || exit 1\n"
                                                   "  sleep 0.01\n"
                                                   "done\n"
                                                   "exec '%2' \"$@\"\n")
                                        .arg(updaterGoesOnAt, QStringLiteral(BUNDLE_DIR "/updater"));
            test_env::writeFile(trees + "/updater/updater", wrapper.toUtf8());
            QFile::setPermissions(trees + "/updater/updater",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        test_env::writeFile(trees + "/studio/ZorvanStudio", "#!/bin/sh\n");
        updateServer = std::make_unique<DevelopmentServer>(
            scenario, QStringList{"--update-trees", trees, "--calls-file", calls});
        ASSERT_NE(updateServer->gatewayPort, 0) << "the development server did not start";
        writeSignedConfiguration("integration", "localhost", updateServer->gatewayPort,
                                 updateServer->chatPort);
        test_env::writeFile(bundle + "/settings.json",
                            QJsonDocument(QJsonObject{{"analytics.collector", collector.baseUrl()},
                                                      {"updates.allowHttp", "true"}})
                                .toJson());
        environment = launcherEnvironment(home);
        environment.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
    }

    QString home;
    QString calls;
    std::vector<std::unique_ptr<QProcess>> launchers;
    std::map<const QProcess*, QByteArray> said;
    std::unique_ptr<DevelopmentServer> updateServer;
};

// A double click: the second link comes 0.3 s after the first started the launcher, while the
// start-up is still restoring the session. Both are logged, both are acted on in order once the
// session is restored, and the second one's space is the page shown.
TEST_F(StartLinkTest, TwoLinksAtTheFirstStartAreBothLoggedAndTheLastOnesPageIsShown) {
    // The update check's answer takes 2 s, as on a loaded machine: the start-up is still deciding
    // when the second link comes.
    DevelopmentServer server(scenarioHolding("GetDesktopVersion", 2000), {"--calls-file", calls});
    ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
    signInAndRemember(server);
    ASSERT_TRUE(spacesAskedFor(calls).isEmpty());

    const QProcessEnvironment environment = launcherEnvironment(home);
    QProcess& first = startWithLink("zorvan://vesprin/draft/draft-1", environment);
    // The time between the clicks is the point of the test.
    QTest::qWait(300);
    QProcess& second = startWithLink("zorvan://vesprin/game/game-2", environment);
    ASSERT_TRUE(second.waitForFinished(test_wait::scaledMs(kHarnessLimit)));
    EXPECT_EQ(second.exitCode(), 0) << "the first launcher did not take the second link";

    EXPECT_TRUE(test_wait::until([&] { return spacesAskedFor(calls).contains("game-2"); }, kHarnessLimit))
        << spacesAskedFor(calls).join(", ").toStdString();
    // A moment for a page that must not open after it to announce itself.
    QTest::qWait(500);
    EXPECT_EQ(spacesAskedFor(calls).last(), "game-2") << spacesAskedFor(calls).join(", ").toStdString();
    EXPECT_EQ(spacesAskedFor(calls).count("game-2"), 1);
    const QString log = QString::fromUtf8(test_env::readFile(supportFile("log.txt")));
    EXPECT_TRUE(log.contains("zorvan://vesprin/draft/draft-1")) << log.toStdString();
    EXPECT_TRUE(log.contains("zorvan://vesprin/game/game-2")) << log.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The launcher is closed, an update is pending and the user clicks a link: the launcher logs the
// link, fetches the update, hands over to the real updater and ends; the updater starts it again,
// and once that launcher has restored the session the link's space opens, once. The tokens the
// desktop started the first launcher's window with reach neither the updater nor the launcher it
// starts.
TEST_F(StartLinkTest, ALinkThatStartsTheLauncherWithAnUpdateToHandOverOpensOnceAfterTheUpdatersRestart) {
    QProcessEnvironment environment;
    ASSERT_NO_FATAL_FAILURE(serveAnUpdate(environment));
    start_tokens::addTo(environment);

    const QString link = QStringLiteral("zorvan://vesprin/draft/draft-7");
    QProcess& first = startWithLink(link, environment);
    ASSERT_TRUE(first.waitForFinished(test_wait::scaledMs(kHarnessLimit)))
        << test_env::readFile(supportFile("log.txt")).toStdString();
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(spacesAskedFor(calls).isEmpty()) << "the link was acted on before the update";

    EXPECT_TRUE(test_wait::until([&] { return spacesAskedFor(calls).contains("draft-7"); }, kHarnessLimit))
        << test_env::readFile(supportFile("log.txt")).toStdString() << "\n"
        << test_env::readFile(supportFile("updater.log")).toStdString();
    // A moment for a second opening that must not come.
    QTest::qWait(500);
    EXPECT_EQ(spacesAskedFor(calls), QStringList{"draft-7"});
    const QList<pid_t> restarted = processesOf(bundle + "/vesprin");
    ASSERT_EQ(restarted.size(), 1);
    EXPECT_EQ(start_tokens::foundInProcess(restarted.first()), "");
    const QString before = QString::fromUtf8(test_env::readFile(supportFile("previous-log.txt")));
    EXPECT_TRUE(before.contains(link)) << before.toStdString();
    EXPECT_TRUE(before.contains("Start updater using pid=")) << before.toStdString();
    EXPECT_TRUE(test_env::readFile(supportFile("log.txt")).contains(link.toUtf8()));
    const QByteArray updaterLog = test_env::readFile(supportFile("updater.log"));
    EXPECT_TRUE(updaterLog.contains("with the link it was handed")) << updaterLog.toStdString();
    EXPECT_FALSE(updaterLog.contains(link.toUtf8())) << updaterLog.toStdString();
}

// A link clicked while the launcher starts, whose start a busy machine holds between its look at
// the update's gate and its claim of the instance while the launcher decides to update, hands over
// to the updater and ends. Let go while the updater works, the start finds the instance free but the
// gate held: it never runs a launcher beside the updater, but waits and hands its link to the
// launcher the updater starts, after the link that launcher was handed, and ends with status 0.
TEST_F(StartLinkTest,
       AStartHeldBeforeItsClaimWhileTheLauncherHandsOverGivesItsLinkToTheLauncherTheUpdaterStarts) {
    QProcessEnvironment environment;
    // The update is decided only once the second start is held.
    ASSERT_NO_FATAL_FAILURE(
        serveAnUpdate(environment, scenarioHolding("GetDesktopVersion", heldCheckMs(3000))));
    // The updater is still at work when the held start is let go.
    environment.insert("ZORVAN_UPDATER_PAUSE_MS", QString::number(stretchedMs(3000)));
    const QString log = supportFile("log.txt");
    QProcess& first = startWithLink("zorvan://vesprin/game/click-0", environment);
    ASSERT_TRUE(test_wait::until([&] { return test_env::readFile(log).contains("click-0"); }, kHarnessLimit));

    const QString steps = test_env::freshDir("steps");
    QProcess& held = startWithLink("zorvan://vesprin/game/click-1", heldBeforeItsClaim(environment, steps));
    ASSERT_TRUE(test_wait::until([&] { return QFileInfo::exists(steps + "/held"); }, kHarnessLimit));
    ASSERT_FALSE(test_env::readFile(log).contains("need to update"))
        << "the start was held only after the update was decided";
    ASSERT_TRUE(test_wait::until([&] { return first.state() == QProcess::NotRunning; }, kHarnessLimit))
        << test_env::readFile(log).toStdString();
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_FALSE(test_env::readFile(supportFile("updater.log")).contains("Started the launcher"))
        << "the updater was done before the held start was let go";
    test_env::writeFile(steps + "/claim", "");

    EXPECT_TRUE(test_wait::until([&] { return held.state() == QProcess::NotRunning; }, kHarnessLimit))
        << "the held start runs as a launcher";
    EXPECT_EQ(held.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(held.exitCode(), 0);
    EXPECT_TRUE(test_wait::until([&] { return spacesAskedFor(calls).contains("click-1"); }, kHarnessLimit))
        << test_env::readFile(log).toStdString() << "\n"
        << test_env::readFile(supportFile("updater.log")).toStdString();
    // Both links reach the launcher the updater started, in click order, and it asks for their
    // spaces at once, in an order the gateway may see otherwise; a link clicked after that opens its
    // space last.
    QProcess& later = startWithLink("zorvan://vesprin/game/click-2", environment);
    EXPECT_TRUE(test_wait::until([&] { return later.state() == QProcess::NotRunning; }, kHarnessLimit));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(test_wait::until([&] { return spacesAskedFor(calls).contains("click-2"); }, kHarnessLimit));
    // A moment for a link or an opening that must not come after it.
    QTest::qWait(500);
    EXPECT_EQ(clicksIn(log).join(' ').toStdString(),
              "zorvan://vesprin/game/click-0 zorvan://vesprin/game/click-1 zorvan://vesprin/game/click-2");
    const QStringList spaces = spacesAskedFor(calls);
    EXPECT_EQ(spaces.value(spaces.size() - 1), "click-2") << spaces.join(", ").toStdString();
    EXPECT_LE(spaces.count("click-0"), 1) << spaces.join(", ").toStdString();
    EXPECT_EQ(spaces.count("click-1"), 1) << spaces.join(", ").toStdString();
    EXPECT_EQ(processesOf(bundle + "/vesprin").size(), 1);
}

// Two sessions of one user share the application-support folder, and the other session's launcher
// hands an update over when this one is to: the gate is held (here by the test, as that session's
// updater holds it, for the whole test; this launcher's start waits for it only as long as its wait
// limit, as beside an updater that hangs). The launcher does not hand over: it says why, starts no
// updater, keeps running, and acts on the links it holds: its own and one handed to it before the
// update was decided.
TEST_F(StartLinkTest, ALauncherThatFindsTheGateHeldByAnotherSessionsHandOverKeepsItsWindowAndItsLinks) {
    QProcessEnvironment environment;
    ASSERT_NO_FATAL_FAILURE(
        serveAnUpdate(environment, scenarioHolding("GetDesktopVersion", heldCheckMs(3000))));
    const QString support = home + "/.local/share/Zorvan/Zorvan";
    const FileDescriptor otherHandOver(start_gate::hold(QFile::encodeName(support).constData()));
    ASSERT_TRUE(otherHandOver.isValid()) << std::strerror(errno);
    environment.insert("ZORVAN_UPDATE_WAIT_MS", "500");

    const QString log = supportFile("log.txt");
    QProcess& launcher = startWithLink("zorvan://vesprin/game/click-0", environment);
    ASSERT_TRUE(test_wait::until([&] { return test_env::readFile(log).contains("click-0"); }, kHarnessLimit));
    QProcess& second = startWithLink("zorvan://vesprin/game/click-1", environment);
    EXPECT_TRUE(test_wait::until([&] { return second.state() == QProcess::NotRunning; }, kHarnessLimit));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(test_env::readFile(log).contains("need to update"))
        << "the second link came only after the update was decided";

    const QByteArray warning = "The update is not handed over now: the start gate " +
                               QFile::encodeName(support) +
                               "/updater.lock is held by another launcher handing an update over or by its "
                               "updater; this launcher keeps its window and its links and hands the update "
                               "over at a later start";
    EXPECT_TRUE(test_wait::until([&] { return test_env::readFile(log).contains(warning); }, kHarnessLimit))
        << test_env::readFile(log).toStdString();
    // Both links wait for the start-up and are acted on at once, their spaces asked for in an order
    // the gateway may see otherwise; a link clicked after that opens its space last.
    EXPECT_TRUE(test_wait::until(
        [&] {
            const QStringList asked = spacesAskedFor(calls);
            return asked.contains("click-0") && asked.contains("click-1");
        },
        kHarnessLimit))
        << test_env::readFile(log).toStdString();
    QProcess& third = startWithLink("zorvan://vesprin/game/click-2", environment);
    EXPECT_TRUE(test_wait::until([&] { return third.state() == QProcess::NotRunning; }, kHarnessLimit));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(test_wait::until([&] { return spacesAskedFor(calls).contains("click-2"); }, kHarnessLimit))
        << test_env::readFile(log).toStdString();
    // A moment for an opening that must not come after it.
    QTest::qWait(500);
    const QStringList spaces = spacesAskedFor(calls);
    EXPECT_EQ(spaces.value(spaces.size() - 1), "click-2") << spaces.join(", ").toStdString();
    EXPECT_EQ(launcher.state(), QProcess::Running);
    EXPECT_EQ(processesOf(bundle + "/vesprin").size(), 1);
    EXPECT_FALSE(test_env::readFile(log).contains("Start updater using pid="))
        << test_env::readFile(log).toStdString();
    EXPECT_FALSE(QFileInfo::exists(supportFile("updater.log")))
        << test_env::readFile(supportFile("updater.log")).toStdString();
}

// What stands at the update's gate before the hand-over: nothing, or something else than a file,
// which the launcher moves aside before it takes the gate.
class HandOverLinks : public StartLinkTest, public ::testing::WithParamInterface<const char*> {};

// Links clicked at each step of a hand-over: two before the update is decided, one as the launcher
// starts the updater (it holds the gate from before then), one once it has ended while the updater
// has not yet begun its run, one as the updater begins it and one once it has started the launcher
// again. Each reaches the launcher that comes last once: first those the first launcher held or
// received, through the hand-over, in the order it received them, then the later ones, which wait
// for the updater, in the order clicked. Every start ends with status 0, and the space of a link
// clicked once the launcher has asked for all of theirs is the page shown. The start clicked as the
// updater is started is held between its look at the gate and its claim of the instance until the
// first launcher has ended and a later start waits, as a busy machine may hold it: it found the gate
// held, so it keeps its place before the later one.
TEST_P(HandOverLinks, LinksClickedAtEveryStepOfTheHandOverEachReachTheRestartedLauncherOnceInOrder) {
    const QString steps = test_env::freshDir("steps");
    const QString updaterGoesOn = steps + "/updater-goes-on";
    QProcessEnvironment environment;
    // The update is decided only after the first clicks, and the updater starts its work only once
    // the test lets it.
    ASSERT_NO_FATAL_FAILURE(
        serveAnUpdate(environment, scenarioHolding("GetDesktopVersion", heldCheckMs(4000)), updaterGoesOn));
    // Long enough for the first launcher to end before the updater's run begins.
    environment.insert("ZORVAN_UPDATER_PAUSE_MS", QString::number(stretchedMs(5000)));
    const QString kind = GetParam();
    const QString gate = supportFile("updater.lock");
    if (kind == "a FIFO") {
        ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    } else if (kind == "a folder") {
        ASSERT_TRUE(QDir().mkpath(gate + "/inside"));
    }
    const QString log = supportFile("log.txt");
    const QString updaterLog = supportFile("updater.log");
    const auto says = [](const QString& file, const char* text) {
        return test_env::readFile(file).contains(text);
    };

    QStringList clicked{QStringLiteral("zorvan://vesprin/game/click-0")};
    QProcess& first = startWithLink(clicked.first(), environment);
    ASSERT_TRUE(test_wait::until([&] { return says(log, "click-0"); }, kHarnessLimit));
    // Clicks the next link; returns once its start has ended, waits at the gate in its place (so
    // that no later click can overtake it), or has made the file `held`.
    const auto click = [&](const QProcessEnvironment& startEnvironment, const QString& held = {}) {
        clicked << QStringLiteral("zorvan://vesprin/game/click-%1").arg(clicked.size());
        QProcess& start = startWithLink(clicked.last(), startEnvironment, QProcess::ForwardedOutputChannel);
        EXPECT_TRUE(test_wait::until(
            [&] {
                return saidBy(start).contains("this start waits for it") ||
                       start.state() == QProcess::NotRunning || (!held.isEmpty() && QFileInfo::exists(held));
            },
            kHarnessLimit))
            << clicked.last().toStdString();
    };
    click(environment);
    click(environment);
    ASSERT_FALSE(says(log, "need to update"))
        << "the update was decided before the clicks meant to come first";

    ASSERT_TRUE(test_wait::until([&] { return says(log, "Start updater using pid="); }, kHarnessLimit))
        << test_env::readFile(log).toStdString();
    click(heldBeforeItsClaim(environment, steps), steps + "/held");
    test_env::writeFile(updaterGoesOn, "");

    ASSERT_TRUE(test_wait::until([&] { return first.state() == QProcess::NotRunning; }, kHarnessLimit))
        << test_env::readFile(log).toStdString();
    ASSERT_FALSE(says(updaterLog, "First run for the launcher"))
        << "the updater began before the launcher ended";
    click(environment);
    test_env::writeFile(steps + "/claim", "");

    ASSERT_TRUE(
        test_wait::until([&] { return says(updaterLog, "First run for the launcher"); }, kHarnessLimit))
        << test_env::readFile(updaterLog).toStdString();
    click(environment);
    ASSERT_TRUE(test_wait::until([&] { return says(updaterLog, "Started the launcher"); }, kHarnessLimit))
        << test_env::readFile(updaterLog).toStdString();
    click(environment);
    // The links that waited reach the launcher together, and it asks for their spaces at once, in
    // an order the gateway may see otherwise: one more click once it has asked for them all comes
    // alone, and its space is the page shown.
    ASSERT_TRUE(test_wait::until(
        [&] {
            const QStringList asked = spacesAskedFor(calls);
            return std::all_of(clicked.begin(), clicked.end(),
                               [&](const QString& link) { return asked.contains(link.section('/', -1)); });
        },
        kHarnessLimit))
        << spacesAskedFor(calls).join(", ").toStdString();
    click(environment);

    for (const auto& launcher : launchers) {
        EXPECT_TRUE(
            test_wait::until([&] { return launcher->state() == QProcess::NotRunning; }, kHarnessLimit));
        EXPECT_EQ(launcher->exitCode(), 0)
            << launcher->arguments().join(' ').toStdString() << ": " << saidBy(*launcher).toStdString();
    }
    // Each launcher logs each link as it receives it.
    const QStringList handedOn = clicksIn(supportFile("previous-log.txt"));
    QStringList received;
    ASSERT_TRUE(test_wait::until([&] {
        received = clicksIn(log);
        return received.size() >= clicked.size();
    })) << received.join(", ").toStdString();
    QStringList sorted = received;
    std::sort(sorted.begin(), sorted.end());
    QStringList expected = clicked;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << "each link once";
    // The hand-over keeps the order the first launcher received them in, and the starts that
    // waited at the gate come after them in the order clicked.
    EXPECT_EQ(received.mid(0, handedOn.size()).join(' ').toStdString(), handedOn.join(' ').toStdString());
    QStringList clickedLater = clicked;
    for (const QString& link : handedOn) {
        clickedLater.removeOne(link);
    }
    EXPECT_EQ(received.mid(handedOn.size()).join(' ').toStdString(), clickedLater.join(' ').toStdString());
    const QString lastSpace = received.last().section('/', -1);
    EXPECT_TRUE(test_wait::until([&] { return spacesAskedFor(calls).contains(lastSpace); }, kHarnessLimit))
        << test_env::readFile(log).toStdString() << "\n"
        << test_env::readFile(updaterLog).toStdString();
    // A moment for an opening that must not come after it.
    QTest::qWait(500);
    EXPECT_EQ(spacesAskedFor(calls).last(), lastSpace) << spacesAskedFor(calls).join(", ").toStdString();
    EXPECT_EQ(processesOf(bundle + "/vesprin").size(), 1);
    // The launcher that handed over said what it moved aside, and the updater found nothing to mend.
    const QString handingLog = QString::fromUtf8(test_env::readFile(supportFile("previous-log.txt")));
    const QString updaterSaid = QString::fromUtf8(test_env::readFile(updaterLog));
    if (kind != "nothing") {
        EXPECT_TRUE(handingLog.contains("The start gate " + gate + " is no regular file but " + kind +
                                        "; it is moved aside to " + gate + ".not-a-file"))
            << handingLog.toStdString();
        EXPECT_TRUE(QFileInfo::exists(gate + ".not-a-file"));
    }
    EXPECT_FALSE(handingLog.contains("cannot be moved aside")) << handingLog.toStdString();
    EXPECT_FALSE(updaterSaid.contains("is no regular file")) << updaterSaid.toStdString();
    EXPECT_FALSE(updaterSaid.contains("runs without a gate")) << updaterSaid.toStdString();
}

INSTANTIATE_TEST_SUITE_P(GateBeforeTheHandOver, HandOverLinks,
                         ::testing::Values("nothing", "a FIFO", "a folder"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return QString(row.param).remove(' ').toStdString();
                         });

} // namespace
