#include "app/utils/update/update_script.h"

#include "app/utils/update/manifest_check.h"
#include "app/utils/update/update_files_manager.h"
#include "updater/journal/install_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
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

// One call of a host function of the updater.
struct Step {
    const char* function;
    QStringList arguments;
};
using Steps = QList<Step>;

// The script's steps in their parts: first the deletes of files that stand where the release has
// a folder, then the copies, then the links, and last the other deletes.
struct ScriptSteps {
    Steps inTheWay;
    Steps copies;
    Steps links;
    Steps last;
};

QByteArray lines(const Step& step) {
    QByteArray line = QByteArray("succeed = ") + step.function + "(";
    for (qsizetype i = 0; i < step.arguments.size(); ++i) {
        line += (i == 0 ? "" : ", ") + luaString(step.arguments[i]);
    }
    return line + ")\n" + kCheck;
}

// The folders that folder steps make, with their parents: a step that makes a folder makes those
// too.
using MadeFolders = QSet<QString>;

// Whether a real folder stands at the path now. Any other entry there is a file that the script
// deletes before (the planner has refused a tree where a link or a kept file stands in a
// folder's way), so the folder step is written for the tree the update leaves, not for the disk.
bool isFolderOnDisk(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder step for the folder unless it stands already or an earlier step made it.
void addFolderStep(Steps& steps, const QString& folder, MadeFolders& made) {
    if (isFolderOnDisk(folder) || made.contains(folder)) {
        return;
    }
    for (QString parent = folder; !parent.isEmpty() && !made.contains(parent);
         parent = parent.left(parent.lastIndexOf(u'/'))) {
        made.insert(parent);
    }
    steps.append({"create_directory", {folder}});
}

Steps copySteps(const QString& tempDirectory, const QString& folder, const QList<ManifestFile>& changedFiles,
                MadeFolders& created) {
    Steps steps;
    for (const ManifestFile& file : changedFiles) {
        const std::optional<QString> relative = manifest_check::relativePath(file);
        if (!relative) {
            throw std::invalid_argument("a changed file has an unsafe path");
        }
        const QString destination = folder + "/" + *relative;
        addFolderStep(steps, QFileInfo(destination).absolutePath(), created);
        steps.append({"copy_file", {tempDirectory + "/" + *relative, destination}});
    }
    return steps;
}

// The updater's create_symbol keeps each link's target inside the install folder. The links to
// replace are all deleted first, so that none of the new ones is judged through an old link that
// the release changes.
Steps linkSteps(const QString& folder, const QList<ManifestFile>& remoteLinks, MadeFolders& created) {
    Steps deletes;
    Steps makes;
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
            deletes.append({"delete_file", {place}});
        }
        const QFileInfo found(place);
        addFolderStep(makes, found.absolutePath(), created);
        makes.append(
            {"create_symbol", {found.absolutePath(), QString::fromStdString(file.link()), found.fileName()}});
    }
    return deletes + makes;
}

// Whether one of the files lies inside the relative path, which the release makes a folder.
bool liesBelow(const QList<ManifestFile>& files, const QString& relative) {
    return std::any_of(files.begin(), files.end(), [&relative](const ManifestFile& file) {
        return manifest_check::relativePath(file).value_or(QString()).startsWith(relative + "/");
    });
}

ScriptSteps scriptSteps(const QStringList& filesToDelete, const QList<ManifestFile>& changedFiles,
                        const QList<ManifestFile>& remoteLinks, const QString& tempDirectory,
                        const QString& workingDirectory) {
    // The files the release drops go last, as long as the old release may still need them; only
    // those that stand where the new release has a folder go first.
    ScriptSteps steps;
    for (const QString& relative : filesToDelete) {
        const bool isFolderNow = liesBelow(changedFiles, relative) || liesBelow(remoteLinks, relative);
        (isFolderNow ? steps.inTheWay : steps.last)
            .append({"delete_file", {workingDirectory + "/" + relative}});
    }
    MadeFolders created;
    steps.copies = copySteps(tempDirectory, workingDirectory, changedFiles, created);
    steps.links = linkSteps(workingDirectory, remoteLinks, created);
    return steps;
}

// The records the updater's journal takes for the steps while it stages them, as StagedRun notes
// them: a removal (and, for a file in a folder's way, the record that keeps it aside when the
// folder is made), each folder a folder step makes, a file, a link.
class JournalSize {
public:
    explicit JournalSize(const QString& folder) : folder_(folder + "/") {}

    void add(const Steps& steps, bool inTheWay = false) {
        for (const Step& step : steps) {
            const std::string_view function = step.function;
            if (function == "delete_file") {
                note(install_journal::Kind::remove, step.arguments[0]);
                if (inTheWay) {
                    note(install_journal::Kind::drop, {});
                }
            } else if (function == "create_directory") {
                const QStringList names = relative(step.arguments[0]).split(u'/');
                for (qsizetype count = 1; count <= names.size(); ++count) {
                    const QString made = names.first(count).join(u'/');
                    if (!isFolderOnDisk(folder_ + made) && !made_.contains(made)) {
                        made_.insert(made);
                        note(install_journal::Kind::folder, folder_ + made);
                    }
                }
            } else if (function == "copy_file") {
                note(install_journal::Kind::file, step.arguments[1]);
            } else if (function == "create_symbol") {
                note(install_journal::Kind::link, step.arguments[0] + "/" + step.arguments[2]);
            }
        }
    }

    // With the header, which may name the install folder by a longer path (through a link, up to
    // the system's 4,095 bytes), and every record's number as long as ten times their count: the
    // updater skips numbers whose names are in use.
    size_t bytes() const {
        const size_t header = install_journal::formatHeader({}).size() + 4095;
        return header + bytes_ + records_ * std::to_string(records_ * 10).size();
    }

private:
    QString relative(const QString& path) const { return path.mid(folder_.size()); }

    void note(install_journal::Kind kind, const QString& path) {
        const std::string text =
            path.isEmpty() ? std::string() : QFile::encodeName(relative(path)).toStdString();
        // Formatted with the number 0, whose one digit bytes() counts anew.
        bytes_ += install_journal::format({kind, 0, text}).size() - 1;
        ++records_;
    }

    QString folder_;
    QSet<QString> made_;
    size_t bytes_ = 0;
    size_t records_ = 0;
};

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
    const ScriptSteps steps =
        scriptSteps(filesToDelete, changedFiles, remoteLinks, tempDirectory, workingDirectory);
    QByteArray script = "local succeed\n";
    for (const Step& step : steps.inTheWay) {
        script += lines(step) + "\n";
    }
    for (const Step& step : steps.copies) {
        script += lines(step);
    }
    script += "\n";
    for (const Step& step : steps.links) {
        script += lines(step);
    }
    for (const Step& step : steps.last) {
        script += lines(step) + "\n";
    }
    return script;
}

size_t journalBytes(const QStringList& filesToDelete, const QList<ManifestFile>& changedFiles,
                    const QList<ManifestFile>& remoteLinks, const QString& workingDirectory) {
    const ScriptSteps steps = scriptSteps(filesToDelete, changedFiles, remoteLinks, {}, workingDirectory);
    JournalSize size(workingDirectory);
    size.add(steps.inTheWay, true);
    size.add(steps.copies);
    size.add(steps.links);
    size.add(steps.last);
    return size.bytes();
}

} // namespace update_files_manager
