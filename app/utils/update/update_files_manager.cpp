/*
 * Compares the manifest's trees with the installed folders and keeps one plan per tree of what to
 * fetch, delete and link. calculateFiles plans the trees one after another; each plan is made by
 * planTree on a pool thread, while runCounting carries the count of hashed files back to the
 * calling thread. A refused tree yields an empty plan, so the later questions and steps find
 * nothing to do for it. deleteFiles and linkFiles work from the stored plans, so calculateFiles
 * must have ended first, and deleteFiles must come before linkFiles. Both leave the desktop tree
 * alone.
 */
#include "app/utils/update/update_files_manager.h"

#include "app/utils/logger.h"
#include "app/utils/update/manifest_check.h"
#include "app/utils/update/planned_tree.h"
#include "app/utils/update/tree_walk.h"
#include "app/utils/update/update_script.h"
#include "app/uvk_zorvan/download.h"
#include "platform/common/partial_file.h"
#include "updater/journal/install_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <qcoro/qcorofuture.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace update_files_manager {

namespace {

// Matched whole against the path relative to the tree's root: ".DS_Store" at the top matches,
// "Resources/.DS_Store" does not.
constexpr std::array<const char*, 5> kIgnored = {
    ".DS_Store", "Resources/wardle.json", "wardle.json", "debug.log",
    "ZorvanStudio_Data\\Plugins\\x86_64\\VuplexWebViewChromium\\log-"
    "chromium.txt"};
// Beside them, in the launcher's own tree: the deployment's settings, written at deployment
// and read at start like the signed configuration.
constexpr const char* kLauncherSettings = "settings.json";

// The partial files of a download that the files still to fetch may have left, with the file
// each belongs to: kept for the download to go on.
class PartialFiles {
public:
    PartialFiles(const OrderedMap<QString, ManifestFile>& remote, const OrderedMap<QString, QString>& local)
        : remote_(remote), local_(local) {}

    // The suffix test comes first because it is cheap. The set is built at the first path that
    // passes it, so a tree without partial files never pays for the pass over the manifest.
    bool contains(const QString& path) {
        if (!path.endsWith(QLatin1String(partial_file::kSuffix))) {
            return false;
        }
        if (!made_) {
            made_ = true;
            for (const auto& [wanted, file] : remote_) {
                const auto present = local_.find(wanted);
                // A file is still wanted when it is missing or its MD5 differs. Once the right
                // file is in place, its partial file is no longer in the set and is deleted like
                // other leftovers. Links have no download and so no partial file.
                if (file.link().empty() &&
                    (present == local_.end() ||
                     present->second != QString::fromStdString(file.hash()).toLower())) {
                    partials_.insert(bindings::partialFile(wanted));
                }
            }
        }
        return partials_.contains(path);
    }

private:
    // References, not copies: both maps must outlive this object and stay unchanged once the set
    // is built.
    const OrderedMap<QString, ManifestFile>& remote_;
    const OrderedMap<QString, QString>& local_;
    bool made_ = false;
    QSet<QString> partials_;
};

} // namespace

// Asked for downloads and for deletions alike, so an ignored file is neither replaced nor removed,
// even when the manifest lists it. "settings.json" is an ordinary file in the other trees.
bool isIgnored(const QString& relativePath, bool isDesktopClient) {
    for (const char* ignored : kIgnored) {
        if (relativePath == QLatin1String(ignored)) {
            return true;
        }
    }
    return isDesktopClient && relativePath == QLatin1String(kLauncherSettings);
}

OrderedMap<QString, ManifestFile> filesToMap(const ManifestEntry& entry) {
    OrderedMap<QString, ManifestFile> files;
    if (!entry.exist()) {
        return files;
    }
    // Taken by value because the hash is rewritten below; the manifest itself stays as received.
    for (ManifestFile file : entry.files()) {
        const std::optional<QString> path = manifest_check::relativePath(file);
        if (!path) {
            continue; // never planned; the entry check has refused such a manifest already
        }
        *file.mutable_hash() = QString::fromStdString(file.hash()).toLower().toStdString();
        // A path listed twice keeps its last entry. fetchUpdaterUnlessRunnable searches from the
        // back to arrive at the same one.
        files.insertOrAssign(*path, std::move(file));
    }
    return files;
}

