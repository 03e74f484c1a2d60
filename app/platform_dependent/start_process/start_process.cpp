#include "app/platform_dependent/start_process/start_process.h"

#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/kestrane/requests.h"
#include "app/utils/given_environment.h"
#include "app/utils/path.h"
#include "app/uvk_zorvan/bindings.h"
#include "platform/common/descriptor_limit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <qcoro/qcorosignal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace start_process {

namespace {

QString supportFile(const QString& name) { return QDir(path::applicationSupportDirectory()).filePath(name); }

// Only the owner's execute bit is added; a file that has it is left as it is.
void makeExecutableForOwner(const QString& program) {
    QFile file(program);
    const QFile::Permissions permissions = file.permissions();
    if (file.exists() && !(permissions & QFile::ExeOwner)) {
        file.setPermissions(permissions | QFile::ExeOwner);
    }
}

} // namespace

Variables studioVariables(const QString& gameId, const QString& userId, const QString& templateId,
                          const QString& sceneId, const QString& token, const QString& environment,
                          const QString& region, qint64 launcherPid, const QString& pipeName,
                          const QString& desktopSession) {
    Variables variables{{"id", gameId},
                        {"uid", userId},
                        {"token", token},
                        {"env", environment},
                        {"region", region},
                        {"pid", QString::number(launcherPid)},
                        {"UVK_PIPE_NAME", pipeName},
                        {"desktopSession", desktopSession}};
    if (!templateId.isEmpty()) {
        variables.append({"templateId", templateId});
    }
    if (!sceneId.isEmpty()) {
        variables.append({"sceneId", sceneId});
    }
    return variables;
}

QString environmentName(const QString& environment) {
    if (environment == "staging") {
        return QStringLiteral("staging");
    }
    return environment == "integration" ? QStringLiteral("int") : QStringLiteral("prod");
}

QString launchUri(const QString& userId, const QString& token, const QString& environmentName,
                  const QString& spaceId, bool isDraft) {
    return "zorvan://" + userId + ":" + token + "@" + environmentName + "/game/" + spaceId +
           (isDraft ? QStringLiteral("?status=draft") : QString());
}

QString studioProgram() { return QDir(path::studioDirectory()).filePath("ZorvanStudio"); }

QString launcherProgram() { return QDir(path::launcherDirectory()).filePath("ZorvanLauncher"); }

namespace {

[[noreturn]] void cannotUse(const QString& outputFile, const std::string& reason) {
    throw std::runtime_error("cannot use the output file " + outputFile.toStdString() + ": " + reason);
}

} // namespace

FileDescriptor openOutputFile(const QString& outputFile) {
    const QByteArray name = QFile::encodeName(outputFile);
    // Not emptied on opening: what is found under the name is looked at before anything of it
    // changes. Not waiting either: opening a FIFO for writing would wait for a reader.
    FileDescriptor file(
        ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!file.isValid()) {
        const int error = errno;
        struct stat found {};
        if (::lstat(name.constData(), &found) == 0 && !S_ISREG(found.st_mode)) {
            cannotUse(outputFile, "it is not a plain file");
        }
        cannotUse(outputFile, std::strerror(error));
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) {
        cannotUse(outputFile, std::strerror(errno));
    }
    if (!S_ISREG(opened.st_mode)) {
        cannotUse(outputFile, "it is not a plain file");
    }
    // Another name of the same file (a hard link) would be emptied and narrowed with it.
    if (opened.st_nlink > 1) {
        cannotUse(outputFile, "it has another name (a hard link)");
    }
    // The program gets the descriptor without O_NONBLOCK, as it would any other output file.
    if (::ftruncate(file.get(), 0) != 0 || ::fchmod(file.get(), 0600) != 0 ||
        ::fcntl(file.get(), F_SETFL, O_APPEND) != 0) {
        cannotUse(outputFile, std::strerror(errno));
    }
    return file;
}

QCoro::Task<std::shared_ptr<ProcessHandle>> startProgram(QString program, Variables variables,
                                                         FileDescriptor output) {
    makeExecutableForOwner(program);
    auto process = std::make_unique<QProcess>();
    // Not one of the launcher's own programs: the environment the launcher was given.
    QProcessEnvironment environment = given_environment::given();
    for (const auto& [name, value] : variables) {
        environment.insert(name, value);
    }
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setStandardInputFile(QProcess::nullDevice());
    // No pipe to this process: a child the program leaves behind cannot hold one open. The
    // streams are then pointed at the opened file in the child, after the toolkit has set them up.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const int outputDescriptor = output.get();
    // The program gets the descriptor limit the launcher was started with, not its raised one.
    const rlim_t softLimit = descriptor_limit::softLimitForChildren();
    process->setChildProcessModifier([outputDescriptor, softLimit] {
        if (::dup2(outputDescriptor, STDOUT_FILENO) < 0 || ::dup2(outputDescriptor, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        descriptor_limit::setSoftLimit(softLimit);
    });
    process->start();
    // The child holds its own copies now.
    output.reset();
    // Running follows started, NotRunning follows errorOccurred: one signal tells both outcomes.
    while (process->state() == QProcess::Starting) {
        auto changed = qCoro(process.get(), &QProcess::stateChanged);
        co_await changed;
    }
    if (process->state() != QProcess::Running) {
        throw std::runtime_error("cannot start " + QFileInfo(program).fileName().toStdString() + ": " +
                                 process->errorString().toStdString());
    }
    co_return std::make_shared<ProcessHandle>(std::move(process));
}

namespace {

// The output file is opened first: a start that cannot have it changes nothing, not even the
// program file's mode.
QCoro::Task<std::shared_ptr<ProcessHandle>> startOpened(QString program, Variables variables,
                                                        QString outputFile) {
    FileDescriptor output = openOutputFile(outputFile);
    auto starting = startProgram(std::move(program), std::move(variables), std::move(output));
    co_return co_await starting;
}

} // namespace

QCoro::Task<std::shared_ptr<ProcessHandle>> startStudio(QString gameId, QString userId, QString templateId,
                                                        QString sceneId, QString environment, QString region,
                                                        QString desktopSession,
                                                        std::function<bool()> sessionEnded) {
    const kestrane::Wrapper<RequestTokenReply> token =
        co_await kestrane::withCallPolicy(backend_client::backendClient()->requestToken(
            kestrane::makeRequestTokenArgs(RequestTokenArgs::kStudio)));
    // The token may come after the user signed out: nothing runs for a user who left.
    if (token.error || sessionEnded()) {
        co_return std::shared_ptr<ProcessHandle>();
    }
    const QString pipeName = bindings::contextGet("uvk.pipes.beta.0.name");
    const Variables variables =
        studioVariables(gameId, userId, templateId, sceneId, QString::fromStdString(token.value->token()),
                        environment, region, QCoreApplication::applicationPid(), pipeName, desktopSession);
    auto starting = startOpened(studioProgram(), variables, supportFile("studio-output.log"));
    co_return co_await starting;
}

QCoro::Task<std::shared_ptr<ProcessHandle>> startLauncher(QString userId, QString gameId, QString environment,
                                                          QString token, bool isDraft) {
    const QString pipeName = bindings::contextGet("uvk.pipes.beta.1.name");
    const Variables variables{
        {"ZORVAN_LAUNCH_URI", launchUri(userId, token, environmentName(environment), gameId, isDraft)},
        {"UVK_PIPE_NAME", pipeName}};
    auto starting = startOpened(launcherProgram(), variables, supportFile("launcher-output.log"));
    co_return co_await starting;
}

} // namespace start_process
