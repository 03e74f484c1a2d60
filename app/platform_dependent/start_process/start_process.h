#pragma once

#include "app/platform_dependent/start_process/process_handle.h"
#include "platform/common/file_descriptor.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

// Starts the creation tool and the game player from their installed trees, without arguments;
// what they need travels in variables added to the launcher's own environment. Neither the
// variables nor the tokens they carry are ever logged.
namespace start_process {

using Variables = QList<QPair<QString, QString>>;

// Asks the gateway for a creation-tool token (10 seconds); without one, or once `sessionEnded`
// says that the user who asked has signed out meanwhile, nothing is started and the result is
// null. Throws std::runtime_error when the program cannot be started, among others when its
// output file ("studio-output.log" in the application-support folder) cannot be opened.
QCoro::Task<std::shared_ptr<ProcessHandle>> startStudio(QString gameId, QString userId, QString templateId,
                                                        QString sceneId, QString environment, QString region,
                                                        QString desktopSession,
                                                        std::function<bool()> sessionEnded);

// Starts the game player on the space with the caller's game-player token. Throws
// std::runtime_error when the program cannot be started, among others when its output file
// ("launcher-output.log" in the application-support folder) cannot be opened.
QCoro::Task<std::shared_ptr<ProcessHandle>> startLauncher(QString userId, QString gameId, QString environment,
                                                          QString token, bool isDraft);

// The creation tool's variables in their order; "templateId" and "sceneId" only when not empty.
Variables studioVariables(const QString& gameId, const QString& userId, const QString& templateId,
                          const QString& sceneId, const QString& token, const QString& environment,
                          const QString& region, qint64 launcherPid, const QString& pipeName,
                          const QString& desktopSession);

// "staging", "int" for "integration", "prod" for any other environment.
QString environmentName(const QString& environment);

// "zorvan://<user id>:<token>@<environment name>/game/<space id>", with "?status=draft" for a draft.
QString launchUri(const QString& userId, const QString& token, const QString& environmentName,
                  const QString& spaceId, bool isDraft);

// Where the programs are installed: "ZorvanStudio" in the studio tree, "ZorvanLauncher" in
// the launcher tree.
QString studioProgram();
QString launcherProgram();

// The program's output file, opened for writing: created user-only from the first byte (never
// with the umask's wider mode for a moment), narrowed when an earlier run left it wider, emptied.
// Only a plain file with no other name is used: a symbolic link, a FIFO (never waited on), a
// hard link or anything else under the name throws std::runtime_error saying so and is left as
// it was; so does a file that cannot be opened.
FileDescriptor openOutputFile(const QString& outputFile);

// Starts the program with the variables added to this process's environment; its standard
// output and error go to the output file (opened by openOutputFile). The program gets the opened
// file itself, so what was checked is what it writes to, whatever the name points to by then.
// The program file gets the owner's execute permission when it lacks it, and nothing more. The
// start is awaited on the event loop, so the calling thread goes on meanwhile.
QCoro::Task<std::shared_ptr<ProcessHandle>> startProgram(QString program, Variables variables,
                                                         FileDescriptor output);

} // namespace start_process
