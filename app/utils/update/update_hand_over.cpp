// The last step of an update run: the update script, the updater and the launcher's exit.
#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"
#include "app/utils/update/hand_over_note.h"
#include "app/utils/update/update_files_manager.h"
#include "app/utils/update/update_script.h"
#include "app/utils/update/updater_start.h"
#include "platform/common/file_descriptor.h"
#include "updater/gate_hand_over.h"
#include "updater/gate_hold.h"
#include "updater/start_gate.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxHandedLinkBytes = 512;

// Writes the links to the updater's pipe, one a line, without ever blocking: the updater reads
// them only once this launcher has ended. The pipe takes far more than the links a start holds.
void handOnLinks(FileDescriptor& pipe, const QStringList& links) {
    if (!pipe.isValid()) {
        return;
    }
    ::fcntl(pipe.get(), F_SETFL, O_NONBLOCK);
    for (const QString& link : links) {
        const QByteArray line = link.toUtf8() + '\n';
        // The updater passes on none longer, nor one with a line break.
        if (line.size() > kMaxHandedLinkBytes + 1 || line.count('\n') != 1) {
            continue;
        }
        if (::write(pipe.get(), line.constData(), static_cast<size_t>(line.size())) != line.size()) {
            logger::log("deep link dropped: no room to hand it over to the updater", LogLevel::warning);
        }
    }
    pipe.reset();
}

// Moves whatever else than a file stands at the gate's path aside, as the updater would once it
// runs: the gate must hold from before the links to hand on are picked.
void mendGate(const QString& support) {
    mode_t found = 0;
    const start_gate::Mend mended = start_gate::mend(QFile::encodeName(support).constData(), found);
    const int error = errno;
    if (mended == start_gate::Mend::none) {
        return;
    }
    const QString gate = "The start gate " + logger::outside(support + "/" + start_gate::kFileName) +
                         " is no regular file but " + start_gate::kindOf(found);
    if (mended == start_gate::Mend::stuck) {
        logger::log(gate + " and cannot be moved aside: " + QString::fromLocal8Bit(std::strerror(error)),
                    LogLevel::error);
        return;
    }
    logger::log(gate + "; it is moved aside to " +
                    logger::outside(support + "/" + start_gate::kAsideFileName),
                LogLevel::warning);
}

} // namespace

// Written whole or not at all, and readable only by this user: the updater may run it with
// raised rights.
void UpdateFilesManager::writeScript(const QByteArray& script) const {
    if (!atomic_file::write(updateScriptPath(), script)) {
        throw std::runtime_error("cannot write the update script " + updateScriptPath().toStdString());
    }
}

void UpdateFilesManager::holdHandOver(const QString& why) { handOverHeld_ = why; }

void UpdateFilesManager::releaseHandOver() {
    if (handOverHeld_) {
        logger::log("The update was asked for again: it is handed over to the updater");
        handOverHeld_.reset();
    }
}

