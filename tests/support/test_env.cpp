#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

namespace test_env {

namespace {
QString& homeStorage() {
    static QString value;
    return value;
}

// Name the test that a process was started to run on its own, and the file it leaves once it
// ran that test (a filter that matched nothing would pass silently).
constexpr const char* kOwnProcessVariable = "ZORVAN_TEST_OWN_PROCESS";
constexpr const char* kOwnProcessMarkVariable = "ZORVAN_TEST_OWN_PROCESS_MARK";
constexpr int kOwnProcessLimitMs = 120000;
} // namespace

void setHome(const QString& path) { homeStorage() = path; }

QString home() { return homeStorage(); }

QString freshDir(const QString& name) {
    const QString path = home() + "/work/" + name + "-" + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(path);
    return path;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
}

void removeEntry(const QString& path) {
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
        QDir(path).removeRecursively();
    } else {
        QFile::remove(path);
    }
}

namespace {

// A server started for one test process that names where it is reached in its first line of
// output, stopped when the object goes.
class NamingServer {
public:
    NamingServer(const QString& program, const QStringList& arguments) {
        // What the servers say on their error output (a file limit they may not raise, say) is
        // no concern of the tests.
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(program, arguments);
        QByteArray line;
        while (!line.contains('\n') && server_.waitForReadyRead(10000)) {
            line += server_.readAllStandardOutput();
        }
        name_ = QString::fromUtf8(line.trimmed());
        if (name_.isEmpty()) {
            ADD_FAILURE() << program.toStdString()
                          << " did not start: " << server_.errorString().toStdString();
        }
    }

    ~NamingServer() {
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }

    NamingServer(const NamingServer&) = delete;
    NamingServer& operator=(const NamingServer&) = delete;

    // Empty when the server did not start.
    QString name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

// A private X server for one test process: it picks a free display itself and names it.
class PrivateDisplay {
public:
    PrivateDisplay()
        : server_(QStringLiteral("Xvfb"),
                  {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}) {}

    // ":N", or empty when the server did not start.
    QString display() const { return server_.name().isEmpty() ? QString() : ":" + server_.name(); }

private:
    NamingServer server_;
};

// A session bus for one test process, without service files unless given a folder of them:
// nothing else is started on demand, and only what the test itself registers answers there.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QString& serviceFolder = {})
        : daemon_(QStringLiteral("dbus-daemon"),
                  {"--config-file=" + writeConfig(serviceFolder), "--nofork", "--print-address=1"}) {}

    // The bus's address, or empty when the daemon did not start.
    QString address() const { return daemon_.name(); }

private:
    static QString writeConfig(const QString& serviceFolder) {
        const QString config = freshDir("session-bus") + "/bus.conf";
        const QByteArray services =
            serviceFolder.isEmpty()
                ? QByteArray()
                : "  <servicedir>" + serviceFolder.toHtmlEscaped().toUtf8() + "</servicedir>\n";
        writeFile(config, "<busconfig>\n"
                          "  <type>session</type>\n"
                          "  <listen>unix:tmpdir=/tmp</listen>\n"
                          "  <auth>EXTERNAL</auth>\n" +
                              services +
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n");
        return config;
    }

    NamingServer daemon_;
};

void runInOwnProcess(const std::function<void()>& body, const QString& display,
                     const QString& busAddress = {},
                     const std::function<void(QProcessEnvironment&)>& prepare = {}) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromUtf8(test->test_suite_name()) + "." + QString::fromUtf8(test->name());
    if (qEnvironmentVariable(kOwnProcessVariable) == name) {
        writeFile(qEnvironmentVariable(kOwnProcessMarkVariable), "ran");
        body();
        return;
    }
    const QString mark = freshDir("own-process") + "/ran";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) {
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", display);
        // The X11 keymap library hands strndup names that end at their length, not at a NUL,
        // which strict string checks report at the platform's start.
        if (environment.contains("ASAN_OPTIONS")) {
            environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":strict_string_checks=0");
        }
    }
    if (!busAddress.isEmpty()) {
        environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    }
    if (prepare) {
        prepare(environment);
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    environment.insert(kOwnProcessVariable, name);
    environment.insert(kOwnProcessMarkVariable, mark);
    // A shard of the run might leave out the one test the process is for.
    environment.remove("GTEST_TOTAL_SHARDS");
    environment.remove("GTEST_SHARD_INDEX");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + name, "--gtest_repeat=1"});
    if (!process.waitForFinished(kOwnProcessLimitMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << name.toStdString() << " did not end in its own process within " << kOwnProcessLimitMs
                      << " ms";
        return;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit)
        << name.toStdString() << " crashed in its own process";
    EXPECT_EQ(process.exitCode(), 0) << name.toStdString() << " failed in its own process (see its output)";
    EXPECT_TRUE(QFile::exists(mark)) << name.toStdString() << " did not run in its own process";
}

} // namespace

void inOwnProcess(const std::function<void()>& body) { runInOwnProcess(body, {}); }

void inOwnX11Process(const std::function<void()>& body) {
    if (qEnvironmentVariable(kOwnProcessVariable).isEmpty()) {
        const PrivateDisplay display;
        if (!display.display().isEmpty()) {
            runInOwnProcess(body, display.display());
        }
        return;
    }
    runInOwnProcess(body, {});
}

void inOwnProcessOnPrivateBus(const std::function<void()>& body) {
    if (qEnvironmentVariable(kOwnProcessVariable).isEmpty()) {
        const PrivateSessionBus bus;
        if (!bus.address().isEmpty()) {
            runInOwnProcess(body, {}, bus.address());
        }
        return;
    }
    runInOwnProcess(body, {});
}

void inOwnX11ProcessOnPrivateBus(const std::function<void()>& body) {
    if (qEnvironmentVariable(kOwnProcessVariable).isEmpty()) {
        const PrivateSessionBus bus;
        const PrivateDisplay display;
        if (!bus.address().isEmpty() && !display.display().isEmpty()) {
            runInOwnProcess(body, display.display(), bus.address());
        }
        return;
    }
    runInOwnProcess(body, {});
}

void inOwnProcessOnPrivateBus(const std::function<void()>& body,
                              const std::function<void(QProcessEnvironment&)>& prepare) {
    if (qEnvironmentVariable(kOwnProcessVariable).isEmpty()) {
        const PrivateSessionBus bus;
        if (!bus.address().isEmpty()) {
            runInOwnProcess(body, {}, bus.address(), prepare);
        }
        return;
    }
    runInOwnProcess(body, {});
}

void inOwnProcessOnActivatingBus(const std::function<void()>& body,
                                 const std::function<void(const QString&, QProcessEnvironment&)>& prepare) {
    if (!qEnvironmentVariable(kOwnProcessVariable).isEmpty()) {
        runInOwnProcess(body, {});
        return;
    }
    const QString services = freshDir("bus-services");
    QProcessEnvironment added;
    prepare(services, added);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    const PrivateSessionBus bus(services);
    if (!bus.address().isEmpty()) {
        runInOwnProcess(body, {}, bus.address(),
                        [&added](QProcessEnvironment& environment) { environment.insert(added); });
    }
}

void endEventLoop() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

QStringList mappedFilesFrom(const QString& folder) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype start = line.indexOf('/');
        const QString path = start < 0 ? QString() : QString::fromUtf8(line.mid(start));
        if (path.contains(folder)) {
            const QString name = QFileInfo(path).fileName();
            if (!found.contains(name)) {
                found.append(name);
            }
        }
    }
    return found;
}

} // namespace test_env
