/*
 * Provides what the update tests share: manifest entries whose hashes are computed from given
 * content, an environment inside a scratch folder, and readable listings of a folder. A test makes
 * the environment first, adds an updater if one should be startable, then plans with a manager
 * built on it. The environment's callbacks keep the plain pointer to the HandOverLog and use it at
 * each call, so the log has to outlive every copy of the environment, and changes to it take
 * effect at once.
 */
#include "tests/app/update/update_test_support.h"

#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update_test {

QString md5(const QByteArray& content) {
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// Hash and size both come from the content, so an entry always agrees with itself; a test gets a
// difference by writing other bytes to disk. The size is narrowed to 32 bits, which limits content
// to less than 2 GiB.
ManifestFile file(const QStringList& segments, const QByteArray& content, const QString& attributes) {
    ManifestFile result;
    for (const QString& segment : segments) {
        result.add_path(segment.toStdString());
    }
    result.set_hash(md5(content).toStdString());
    result.set_size(static_cast<int32_t>(content.size()));
    result.set_attributes(attributes.toStdString());
    return result;
}

// A link entry has a path and a target but neither hash nor size. The target is stored as given,
// relative or not.
ManifestFile linkFile(const QStringList& segments, const QString& target) {
    ManifestFile result;
    for (const QString& segment : segments) {
        result.add_path(segment.toStdString());
    }
    result.set_link(target.toStdString());
    return result;
}

// The entry is marked as existing even without files, so entry({}) is a release with an empty list
// and not a missing release.
ManifestEntry entry(const QList<ManifestFile>& files, const QString& endpoint, const QString& version) {
    ManifestEntry result;
    result.set_exist(true);
    result.set_version(version.toStdString());
    result.set_endpoint(endpoint.toStdString());
    result.set_changelog("changes of " + version.toStdString());
    for (const ManifestFile& file : files) {
        *result.add_files() = file;
    }
    return result;
}

UpdateEnvironment environment(const QString& scratch, HandOverLog* log, bool dedicated) {
    UpdateEnvironment environment;
    environment.applicationSupportDirectory = scratch + "/support";
    environment.temporaryDirectory = scratch + "/tmp";
    environment.applicationPath = scratch + "/install/vesprin";
    QDir().mkpath(environment.applicationSupportDirectory);
    QDir().mkpath(environment.temporaryDirectory);
    // A manifest entry for vesprin with the content "launcher" therefore counts as unchanged.
    test_env::writeFile(environment.applicationPath, "launcher");
    if (dedicated) {
        test_env::writeFile(scratch + "/install/wardle.json", "{}");
    }
    environment.startDetached = [log](const QString& program, const QStringList& arguments,
                                      const QStringList&, bool*) -> std::optional<ProcessIdentity> {
        // Without a log every start is refused.
        if (log == nullptr) {
            return std::nullopt;
        }
        // Noted before the checks, so refused starts are in the log too and tests can count
        // attempts.
        log->started.append(QStringList{program} + arguments);
        // As the system's start: a program that is not there or not runnable does not start.
        if (!log->startSucceeds || !QFileInfo(program).isExecutable()) {
            return std::nullopt;
        }
        return ProcessIdentity{}; // an updater that has ended by the time anything asks
    };
    environment.nowMs = [log] {
        return QDateTime::currentMSecsSinceEpoch() + (log != nullptr ? log->clockShiftMs : 0);
    };
    // Returns to its caller, unlike a real exit, so the code after the call still runs in tests.
    environment.exitProcess = [log](int code) {
        if (log != nullptr) {
            log->exits.append(code);
        }
    };
    return environment;
}

QByteArray installUpdater(const UpdateEnvironment& environment) {
    const QByteArray program = "#!/bin/sh\n";
    const QString place = environment.applicationSupportDirectory + "/updater/updater";
    test_env::writeFile(place, program);
    // Comes after the write because the file must exist. Without the run bit the start in
    // environment() would refuse the program.
    QFile::setPermissions(place, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return program;
}

void settleHandOver() {
    // The order matters: the pool's work may post events to this thread, and they can be delivered
    // only once that work is done. Posted events are sent directly, without running an event loop.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

int plan(UpdateFilesManager& manager) {
    observable::Cell<int> hashed(QStringLiteral("test.hashed"), 0);
    await_task::finish(manager.calculateFiles(hashed));
    // Read outside any tracking, so that the read does not subscribe anything to the cell.
    return observable::untracked([&] { return hashed.get(); });
}

QStringList keys(const OrderedMap<QString, ManifestFile>& files) {
    QStringList result;
    for (const auto& [path, file] : files) {
        result << path;
    }
    return result;
}

void makeLink(const QString& target, const QString& place) {
    // symlink does not make folders. A failed ASSERT leaves only this helper, and the calling test
    // runs on.
    QDir().mkpath(QFileInfo(place).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(place).constData()), 0)
        << place.toStdString();
}

QStringList snapshot(const QString& folder) {
    QStringList entries;
    // The System flag makes broken links appear as well. Links to folders are listed but not
    // entered, as following them is not asked for.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The 1 skips the slash, so the folder has to be given without one at its end: for "/t/a",
        // "/t/a/b/c" becomes "b/c".
        const QString relative = path.mid(folder.size() + 1);
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        // Links are handled first: lstat does not report them as folders, so they would otherwise
        // be read as files, through their target.
        if (const auto target = update_files_manager::linkTarget(path)) {
            entries << relative + " -> " + QString::fromStdString(*target);
        } else if (S_ISDIR(status.st_mode)) {
            entries << relative + "/";
        } else {
            // The mode is written in octal: a file x with mode 0644 and the bytes hi gives "x
            // (644) = hi".
            entries << relative + " (" + QString::number(status.st_mode & 0777, 8) +
                           ") = " + QString::fromUtf8(test_env::readFile(path));
        }
    }
    // The iterator promises no order, and two snapshots have to compare equal when the folders do.
    entries.sort();
    return entries;
}

} // namespace update_test