QList<ManifestFile> valuesOf(const OrderedMap<QString, ManifestFile>& files) {
    QList<ManifestFile> values;
    for (const auto& [path, file] : files) {
        values.append(file);
    }
    return values;
}

// Serves two comparisons: the manifest against the installed tree, then the result of that against
// the temp folder. With a, b and c in the manifest and a right MD5 for a in the tree, the first
// gives b and c; if the temp folder holds a good b, the second leaves c.
FilesToDownload calculateFilesToDownload(const OrderedMap<QString, ManifestFile>& remote,
                                         const OrderedMap<QString, QString>& local, bool isDesktopClient) {
    FilesToDownload result;
    for (const auto& [path, file] : remote) {
        if (isIgnored(path, isDesktopClient)) {
            continue;
        }
        // Links are passed on without a look at what is installed; linkTreeFiles deals with what
        // stands in their place.
        if (!file.link().empty()) {
            result.links.append(file);
            continue;
        }
        const auto found = local.find(path);
        // Compared as plain text, so the remote hashes must be lowercase already, as filesToMap
        // makes them.
        if (found != local.end() && found->second == QString::fromStdString(file.hash())) {
            continue;
        }
        result.files.insertOrAssign(path, file);
    }
    return result;
}

std::optional<std::string> linkTarget(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return std::nullopt;
    }
    // One byte more than lstat reported, to notice a target that grew in between. For a reported 5
    // the buffer holds 6; if readlink fills all 6, the target may have been cut off, and nothing
    // is returned rather than a part of it.
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    // readlink writes no terminating zero, so the length it returned sets the end of the string.
    target.resize(static_cast<size_t>(length));
    return target;
}

// Starts from what is installed: a local file the manifest does not list is deleted unless one of
// the exceptions below spares it. An empty manifest map would therefore list nearly the whole
// tree, which is why calculateUpdateFiles stops early for an absent entry.
QStringList calculateFilesToDelete(const OrderedMap<QString, ManifestFile>& remote,
                                   const OrderedMap<QString, QString>& local, bool isDesktopClient) {
    QStringList result;
    PartialFiles partials(remote, local);
    for (const auto& [path, md5] : local) {
        const QStringList segments = path.split(u'/');
        // Just the direct parent folder counts: "x/GPUCache/data" is kept, "GPUCache/sub/data" is
        // not covered by this test.
        if (isDesktopClient && segments.size() >= 2 && segments[segments.size() - 2] == "GPUCache") {
            continue;
        }
        // What an update staged or kept aside beside the launcher's files is no file of any release
        // (one that names such a path is refused): what a run could not remove, the journal library
        // removes, and a copy that stays is no change to hand over.
        if (isDesktopClient && std::any_of(segments.begin(), segments.end(), [](const QString& segment) {
                // Each segment is tested, not just the last, so files beneath a folder with such a
                // name are spared too.
                return install_journal::isRunName(QFile::encodeName(segment).toStdString());
            })) {
            continue;
        }
        // Being listed is enough, whatever the MD5: a changed file is replaced by the update, not
        // deleted.
        if (remote.contains(path) || isIgnored(path, isDesktopClient) || partials.contains(path)) {
            continue;
        }
        result << path;
    }
    return result;
}

} // namespace update_files_manager

