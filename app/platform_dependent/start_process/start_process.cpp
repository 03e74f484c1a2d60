#include "app/platform_dependent/start_process/start_process.h"

#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/kestrane/requests.h"
#include "app/utils/path.h"
#include "app/uvk_zorvan/bindings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <stdexcept>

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

void prepareOutputFile(const QString& outputFile) {
    QFile file(outputFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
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

std::shared_ptr<ProcessHandle> startProgram(const QString& program, const Variables& variables,
                                            const QString& outputFile) {
    makeExecutableForOwner(program);
    prepareOutputFile(outputFile);
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables) {
        environment.insert(name, value);
    }
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(outputFile, QIODevice::Append);
    process->start();
    if (!process->waitForStarted()) {
        throw std::runtime_error("cannot start " + QFileInfo(program).fileName().toStdString() + ": " +
                                 process->errorString().toStdString());
    }
    return std::make_shared<ProcessHandle>(std::move(process));
}

QCoro::Task<std::shared_ptr<ProcessHandle>> startStudio(QString gameId, QString userId, QString templateId,
                                                        QString sceneId, QString environment, QString region,
                                                        QString desktopSession) {
    const kestrane::Wrapper<RequestTokenReply> token =
        co_await kestrane::withCallPolicy(backend_client::backendClient()->requestToken(
            kestrane::makeRequestTokenArgs(RequestTokenArgs::kStudio)));
    if (token.error) {
        co_return std::shared_ptr<ProcessHandle>();
    }
    const QString pipeName = bindings::contextGet("uvk.pipes.beta.0.name");
    const Variables variables =
        studioVariables(gameId, userId, templateId, sceneId, QString::fromStdString(token.value->token()),
                        environment, region, QCoreApplication::applicationPid(), pipeName, desktopSession);
    co_return startProgram(studioProgram(), variables, supportFile("studio-output.log"));
}

QCoro::Task<std::shared_ptr<ProcessHandle>> startLauncher(QString userId, QString gameId, QString environment,
                                                          QString token, bool isDraft) {
    const QString pipeName = bindings::contextGet("uvk.pipes.beta.1.name");
    const Variables variables{
        {"ZORVAN_LAUNCH_URI", launchUri(userId, token, environmentName(environment), gameId, isDraft)},
        {"UVK_PIPE_NAME", pipeName}};
    co_return startProgram(launcherProgram(), variables, supportFile("launcher-output.log"));
}

} // namespace start_process
