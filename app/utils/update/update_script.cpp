#include "app/utils/update/update_script.h"

#include "app/utils/update/manifest_check.h"
#include "app/utils/update/update_files_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace update_files_manager {

namespace {

const QByteArray kCheck = "if tostring(succeed) == 'true' then\n"
                          "else\n"
                          "    mark_needs_elevate()\n"
                          "    lua_exit()\n"
                          "end\n";

QByteArray step(const char* function, const QStringList& arguments) {
    QByteArray line = QByteArray("succeed = ") + function + "(";
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        line += (i == 0 ? "" : ", ") + luaString(arguments[i]);
    }
    return line + ")\n" + kCheck;
}

// True when `folder` is one of the listed folders or a parent of one: creating that one made it.
bool alreadyCreated(const QStringList& created, const QString& folder) {
    for (const QString& listed : created) {
        if (listed == folder || listed.startsWith(folder + "/")) {
            return true;
        }
    }
    return false;
}

// Whether a real folder stands at the path now. Any other entry there is a file that the script
// deletes before (the planner has refused a tree where a link or a kept file stands in a
// folder's way), so the folder step is written for the tree the update leaves, not for the disk.
bool isFolderOnDisk(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder step for the folder unless it stands already or an earlier step made it.
QByteArray folderStep(const QString& folder, QStringList& created) {
    if (isFolderOnDisk(folder) || alreadyCreated(created, folder)) {
        return {};
    }
    created << folder;
    return step("create_directory", {folder});
}

QByteArray generateCopyScript(const QString& tempDirectory, const QString& folder,
                              const QList<ManifestFile>& changedFiles, QStringList& created) {
    QByteArray script;
    for (const ManifestFile& file : changedFiles) {
        const std::optional<QString> relative = manifest_check::relativePath(file);
        if (!relative) {
            throw std::invalid_argument("a changed file has an unsafe path");
        }
        const QString destination = folder + "/" + *relative;
        script += folderStep(QFileInfo(destination).absolutePath(), created);
        script += step("copy_file", {tempDirectory + "/" + *relative, destination});
    }
    return script;
}

// The updater's create_symbol keeps each link's target inside the install folder. The links to
// replace are all deleted first, so that none of the new ones is judged through an old link that
// the release changes.
QByteArray generateLinkScript(const QString& folder, const QList<ManifestFile>& remoteLinks,
                              QStringList& created) {
    QByteArray deletes;
    QByteArray makes;
    for (const ManifestFile& file : remoteLinks) {
        const std::optional<QString> relative = manifest_check::relativePath(file);
        if (!relative) {
            throw std::invalid_argument("a link has an unsafe path");
        }
        const QString place = folder + "/" + *relative;
        if (linkTarget(place) == file.link()) {
            continue;
        }
        struct stat info {};
        if (::lstat(QFile::encodeName(place).constData(), &info) == 0) {
            deletes += step("delete_file", {place});
        }
        const QFileInfo found(place);
        makes += folderStep(found.absolutePath(), created);
        makes += step("create_symbol",
                      {found.absolutePath(), QString::fromStdString(file.link()), found.fileName()});
    }
    return deletes + makes;
}

// Whether one of the files lies inside the relative path, which the release makes a folder.
bool liesBelow(const QList<ManifestFile>& files, const QString& relative) {
    return std::any_of(files.begin(), files.end(), [&relative](const ManifestFile& file) {
        return manifest_check::relativePath(file).value_or(QString()).startsWith(relative + "/");
    });
}

} // namespace

QByteArray luaString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QByteArray literal = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            throw std::invalid_argument("a path in the update script holds NUL");
        }
        if (c == '\\' || c == '"') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // Three digits, so that a digit after the escape cannot join it.
            literal += '\\' + QByteArray::number(byte).rightJustified(3, '0');
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

QByteArray generateSelfUpdateScript(const QStringList& filesToDelete, const QList<ManifestFile>& changedFiles,
                                    const QList<ManifestFile>& remoteLinks, const QString& tempDirectory,
                                    const QString& workingDirectory) {
    QDir().mkpath(tempDirectory);
    // The files the release drops go last, as long as the old release may still need them; only
    // those that stand where the new release has a folder go first.
    QByteArray inTheWay;
    QByteArray last;
    for (const QString& relative : filesToDelete) {
        const bool isFolderNow = liesBelow(changedFiles, relative) || liesBelow(remoteLinks, relative);
        (isFolderNow ? inTheWay : last) += step("delete_file", {workingDirectory + "/" + relative}) + "\n";
    }
    QByteArray script = "local succeed\n" + inTheWay;
    QStringList created;
    script += generateCopyScript(tempDirectory, workingDirectory, changedFiles, created) + "\n";
    script += generateLinkScript(workingDirectory, remoteLinks, created);
    return script + last;
}

} // namespace update_files_manager