QCoro::Task<UpdateFilesManager::HandOver> UpdateFilesManager::updateDesktop() {
    QByteArray script;
    const bool ownFiles = needUpdateFiles(desktopInfo);
    if (ownFiles && handOverHeld_) {
        logger::log(*handOverHeld_, LogLevel::warning);
        co_return HandOver::notApplied;
    }
    if (ownFiles) {
        if (!desktopInfo.tempDirectory || !desktopInfo.workingDirectory) {
            throw std::runtime_error("the launcher's plan has no temp or working folder");
        }
        script = update_files_manager::generateSelfUpdateScript(
            desktopInfo.filesToDelete, update_files_manager::valuesOf(desktopInfo.filesToUpdate),
            desktopInfo.remoteLinks, *desktopInfo.tempDirectory, *desktopInfo.workingDirectory);
    }
    const QString support = environment_.applicationSupportDirectory;
    const auto withoutNote = [&] {
        logger::log("The update is not handed over to the updater: its note " +
                        hand_over_note::pathIn(support) +
                        " cannot be written; the launcher starts without it",
                    LogLevel::error);
        return ownFiles ? HandOver::notApplied : HandOver::inPlace;
    };
    // The other trees were changed in place by the download: with nothing of the launcher's own
    // to apply, a missing updater is no failure.
    if (!ownFiles && !QFileInfo::exists(updaterPath())) {
        writeScript(script);
        logger::log("The update is in place: the launcher's own files needed nothing, so it goes on "
                    "without an updater (there is none at " +
                    updaterPath() + ")");
        co_return HandOver::inPlace;
    }
    // From here on no start runs a launcher beside this one's hand-over: later starts wait at the
    // gate, which the updater holds on, and every link this launcher holds or still receives goes
    // through the pipe to the updater, which starts the launcher again with them.
    mendGate(support);
    FileDescriptor gate(start_gate::hold(QFile::encodeName(support).constData()));
    if (!gate.isValid() && errno == EWOULDBLOCK) {
        // Another launcher of this user (another session) hands over, or its updater works: this
        // one's links would go to an updater that changes nothing.
        logger::log("The update is not handed over now: the start gate " +
                        logger::outside(support + "/" + start_gate::kFileName) +
                        " is held by another launcher handing an update over or by its updater; this "
                        "launcher keeps its window and its links and hands the update over at a later start",
                    LogLevel::warning);
        co_return ownFiles ? HandOver::notApplied : HandOver::inPlace;
    }
    // No note, no hand-over: without it the start after the updater's run could not tell that it
    // ran, and would hand over again and again.
    hand_over_note::Note noted{QString::fromStdString(versionReply.desktopbitsversioninfo().version()),
                               hand_over_note::releaseOf(versionReply), environment_.nowMs(), std::nullopt,
                               false};
    if (!hand_over_note::write(support, noted)) {
        co_return withoutNote();
    }
    try {
        writeScript(script);
    } catch (...) {
        hand_over_note::remove(support);
        throw;
    }
    int ends[2] = {-1, -1};
    const bool piped = ::pipe2(ends, O_CLOEXEC) == 0;
    const FileDescriptor linksRead(piped ? ends[0] : -1);
    FileDescriptor linksWrite(piped ? ends[1] : -1);
    QCoro::Task<std::optional<ProcessIdentity>> starting =
        start_process::startQxr(environment_, updaterPath(), updateScriptPath(), environment_.applicationPath,
                                std::move(gate), linksRead.get());
    noted.updater = co_await std::move(starting);
    if (noted.updater && !hand_over_note::write(support, noted)) {
        // A later start could not tell that this updater still runs: it is stopped while it
        // waits for this launcher to end, before it has changed anything.
        start_process::stop(noted.updater->pid);
        hand_over_note::remove(support);
        co_return withoutNote();
    }
    if (!noted.updater) {
        hand_over_note::remove(support);
        if (!ownFiles) {
            logger::log("The updater " + updaterPath() +
                            " cannot be started: the update is in place all the same, as the "
                            "launcher's own files needed nothing",
                        LogLevel::warning);
            co_return HandOver::inPlace;
        }
        // Retrying cannot help until an updater that runs is installed: a missing one, one
        // without its run bit, or one the system cannot start or load (another format, a
        // missing loader or library). The files already fetched are kept and not fetched again.
        const QFileInfo updater(updaterPath());
        const QString problem =
            !updater.exists() ? "No updater at " + updaterPath() + " to apply the update"
            : !updater.isExecutable()
                ? "The updater " + updaterPath() + " is not runnable and cannot apply the update"
                : "The updater " + updaterPath() + " cannot be started to apply the update";
        logger::log(problem + ": the launcher starts without it" +
                        (desktopInfo.tempDirectory
                             ? "; its new files wait in " + *desktopInfo.tempDirectory + " for a later start"
                             : QString()),
                    LogLevel::error);
        co_return HandOver::notApplied;
    }
    if (environment_.handOverLinks) {
        QCoro::Task<QStringList> handing = environment_.handOverLinks();
        handOnLinks(linksWrite, co_await std::move(handing));
    }
    environment_.exitProcess(0);
    co_return HandOver::started;
}