namespace {

using namespace update_files_manager;

// Links are kept apart from the hashed files, so they do not reach filesToDelete and are handled
// by deleteTreeFiles on their own.
struct TreeScan {
    OrderedMap<QString, QString> hashes;
    QStringList links;
};

// Hashes the tree on the calling thread, calling onHashed once per file.
TreeScan scanTree(const QString& root, const std::function<void()>& onHashed) {
    TreeScan scan;
    tree_walk::walk(root, {.hashed =
                               [&](const QString& path, const QString& md5) {
                                   scan.hashes.insertOrAssign(path, md5);
                                   // May be empty: the scan of the temp folder passes none, so its
                                   // files do not add to the count shown for the installed trees.
                                   if (onHashed) {
                                       onHashed();
                                   }
                               },
                           .link =
                               [&](const QString& path) {
                                   scan.links << path;
                               }});
    return scan;
}

// Runs the job on a pool thread; the job calls its argument once per file it hashes there.
// `onHashed` runs on this thread with the count hashed since its last call: as the files are
// hashed, one queued call at a time so that the window draws in between, and for the rest once
// the job is done.
template <typename Result>
QCoro::Task<Result> runCounting(std::function<Result(const std::function<void()>& hashed)> job,
                                std::function<void(int count)> onHashed) {
    // Shared by the pool thread and the awaiting one. The two atomics are touched from both; the
    // plain fields belong to the awaiting thread alone. It is held by shared_ptr because a queued
    // call may still run after the coroutine has ended.
    struct Delivery {
        std::atomic<int> hashed{0};
        std::atomic<bool> queued{false};
        int delivered = 0; // this thread's
        bool closed = false;
    };
    auto delivery = std::make_shared<Delivery>();
    const auto deliver = [delivery, onHashed] {
        // Cleared before the count is read. A file hashed after the read then finds no call queued
        // and queues one; in the other order its count could wait for the next file or the end of
        // the job.
        delivery->queued = false;
        const int now = delivery->hashed.load();
        // Delivers the difference, not the total: with 7 hashed and 3 delivered, onHashed gets 4.
        // A call that finds nothing new stays silent.
        if (!delivery->closed && now > delivery->delivered) {
            const int count = now - delivery->delivered;
            delivery->delivered = now;
            onHashed(count);
        }
    };
    QObject* const mainThread = QCoreApplication::instance();
    const std::function<void()> hashed = [delivery, deliver, mainThread] {
        ++delivery->hashed;
        // exchange returns the old value, so a new call is queued just when none is waiting. Many
        // files hashed while the window is busy end up in a single call.
        if (!delivery->queued.exchange(true)) {
            QMetaObject::invokeMethod(mainThread, deliver, Qt::QueuedConnection);
        }
    };
    QFuture<Result> future = QtConcurrent::run([job = std::move(job), hashed] {
        // Runs on the pool thread itself, also when the job throws, since that thread may live on
        // after the job.
        const auto release = qScopeGuard(&tree_walk::releaseThreadState);
        return job(hashed);
    });
    Result result = co_await future;
    // Hands over what no queued call has delivered yet, then closes. A call still waiting in the
    // event loop finds the flag set and does not touch onHashed, whose counter may be gone by
    // then.
    deliver();
    delivery->closed = true;
    co_return result;
}

QStringList keysOf(const OrderedMap<QString, ManifestFile>& files) {
    QStringList keys;
    for (const auto& [path, file] : files) {
        keys << path;
    }
    return keys;
}

// Writes the paths as a single log entry with the prefix on each line; an empty list writes no
// entry.
void logLines(const QString& prefix, const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    QStringList lines;
    for (const QString& path : paths) {
        lines << prefix + logger::outside(path);
    }
    logger::log(lines.join(u'\n'));
}

// The reason is read from errno, so this must directly follow the call that failed, before
// anything else can change it.
[[noreturn]] void fail(const QString& what, const QString& path) {
    throw std::runtime_error(
        (what + " " + logger::outside(path) + ": " + QString::fromLocal8Bit(std::strerror(errno)))
            .toStdString());
}

// Looks at the entry itself and not at a link's target: a link with a missing target is found, and
// a link to a folder is not taken for a folder.
bool lstatPath(const QString& path, struct stat& info) {
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The nearest existing folder of the path, with links resolved, lies inside the root.
bool staysInside(const QString& root, const QString& path) {
    // Begins at the parent, because the entry itself may be a link that is about to be removed or
    // replaced.
    QString folder = QFileInfo(path).absolutePath();
    // With root "/a/t" and only that folder present, "/a/t/x/y/f" climbs from "/a/t/x/y" over
    // "/a/t/x" to "/a/t". The size test ends the climb there.
    while (!QFileInfo::exists(folder) && folder.size() > root.size()) {
        folder = QFileInfo(folder).absolutePath();
    }
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // The root must be in canonical form. The added "/" keeps "/a/tree2" from counting as inside
    // "/a/tree", and an empty canonical path, given for a folder that does not exist, is refused.
    return canonical == root || canonical.startsWith(root + "/");
}

// The first entry whose place in the folder (or its download's partial file) is longer than the
// system takes: it could be neither fetched nor made at any start.
std::optional<QString> tooLongIn(const QString& folder, const OrderedMap<QString, ManifestFile>& entries) {
    for (const auto& [path, file] : entries) {
        // Measured in bytes of the native encoding, since a name may take more bytes than it has
        // characters.
        const std::string place = QFile::encodeName(folder + "/" + path).toStdString();
        if (!partial_file::fits(place)) {
            return "path " + path.left(80) + (path.size() > 80 ? "…" : "") + " in " + folder +
                   " is longer than the system can hold (" + QString::number(place.size()) +
                   " bytes, and its download's partial file " +
                   QString::number(partial_file::pathOf(place).size()) + ", of at most " +
                   QString::number(partial_file::kMaxPathBytes) + ")";
        }
    }
    return std::nullopt;
}

struct TreeToPlan {
    // Not owned: it points into the manager's manifest, while the other members are copies that
    // travel with the job.
    const ManifestEntry* entry;
    QString workingDirectory;
    std::optional<QString> tempDirectory;
    QString treeName;
    bool isDesktopClient;
    bool allowHttpEndpoints;
};

// One tree's plan, on a pool thread; calls hashed once per file of the installed tree.
UpdateFilesInfo planTree(const TreeToPlan& tree, const std::function<void()>& hashed) {
    const ManifestEntry& entry = *tree.entry;
    const bool isDesktopClient = tree.isDesktopClient;
    std::optional<QString> refusal =
        manifest_check::problemOf(entry, isDesktopClient, tree.allowHttpEndpoints);
    // The updater puts the launcher's own tree in place beside names of its own.
    if (!refusal && isDesktopClient) {
        refusal = manifest_check::updaterNameProblem(entry);
    }
    // These checks need the manifest alone, so a bad one is refused before time goes into hashing
    // the tree. The empty plan has no workingDirectory, which makes deleteTreeFiles and
    // linkTreeFiles return at once; the other trees are still planned.
    if (refusal) {
        logger::log("The update manifest was refused for the " + tree.treeName +
                        " tree: " + logger::outside(*refusal),
                    LogLevel::error);
        return UpdateFilesInfo::getEmptyUpdateFilesInfo();
    }
    // Becomes the plan's workingDirectory, with which staysInside later compares canonical
    // folders.
    const QString root = tree_walk::canonicalRoot(tree.workingDirectory);
    const OrderedMap<QString, ManifestFile> remote = filesToMap(entry);
    const TreeScan local = scanTree(root, hashed);

    FilesToDownload toFetch = calculateFilesToDownload(remote, local.hashes, isDesktopClient);
    const QStringList toDelete = calculateFilesToDelete(remote, local.hashes, isDesktopClient);
    // The manifest without the ignored paths, but with its links and the files that already match:
    // the checks below judge the whole tree, not just its changes.
    OrderedMap<QString, ManifestFile> made;
    for (const auto& [path, file] : remote) {
        if (!isIgnored(path, isDesktopClient)) {
            made.insertOrAssign(path, file);
        }
    }
    // Judged before anything is deleted or fetched, against the tree as the update leaves it;
    // the launcher's own tree keeps the links the manifest does not list.
    if (const auto problem = planned_tree::problemOf(root, made, toDelete, isDesktopClient)) {
        logger::log("The update manifest was refused for the " + tree.treeName +
                        " tree: " + logger::outside(*problem),
                    LogLevel::error);
        return UpdateFilesInfo::getEmptyUpdateFilesInfo();
    }
    std::optional<QString> tempDirectory = tree.tempDirectory;
    // The folder is made first, since its resolved form and the scan below are taken from what is
    // on disk.
    if (tempDirectory) {
        QDir().mkpath(*tempDirectory);
        tempDirectory = tree_walk::canonicalRoot(*tempDirectory);
    }
    // Both folders are tried because a path may fit below one and be too long below the other.
    // Without a temp folder the root is simply tried twice.
    for (const QString& folder : {root, tempDirectory.value_or(root)}) {
        if (const auto problem = tooLongIn(folder, made)) {
            logger::log("The update manifest was refused for the " + tree.treeName +
                            " tree: " + logger::outside(*problem),
                        LogLevel::error);
            return UpdateFilesInfo::getEmptyUpdateFilesInfo();
        }
    }
    // The updater notes every step of the launcher's own tree in its journal, which holds only so
    // much: a release that needs more is known now, before anything of it is fetched.
    if (isDesktopClient) {
        // Counts the files to update, not those still to download: a file already waiting in the
        // temp folder must still be put in place.
        const size_t journal = journalBytes(toDelete, valuesOf(toFetch.files), toFetch.links, root);
        if (journal > install_journal::kMaxStagingBytes) {
            logger::log("The update manifest was refused for the " + tree.treeName +
                            " tree: its changes need more than an update's journal may hold (" +
                            QString::number(journal) + " bytes, at most " +
                            QString::number(install_journal::kMaxStagingBytes) + ")",
                        LogLevel::error);
            return UpdateFilesInfo::getEmptyUpdateFilesInfo();
        }
    }
    // The two sets part here. With 10 changed files of which 4 lie in the temp folder with the
    // right MD5, filesToUpdate holds 10 and filesToDownload 6. Without a temp folder they are
    // equal.
    OrderedMap<QString, ManifestFile> toDownload = toFetch.files;
    if (tempDirectory) {
        const TreeScan temp = scanTree(*tempDirectory, {});
        toDownload = calculateFilesToDownload(toFetch.files, temp.hashes).files;
    }
    logLines("prepare to download ", keysOf(toFetch.files));
    logLines("prepare to delete file ", toDelete);

    UpdateFilesInfo info;
    info.endpoint = QString::fromStdString(entry.endpoint());
    info.tempDirectory = tempDirectory;
    info.workingDirectory = root;
    // The move empties toFetch.files, so the journal size, the download set and the log lines
    // above must have used it before.
    info.filesToUpdate = std::move(toFetch.files);
    info.filesToDownload = std::move(toDownload);
    info.filesToDelete = toDelete;
    info.localLinks = local.links;
    info.remoteLinks = toFetch.links;
    info.changeLog = QString::fromStdString(entry.changelog());
    return info;
}

} // namespace

UpdateFilesManager::UpdateFilesManager(GetDesktopVersionReply reply, UpdateEnvironment environment)
    : versionReply(std::move(reply)), environment_(std::move(environment)) {}

// The version becomes a folder name, so callers must have passed it through isSafeVersion, as
// calculateFiles does. Each version gets its own folder, which keeps the files of two releases
// apart.
QString UpdateFilesManager::desktopTempDirectory(const std::string& version) const {
    return environment_.temporaryDirectory + "/" + QString::fromStdString(version) + "/com.Zorvan.vesprin";
}

// Asks more than the environment's question of the same name: the manifest must also list the
// running launcher. If it did not, the launcher would be a local file of no release and
// calculateFilesToDelete would name it for deletion.
bool UpdateFilesManager::isDedicatedInstall(const ManifestEntry& entry) const {
    const QString folder = environment_.desktopWorkingDirectory();
    if (!environment_.isDedicatedInstall()) {
        logger::log("The launcher's folder " + folder +
                        " holds no signed configuration; its files are not updated.",
                    LogLevel::warning);
        return false;
    }
    const QString launcherName = QFileInfo(environment_.applicationPath).fileName();
    for (const ManifestFile& file : entry.files()) {
        // One path segment means the top of the tree, where the running executable lies; the same
        // name in a subfolder does not count.
        if (file.path_size() == 1 && QString::fromStdString(file.path(0)) == launcherName) {
            return true;
        }
    }
    logger::log("The manifest does not list the launcher " + launcherName + "; the files of " + folder +
                    " are not updated.",
                LogLevel::warning);
    return false;
}

QCoro::Task<> UpdateFilesManager::calculateFiles(observable::Cell<int>& hashedFiles) {
    const QString support = environment_.applicationSupportDirectory;
    // An ordinary lambda that returns the task, not a coroutine itself. The root and the tree name
    // go into the task by value, so none of its locals is needed once it has returned. Passing no
    // temp folder means these trees are fetched into their own folder.
    const auto plan = [&](const char* folder, const ManifestEntry& entry, const char* tree) {
        const QString root = support + "/" + folder;
        QDir().mkpath(root);
        return calculateUpdateFiles(std::nullopt, root, entry, hashedFiles, tree);
    };
    // The trees are planned one at a time. The updater's plan must be complete before the next
    // line, which may add a file to it. A skipped tree keeps its default, empty plan.
    updaterInfo = co_await plan("updater", versionReply.updaterbitsversioninfo(), "updater");
    fetchUpdaterUnlessRunnable();
    if (!environment_.skipStudioUpdate) {
        studioInfo = co_await plan("studio", versionReply.studiobitsversioninfo(), "studio");
    }
    if (!environment_.skipLauncherUpdate) {
        launcherInfo = co_await plan("launcher", versionReply.launcherbitsversioninfo(), "launcher");
    }
    const ManifestEntry& desktop = versionReply.desktopbitsversioninfo();
    // Checked before the version is used as part of the temp path. A refusal costs the desktop
    // tree its plan; those made above stay.
    if (desktop.exist() && !manifest_check::isSafeVersion(desktop.version())) {
        logger::log(
            "The update manifest was refused for the desktop tree: version is not a plain version name",
            LogLevel::error);
    } else if (desktop.exist() && isDedicatedInstall(desktop)) {
        desktopInfo = co_await calculateUpdateFiles(desktopTempDirectory(desktop.version()),
                                                    environment_.desktopWorkingDirectory(), desktop,
                                                    hashedFiles, "desktop", true);
    }
}

// An updater that cannot run (its mode lost when the launcher ended before setting it, say)
// is fetched again when the manifest offers one: without it no update can be applied.
void UpdateFilesManager::fetchUpdaterUnlessRunnable() {
    const QFileInfo updater(updaterPath());
    // No workingDirectory means the tree was refused or is not offered, so there is nothing to
    // fetch from. Otherwise a regular, executable updater needs no help.
    if (!updaterInfo.workingDirectory || (updater.isFile() && updater.isExecutable())) {
        return;
    }
    const QString name = updater.fileName();
    if (updaterInfo.filesToUpdate.contains(name)) {
        return;
    }
    // Looked up without a map of the whole tree, which would hold up the UI thread.
    const ManifestEntry& entry = versionReply.updaterbitsversioninfo();
    const std::string wanted = name.toStdString();
    // Searched from the back because filesToMap lets the last of two equal paths win. One segment
    // is asked for, as the updater lies at the top of its tree.
    const auto offered =
        std::find_if(entry.files().rbegin(), entry.files().rend(), [&](const ManifestFile& file) {
            return file.path_size() == 1 && file.path(0) == wanted;
        });
    if (!entry.exist() || offered == entry.files().rend() || !offered->link().empty()) {
        return;
    }
    ManifestFile file = *offered;
    *file.mutable_hash() = QString::fromStdString(file.hash()).toLower().toStdString();
    logger::log("The updater " + updaterPath() + " cannot run; it is fetched again", LogLevel::warning);
    // Entered in both sets although its MD5 may already match: the first makes needUpdate true,
    // the second gets it fetched and counted in the total size.
    updaterInfo.filesToUpdate.insertOrAssign(name, file);
    updaterInfo.filesToDownload.insertOrAssign(name, file);
}

QCoro::Task<UpdateFilesInfo>
UpdateFilesManager::calculateUpdateFiles(std::optional<QString> tempDirectory, QString workingDirectory,
                                         const ManifestEntry& entry, observable::Cell<int>& hashedFiles,
                                         QString treeName, bool isDesktopClient) {
    // Without this, an absent entry would look like a release with no files, and what is installed
    // would be planned for deletion.
    if (!entry.exist()) {
        co_return UpdateFilesInfo::getEmptyUpdateFilesInfo();
    }
    // The manifest outlives the task: the caller holds this manager until it ends. Every pass
    // over the entries runs off the UI thread, which only counts the hashed files.
    const TreeToPlan tree{
        &entry,          std::move(workingDirectory),    std::move(tempDirectory), std::move(treeName),
        isDesktopClient, environment_.allowHttpEndpoints};
    std::function<UpdateFilesInfo(const std::function<void()>&)> job =
        [tree](const std::function<void()>& hashed) {
            return planTree(tree, hashed);
        };
    // Runs on the awaiting thread, so the cell needs no lock. It is captured by reference and must
    // live until the task has ended.
    std::function<void(int)> count = [&hashedFiles](int hashed) {
        hashedFiles.update([hashed](int& total) { total += hashed; });
    };
    co_return co_await runCounting(std::move(job), std::move(count));
}

// Judged by filesToUpdate, not filesToDownload: when the temp folder already holds what is wanted,
// nothing is left to fetch but the update is still due.
bool UpdateFilesManager::needUpdateFiles(const UpdateFilesInfo& info) const {
    // Links alone never count: they are made along with a change of files.
    return !info.filesToUpdate.empty() || !info.filesToDelete.isEmpty();
}

// The pointers lead into this manager and are valid as long as it is. The updater and desktop
// plans are always included; either may be empty.
QList<const UpdateFilesInfo*> UpdateFilesManager::fetchedPlans() const {
    QList<const UpdateFilesInfo*> plans{&updaterInfo};
    if (!environment_.skipStudioUpdate) {
        plans << &studioInfo;
    }
    if (!environment_.skipLauncherUpdate) {
        plans << &launcherInfo;
    }
    return plans << &desktopInfo;
}

bool UpdateFilesManager::needUpdate() const {
    const QList<const UpdateFilesInfo*> plans = fetchedPlans();
    return std::any_of(plans.begin(), plans.end(),
                       [this](const UpdateFilesInfo* plan) { return needUpdateFiles(*plan); });
}

// Sums filesToDownload, so a file waiting in the temp folder adds nothing: with 300 already there
// and 200 missing, the total is 200.
double UpdateFilesManager::calculateTotalSize() const {
    double total = 0;
    for (const UpdateFilesInfo* plan : fetchedPlans()) {
        for (const auto& [path, file] : plan->filesToDownload) {
            total += file.size();
        }
    }
    return total;
}

void UpdateFilesManager::deleteTreeFiles(const UpdateFilesInfo& info) const {
    if (!info.workingDirectory) {
        return;
    }
    const QString root = *info.workingDirectory;
    // The plan may be older than the tree, so each entry is looked at again right before it is
    // removed.
    for (const QString& relative : info.filesToDelete) {
        const QString path = root + "/" + relative;
        struct stat entry {};
        if (!lstatPath(path, entry)) {
            continue; // gone already
        }
        // A folder now standing at the path is kept, and so is a file reached through a link that
        // leads out of the tree.
        if (S_ISDIR(entry.st_mode) || !staysInside(root, path)) {
            logger::log("not deleting " + logger::outside(path) + ": it is no longer a file of the tree",
                        LogLevel::warning);
            continue;
        }
        // A file that vanishes between the check and this call counts as deleted. Another error
        // throws and leaves the remaining entries untouched.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            fail("cannot delete", path);
        }
    }
    // Removes the links met during planning, including those the manifest lists, which
    // linkTreeFiles then makes anew. Run after linkFiles, this would take the new links away
    // again. An entry that is no longer a link stays.
    for (const QString& link : info.localLinks) {
        struct stat entry {};
        if (lstatPath(link, entry) && S_ISLNK(entry.st_mode) &&
            ::unlink(QFile::encodeName(link).constData()) != 0 && errno != ENOENT) {
            fail("cannot delete the link", link);
        }
    }
}

