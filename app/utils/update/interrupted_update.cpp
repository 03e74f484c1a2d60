#include "app/utils/update/interrupted_update.h"

#include "app/utils/logger.h"
#include "updater/install_journal.h"
#include "updater/install_run.h"
#include "updater/updater_log.h"

#include <QFileInfo>

namespace interrupted_update {

bool settle(const UpdateEnvironment& environment) {
    const QString journal =
        environment.applicationSupportDirectory + "/" + QString::fromLatin1(install_journal::kFileName);
    if (!QFileInfo(journal).isFile()) {
        return true;
    }
    // What it finishes or undoes, step by step, goes where the updater's own lines go.
    updater_log::openIn(environment.applicationSupportDirectory.toStdString());
    const updater::InstallFolder folder(QFileInfo(environment.applicationPath).absolutePath().toStdString());
    const install_run::Settled settled = install_run::settle(journal.toStdString(), folder);
    const QString reason = logger::outside(QString::fromStdString(settled.reason));
    using State = install_run::Settled::State;
    switch (settled.state) {
    case State::none: return true;
    case State::busy:
        logger::log("An updater is at work on the launcher's files: this start leaves them alone",
                    LogLevel::warning);
        return false;
    case State::otherInstall:
        logger::log("The update journal " + journal + " belongs to the install in " + reason +
                        ": it is left alone",
                    LogLevel::warning);
        return true;
    case State::finished:
        logger::log("The last update was stopped while the updater put it in place: it is finished now",
                    LogLevel::warning);
        return true;
    case State::undone:
        logger::log("The last update was stopped part-way" +
                        (reason.isEmpty() ? QString() : " (" + reason + ")") +
                        ": its changes are undone and the launcher's files are as they were before it",
                    LogLevel::error);
        return true;
    case State::failed:
        logger::log("The updater could not apply the last update and put the launcher's files back as they "
                    "were: " +
                        reason,
                    LogLevel::error);
        return true;
    case State::unsettled:
        logger::log("The last update was stopped part-way and can be neither finished nor undone now; "
                    "updater.log says why, and the next start tries again",
                    LogLevel::error);
        return false;
    }
    return true;
}

} // namespace interrupted_update
