/*
 * Lays the manifest over the disk to answer what will stand at a path once the update is done, and
 * tests each entry against that picture. problemOf builds the picture once and passes its lookup
 * to the tree_rule checks as a callback; it asks onDisk directly where the present state matters.
 * The disk is only read, and read afresh for each question, so the verdict holds for the tree as
 * it stood during the call.
 */
#include "app/utils/update/planned_tree.h"

#include "platform/common/tree_rule.h"

#include <QFile>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

namespace planned_tree {

namespace {

using tree_rule::Components;
using tree_rule::Entry;
using tree_rule::Kind;

QString relativeOf(const Components& components) {
    return QString::fromStdString(tree_rule::join(components));
}

// Keeps a reference to the entries, not a copy, so the map must outlive the object and stay
// unchanged, since entryFolders_ is derived from it once.
class PlannedTree {
public:
    PlannedTree(QString root, const OrderedMap<QString, ManifestFile>& entries, const QStringList& deleted,
                bool keepsLocalLinks)
        : root_(std::move(root)), entries_(entries), deleted_(deleted.cbegin(), deleted.cend()),
          keepsLocalLinks_(keepsLocalLinks) {
        // The update makes the folders of its files and of its links alike.
        for (const auto& [path, file] : entries_) {
            const QStringList parts = path.split(u'/');
            // Stops short of the full length, so the entry itself is not taken for a folder:
            // "a/b/c.so" adds "a" and "a/b", and "readme" adds nothing.
            for (qsizetype length = 1; length < parts.size(); ++length) {
                entryFolders_.insert(parts.mid(0, length).join(u'/'));
            }
        }
    }

    // What the update leaves at the components: the manifest's entries and the folders they
    // need, over what stays of the disk.
    Entry lookup(const Components& components) const {
        // The root counts as a folder even when it is not on disk yet, so a first install can be
        // judged too.
        if (components.empty()) {
            return {Kind::folder, {}};
        }
        const QString relative = relativeOf(components);
        if (const auto listed = entries_.find(relative); listed != entries_.end()) {
            return listed->second.link().empty() ? Entry{Kind::file, {}}
                                                 : Entry{Kind::link, listed->second.link()};
        }
        // Tries each proper ancestor: for "a/b/c" these are "a" and "a/b".
        for (size_t length = 1; length < components.size(); ++length) {
            if (entries_.contains(relativeOf(Components(
                    components.begin(), components.begin() + static_cast<std::ptrdiff_t>(length))))) {
                return {}; // what stood below a listed file or link goes with it
            }
        }
        const Entry found = onDisk(components);
        // Comes before the test for needed folders: a local file or link that stays where the
        // update needs a folder is reported as what it is, so the entries below it are judged
        // against it.
        if ((found.kind == Kind::link && keepsLocalLinks_) ||
            (found.kind == Kind::file && !deleted_.contains(relative))) {
            return found;
        }
        // A folder on disk stays one even when all its files are deleted. A needed folder also
        // takes the place of a deleted file or a dropped link.
        if (entryFolders_.contains(relative) || found.kind == Kind::folder) {
            return {Kind::folder, {}};
        }
        return {};
    }

    // What is on disk at the components now, reached through real folders only.
    Entry onDisk(const Components& components) const {
        QString path = root_;
        // Needs at least one component: with none, no lstat would run and the zeroed info would
        // read as a file.
        struct stat info {};
        for (size_t i = 0; i < components.size(); ++i) {
            path += "/" + QString::fromStdString(components[i]);
            // lstat does not follow a link, so a link in the middle of the path ends the search
            // like a file there. Any lstat failure, not just a missing name, counts as nothing
            // found.
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0 ||
                (i + 1 < components.size() && !S_ISDIR(info.st_mode))) {
                return {};
            }
        }
        if (S_ISDIR(info.st_mode)) {
            return {Kind::folder, {}};
        }
        if (!S_ISLNK(info.st_mode)) {
            return {Kind::file, {}};
        }
        const QByteArray native = QFile::encodeName(path);
        // The spare byte reveals a target that grew after lstat. For "lib" the size is 3 and the
        // buffer 4, so a length of 3 is complete; a length of 4 fills the buffer and may be cut
        // off, so the target becomes empty, as it does when readlink fails.
        std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
        target.resize(
            length < 0 || static_cast<size_t>(length) >= target.size() ? 0 : static_cast<size_t>(length));
        return {Kind::link, target};
    }

private:
    QString root_;
    const OrderedMap<QString, ManifestFile>& entries_;
    QSet<QString> deleted_;
    QSet<QString> entryFolders_;
    bool keepsLocalLinks_;
};

} // namespace

std::optional<QString> problemOf(const QString& root, const OrderedMap<QString, ManifestFile>& entries,
                                 const QStringList& deleted, bool keepsLocalLinks) {
    const PlannedTree tree(root, entries, deleted, keepsLocalLinks);
    const tree_rule::Lookup lookup = [&tree](const Components& components) {
        return tree.lookup(components);
    };
    for (const auto& [path, file] : entries) {
        const bool isLink = !file.link().empty();
        const QString refused = (isLink ? "link " : "file ") + path + " is refused: ";
        const Components place = tree_rule::split(path.toStdString());
        if (const auto problem = tree_rule::placeProblem(place, lookup)) {
            return refused + "it " + QString::fromStdString(*problem);
        }
        // lookup would answer with the listed entry and hide the folder, so the disk is asked. In
        // a tree that does not keep local links, a folder in a link's place passes here.
        if (tree.onDisk(place).kind == Kind::folder && (!isLink || keepsLocalLinks)) {
            return refused + "a folder stands in its place";
        }
        if (!isLink) {
            continue;
        }
        // A target is relative to the folder that holds the link: for "a/b/cur" that is "a", "b",
        // and for "cur" it is empty, the root.
        const Components folder(place.begin(), place.end() - 1);
        // The target is followed through lookup, so one that the update has yet to make counts as
        // present and one that it deletes does not.
        if (const auto problem =
                tree_rule::targetProblem(folder, file.link(), lookup, {}, tree_rule::Resolution::required)) {
            return refused + "its target \"" + QString::fromStdString(file.link()) + "\" " +
                   QString::fromStdString(*problem);
        }
    }
    return std::nullopt;
}

} // namespace planned_tree