void UpdateFilesManager::linkTreeFiles(const UpdateFilesInfo& info) const {
    if (!info.workingDirectory) {
        return;
    }
    const QString root = *info.workingDirectory;
    for (const ManifestFile& file : info.remoteLinks) {
        const std::optional<QString> relative = manifest_check::relativePath(file);
        if (!relative) {
            continue;
        }
        const QString place = root + "/" + *relative;
        // Must come before the removals below, which would otherwise act on a place outside the
        // tree.
        if (!staysInside(root, place)) {
            logger::log("not linking " + logger::outside(place) + ": its folder lies outside the tree",
                        LogLevel::warning);
            continue;
        }
        const QByteArray native = QFile::encodeName(place);
        const QFileInfo found(place);
        // exists and isFile follow links, so this clears a regular file or a link to one. In the
        // second case just the link goes, not its target.
        if (found.exists() && found.isFile() && ::unlink(native.constData()) != 0) {
            fail("cannot replace", place);
        }
        struct stat entry {};
        // Asks the disk anew. isDir also follows links, so lstat tells the two cases apart: a link
        // to a folder is removed alone, a real folder goes with its contents.
        if (QFileInfo(place).isDir() && lstatPath(place, entry)) {
            std::error_code error;
            if (S_ISLNK(entry.st_mode) ? !std::filesystem::remove(native.constData(), error)
                                       : std::filesystem::remove_all(native.constData(), error) == 0) {
                fail("cannot replace", place);
            }
        }
        // symlink fails on a name that is taken, so such an entry has to be passed over before the
        // call below.
        if (lstatPath(place, entry) && S_ISLNK(entry.st_mode)) {
            continue; // a link whose target is missing stays as it is
        }
        QDir().mkpath(QFileInfo(place).absolutePath());
        // The target is written just as the manifest gives it; a relative one is resolved from the
        // folder that holds the link.
        if (::symlink(file.link().c_str(), native.constData()) != 0) {
            fail("cannot make the link", place);
        }
    }
}

