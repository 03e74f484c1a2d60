#include "app/utils/update/updater_start.h"

#include "app/utils/given_environment.h"
#include "app/utils/logger.h"
#include "platform/common/descriptor_limit.h"
#include "platform/common/file_descriptor.h"
#include "platform/common/spawn_setup.h"
#include "platform/common/updater_handshake.h"
#include "updater/gate_hand_over.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <qcoro/qcorofuture.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace start_process {

namespace {

// What the program wrote before its line, kept for the log; a loader's message is short.
constexpr qsizetype kKeptOutput = 4096;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// How the process ended, waiting for it until the deadline; it is killed after that.
QString endOf(pid_t child, const QDeadlineTimer& deadline) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        stop(child);
        return QStringLiteral("it closed its standard error without showing that it runs");
    }
    if (ended < 0) {
        return "it ended before it ran: " + errorText(errno);
    }
    return WIFEXITED(status)
               ? "it ended with exit code " + QString::number(WEXITSTATUS(status)) + " before it ran"
               : "it was ended by signal " + QString::number(WTERMSIG(status)) + " before it ran";
}

} // namespace

std::optional<QString> startAndAwaitRunning(const QString& program, const QStringList& arguments,
                                            const QStringList& environment,
                                            std::chrono::milliseconds patience, qint64* started,
                                            bool* ownGate) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return "no pipe to it: " + errorText(errno);
    }
    const FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    FileDescriptor ownError(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!ownError.isValid()) {
        ownError = FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
    std::vector<std::string> argumentTexts{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments) {
        argumentTexts.push_back(argument.toStdString());
    }
    std::vector<std::string> environmentTexts;
    const std::string variable = std::string(updater_handshake::kStandardErrorVariable) + "=";
    std::vector<int> handedOn;
    bool gateHandedOn = false;
    for (const QString& entry : environment) {
        std::string text = QFile::encodeName(entry).toStdString();
        if (text.compare(0, variable.size(), variable) == 0) {
            continue;
        }
        for (const char* named : {start_gate::kHandedOnVariable, updater_handshake::kLinksVariable}) {
            const std::string prefix = std::string(named) + "=";
            if (text.compare(0, prefix.size(), prefix) == 0) {
                handedOn.push_back(std::atoi(text.c_str() + prefix.size()));
                gateHandedOn = gateHandedOn || named == start_gate::kHandedOnVariable;
            }
        }
        environmentTexts.push_back(std::move(text));
    }
    environmentTexts.push_back(variable + std::to_string(ownError.get()));

    SpawnSetup setup;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The same descriptor on both sides only clears its close-on-exec flag.
    ::posix_spawn_file_actions_adddup2(&setup.actions, ownError.get(), ownError.get());
    for (const int descriptor : handedOn) {
        ::posix_spawn_file_actions_adddup2(&setup.actions, descriptor, descriptor);
    }
    ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDERR_FILENO);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, argumentTexts.front().c_str(), &setup.actions, &setup.attributes,
                                    spawnList(argumentTexts).data(), spawnList(environmentTexts).data());
    if (error != 0) {
        return "cannot start it: " + errorText(error);
    }
    writeEnd.reset(); // the updater holds the only writing end now

    const QDeadlineTimer deadline(patience);
    const QByteArray line(updater_handshake::kRunningLine);
    QByteArray output;
    for (;;) {
        pollfd entry{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            stop(child);
            return "it did not show within " + QString::number(patience.count()) + " ms that it runs";
        }
        char buffer[1024];
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count > 0) {
            output.append(buffer, count);
            if (output.contains(line)) {
                *started = child;
                if (ownGate != nullptr) {
                    *ownGate = gateHandedOn && !output.contains(start_gate::kHeldLine);
                }
                return std::nullopt;
            }
            output = output.right(kKeptOutput);
            continue;
        }
        const QString text = QString::fromLocal8Bit(output).trimmed();
        return endOf(child, deadline) + (text.isEmpty() ? QString() : ": " + text);
    }
}

void stop(qint64 pid) {
    const auto child = static_cast<pid_t>(pid);
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

QCoro::Task<std::optional<ProcessIdentity>> startQxr(const UpdateEnvironment& environment,
                                                     const QString& updaterPath, const QString& scriptPath,
                                                     const QString& applicationPath, FileDescriptor gate,
                                                     int linksPipe) {
    const QString pid = QString::number(QCoreApplication::applicationPid());
    logger::log("Start updater using pid=" + pid + ", applicationPath=" + applicationPath);
    const QStringList arguments{"false", pid, scriptPath, applicationPath};
    // Made here, not on the worker below: the environment the launcher was given, which the
    // updater hands on to the launcher it starts again, and what the updater alone is told: the
    // descriptor limit of the launcher's start, and the link the start holds (in the environment,
    // readable by this user alone, not on the command line; the updater passes it on to the
    // launcher and logs it nowhere).
    QProcessEnvironment given = given_environment::given();
    given.remove(QString::fromLatin1(descriptor_limit::kStartSoftLimitVariable));
    // Descriptors are named for this start alone, never as some earlier start's environment had them.
    given.remove(QString::fromLatin1(start_gate::kHandedOnVariable));
    given.remove(QString::fromLatin1(updater_handshake::kLinksVariable));
    QStringList variables = given.toStringList();
    if (const std::string limit = descriptor_limit::startLimitEntry(); !limit.empty()) {
        variables << QString::fromStdString(limit);
    }
    if (const QString link = environment.heldLink ? environment.heldLink() : QString(); !link.isEmpty()) {
        variables << QString::fromLatin1(updater_handshake::kLinkVariable) + "=" + link;
    }
    if (linksPipe >= 0) {
        variables << QString::fromLatin1(updater_handshake::kLinksVariable) + "=" +
                         QString::number(linksPipe);
    }
    QStringList withGate = variables;
    if (gate.isValid()) {
        withGate << QString::fromLatin1(start_gate::kHandedOnVariable) + "=" + QString::number(gate.get());
    }
    // Waiting for the updater to show that it runs keeps the window drawing.
    const auto start = environment.startDetached;
    auto heldGate = std::make_shared<FileDescriptor>(std::move(gate));
    QFuture<std::optional<ProcessIdentity>> starting =
        QtConcurrent::run([start, updaterPath, arguments, variables, withGate, heldGate] {
            bool ownGate = false;
            std::optional<ProcessIdentity> updater = start(updaterPath, arguments, withGate, &ownGate);
            // Held by the updater now, or of no use: an updater of an earlier release takes its
            // own, and finding this one held it changes nothing and ends.
            heldGate->reset();
            if (!updater || !ownGate) {
                return updater;
            }
            logger::log("The updater " + updaterPath +
                        " takes no gate handed to it: it is started again once it has ended");
            const QDeadlineTimer patience(std::chrono::seconds(15));
            int status = 0;
            const auto child = static_cast<pid_t>(updater->pid);
            while (::waitpid(child, &status, WNOHANG) == 0) {
                if (patience.hasExpired()) {
                    // It took its own and is at work.
                    return updater;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return start(updaterPath, arguments, variables, nullptr);
        });
    std::optional<ProcessIdentity> started = co_await starting;
    co_return started;
}

} // namespace start_process
