// Stands in for the launcher in the black-box update tests: from its own install folder it
// counts and plans the trees against the manifest file named by ZORVAN_PROBE_MANIFEST (a
// binary GetDesktopVersionReply) as the loading screen does, runs the download session, resuming a failed run
// a few times, and hands over to the updater. ZORVAN_PROBE_CLOCK_SHIFT_MS moves its clock. Each run appends
// lines to ZORVAN_PROBE_RECORD: "plan" with the counts, then "no update", or the analytics events and the
// final status.
#include "app/utils/path.h"
#include "app/utils/spawn.h"
#include "app/utils/update/download_manager.h"
#include "app/utils/update/local_files_manager.h"
#include "app/utils/update/update_check.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <memory>

namespace {

void record(const QString& line) {
    QFile file(qEnvironmentVariable("ZORVAN_PROBE_RECORD"));
    if (file.open(QIODevice::Append)) {
        file.write(line.toUtf8() + "\n");
    }
}

QCoro::Task<> run(GetDesktopVersionReply manifest, UpdateEnvironment environment, int total) {
    int hashed = 0;
    QCoro::Task<std::shared_ptr<UpdateFilesManager>> planning =
        update_check::planUpdate(std::move(manifest), std::move(environment), [&hashed] { ++hashed; });
    const std::shared_ptr<UpdateFilesManager> plans = co_await std::move(planning);
    record(QString("plan %1/%2").arg(hashed).arg(total));
    if (!plans) {
        record("no update");
        QCoreApplication::exit(0);
        co_return;
    }
    auto* manager = new DownloadManager(
        plans, [](DownloadStatus status) { record(toString(status)); },
        DownloadOptions{std::chrono::milliseconds(100), [](const QString& name, const auto&) {
                            record(name);
                        }});
    manager->setParent(QCoreApplication::instance());
    manager->setHandOverFailedHandler([](std::function<void()>) {
        record("hand-over failed");
        QCoreApplication::exit(3);
    });
    manager->setGoOnHandler([](UpdateFilesManager::HandOver outcome) {
        record(outcome == UpdateFilesManager::HandOver::inPlace ? "in place" : "not applied");
        QCoreApplication::exit(0);
    });
    QObject::connect(manager, &DownloadManager::statusChanged, manager, [manager](DownloadStatus status) {
        static int resumes = 0;
        if (status == DownloadStatus::failed && ++resumes <= 5) {
            // A pause, as the update screen makes, so that a test can mend the install meanwhile.
            QTimer::singleShot(200, manager,
                               [manager] { spawn(manager->resume(false), QStringLiteral("resume")); });
        } else if (status == DownloadStatus::failed) {
            QCoreApplication::exit(2);
        }
    });
    co_await manager->startTask();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    path::initialize();
    QFile manifestFile(qEnvironmentVariable("ZORVAN_PROBE_MANIFEST"));
    GetDesktopVersionReply manifest;
    if (!manifestFile.open(QIODevice::ReadOnly) ||
        !manifest.ParseFromString(manifestFile.readAll().toStdString())) {
        record("no manifest");
        return 1;
    }
    UpdateEnvironment environment = UpdateEnvironment::fromProcess();
    // A start at a later time.
    const qint64 shift = qEnvironmentVariable("ZORVAN_PROBE_CLOCK_SHIFT_MS").toLongLong();
    environment.nowMs = [shift] {
        return QDateTime::currentMSecsSinceEpoch() + shift;
    };
    const int total = LocalFilesManager(environment).calculateTotalFiles();
    // Inside the event loop, so that a run that ends without waiting can still end it.
    QTimer::singleShot(0, &application, [manifest, environment, total] {
        spawn(run(manifest, environment, total), QStringLiteral("probe"));
    });
    return application.exec();
}