// The desktop plan is left out, since the updater puts the launcher's own tree in place. A failure
// in one tree throws, and the trees after it are not reached.
void UpdateFilesManager::deleteFiles() {
    deleteTreeFiles(updaterInfo);
    if (!environment_.skipStudioUpdate) {
        deleteTreeFiles(studioInfo);
    }
    if (!environment_.skipLauncherUpdate) {
        deleteTreeFiles(launcherInfo);
    }
}

// Covers the same trees as deleteFiles and relies on it having cleared the old links, so that
// changed targets take effect.
void UpdateFilesManager::linkFiles() {
    linkTreeFiles(updaterInfo);
    if (!environment_.skipStudioUpdate) {
        linkTreeFiles(studioInfo);
    }
    if (!environment_.skipLauncherUpdate) {
        linkTreeFiles(launcherInfo);
    }
}

QString UpdateFilesManager::updateScriptPath() const {
    return environment_.applicationSupportDirectory + "/update_script.lua";
}

// Lies at the top of the folder that calculateFiles plans as the "updater" tree.
// fetchUpdaterUnlessRunnable depends on that when it looks for a manifest path of a single segment
// with this file name.
QString UpdateFilesManager::updaterPath() const {
    return environment_.applicationSupportDirectory + "/updater/updater";
}
