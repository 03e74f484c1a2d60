/*
 * Builds a launcher install in a scratch folder, serves a release for it from a local host and
 * runs the launcher as a real child process. The release is whatever lies in the served folder, so
 * the serving methods have to run before the manifest is made. A run gets its manifest and the
 * place for its record through environment variables, and the tests judge it by that record, the
 * exit code and snapshots of the folders.
 */
#include "tests/app/update/installed_launcher.h"

#include "devserver/update/update_trees.h"
#include "platform/common/file_descriptor.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <fcntl.h>
#include <sys/file.h>

using namespace update_test;

void InstalledLauncher::SetUp() {
    root = test_env::freshDir("interrupted");
    served = root + "/served";
    QDir().mkpath(served);
    host = std::make_unique<devserver::FileHost>(served);
    ASSERT_TRUE(host->start());
}

// An empty result means both lists hold the same entries; order and repeats are not compared. For
// actual {a, b} and expected {b, c} it gives "+ a; - c".
std::string InstalledLauncher::differences(const QStringList& actual, const QStringList& expected) {
    QStringList lines;
    for (const QString& entry : actual) {
        if (!expected.contains(entry)) {
            lines << "+ " + entry.left(60);
        }
    }
    for (const QString& entry : expected) {
        if (!actual.contains(entry)) {
            lines << "- " + entry.left(60);
        }
    }
    return lines.join("; ").toStdString();
}

void InstalledLauncher::copyFile(const QString& from, const QString& to,
                                 QFileDevice::Permissions permissions) {
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so an existing target has to go first.
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
    QFile::setPermissions(to, permissions);
}

// Tries the lock without waiting, so a journal held by another process gives false at once. A
// journal that cannot be opened, such as one not yet created, counts as free.
bool InstalledLauncher::journalFree(const QString& support) {
    const FileDescriptor journal(
        ::open(QFile::encodeName(support + "/update_journal").constData(), O_RDONLY | O_CLOEXEC));
    return !journal.isValid() || ::flock(journal.get(), LOCK_EX | LOCK_NB) == 0;
}

InstalledLauncher::Install InstalledLauncher::makeInstall(const QString& name, const QString& updater,
                                                          const QString& folder) const {
    const QString at = root + "/" + name;
    // An empty folder argument means the default "install" folder. The support folder lies below
    // base + "/data", which runLauncher passes as XDG_DATA_HOME; the two have to stay in step.
    const Install install{at, folder.isEmpty() ? at + "/install" : folder, at + "/data/Zorvan/Zorvan"};
    copyFile(ZORVAN_UPDATE_PROBE, install.folder + "/vesprin", kProgram);
    copyFile(ZORVAN_UVK_LIBRARY, install.folder + "/libuvk.so", kProgram);
    copyFile(ZORVAN_UVK_TRANSFERS_MODULE, install.folder + "/libuvk_transfers.so", kProgram);
    test_env::writeFile(install.folder + "/wardle.json", "{}");
    test_env::writeFile(install.folder + "/settings.json", R"({"updates.allowHttp": "true"})");
    copyFile(updater, install.support + "/updater/updater", kProgram);
    return install;
}

void InstalledLauncher::serveRelease(const QString& updater) const {
    copyFile(updater, served + "/updater/updater", kProgram);
    const QString desktop = served + "/desktop";
    QByteArray launcher = test_env::readFile(ZORVAN_UPDATE_PROBE);
    // Bytes appended to an ELF program do not stop it from running, so release B differs from the
    // installed launcher in content yet still starts. The two libraries are the same as the
    // installed ones.
    test_env::writeFile(desktop + "/vesprin", launcher.append("release B"));
    QFile::setPermissions(desktop + "/vesprin", kProgram);
    copyFile(ZORVAN_UVK_LIBRARY, desktop + "/libuvk.so", kProgram);
    copyFile(ZORVAN_UVK_TRANSFERS_MODULE, desktop + "/libuvk_transfers.so", kProgram);
}

void InstalledLauncher::serveNewLibrary() const {
    writeFile(served + "/desktop/lib/libz.so.1.2", "z 1.2");
    // Link targets are relative to the link's own folder: libz.so leads to lib/libz.so.1 and that
    // to libz.so.1.2 beside it.
    makeLink("libz.so.1.2", served + "/desktop/lib/libz.so.1");
    makeLink("lib/libz.so.1", served + "/desktop/libz.so");
}

// Uses the same link name libz.so.1 as the new release but points it at 1.1, so an update has to
// turn an existing link to another file.
void InstalledLauncher::installOldLibrary(const Install& at) const {
    writeFile(at.folder + "/lib/libz.so.1.1", "z 1.1");
    makeLink("libz.so.1.1", at.folder + "/lib/libz.so.1");
}

void InstalledLauncher::writeFile(const QString& path, const QByteArray& content) const {
    test_env::writeFile(path, content);
    QFile::setPermissions(path, kData);
}

GetDesktopVersionReply InstalledLauncher::manifest() const {
    return devserver::manifestFromTrees(served, host->url(""), "2.0.0");
}

QStringList InstalledLauncher::releaseB(const Install& at) const {
    QStringList tree = snapshot(served + "/desktop");
    for (const QString& entry : snapshot(at.folder)) {
        // These two files belong to the install and are not served, so they are added from there.
        // The space after each name keeps longer names with the same start out.
        if (entry.startsWith("wardle.json ") || entry.startsWith("settings.json ")) {
            tree << entry;
        }
    }
    tree.sort();
    return tree;
}

QStringList InstalledLauncher::record(const Install& at) {
    return QString::fromUtf8(test_env::readFile(at.base + "/record.txt")).split('\n', Qt::SkipEmptyParts);
}

// Returns the launcher's exit code, -1 if it did not finish in time or could not start, and -2 if
// it crashed.
int InstalledLauncher::runLauncher(const Install& at, const GetDesktopVersionReply& reply,
                                   const QHash<QString, QString>& extra) const {
    // A record left by an earlier run could otherwise satisfy awaitNoUpdate.
    QFile::remove(at.base + "/record.txt");
    test_env::writeFile(at.base + "/manifest.bin", QByteArray::fromStdString(reply.SerializeAsString()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", at.base + "/data");
    environment.insert("XDG_CACHE_HOME", at.base + "/cache");
    environment.insert("ZORVAN_PROBE_MANIFEST", at.base + "/manifest.bin");
    environment.insert("ZORVAN_PROBE_RECORD", at.base + "/record.txt");
    environment.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
    // /bin/false exits with a failure, so any attempt to elevate through this command fails
    // without a prompt.
    environment.insert("ZORVAN_UPDATER_ELEVATE_COMMAND", "/bin/false");
    // The extra values go in last, so a test can replace a default above, such as the pause of 0.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(at.folder + "/vesprin", {});
    if (!process.waitForFinished(test_wait::scaledMs(kRunLimit))) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// Both conditions must hold in the same check: the record has a line that is exactly "no update",
// and nobody holds the journal's lock.
bool InstalledLauncher::awaitNoUpdate(const Install& at) {
    return test_wait::until([&at] { return record(at).contains("no update") && journalFree(at.support); },
                            kRunLimit);
}
