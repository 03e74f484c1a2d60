#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What an installed tree may hold. The update planner judges a release by it against the tree
// as the update will leave it, and the updater's create_symbol against the disk as it finds it,
// so that whatever the planner accepts the updater carries out.
namespace tree_rule {

using Components = std::vector<std::string>;

enum class Kind { missing, folder, file, link };

struct Entry {
    Kind kind = Kind::missing;
    std::string target; // of a link
};

// The entry at the components below the tree's root (none: the root itself), never following
// a link on the way.
using Lookup = std::function<Entry(const Components& components)>;

// As many links as the system follows in one path before it gives up, the first among them.
inline constexpr int kMaxLinks = 40;

// Why nothing may be placed at `place`: a folder on its way is a link or a file. None when each
// of them is a real folder or not there yet.
std::optional<std::string> placeProblem(const Components& place, const Lookup& lookup);

// Whether a link's target must lead to an entry: the planner, judging the tree as the update
// leaves it, requires one, so that no link it makes dangles; the updater, judging one step of
// several, lets a link name what a later step makes.
enum class Resolution { required, mayBeLater };

// Why a link in `linkFolder` may not point at `target` (a phrase that follows the target), or
// none. The target is read from the link's folder as the system reads it, and may only pass
// through real folders: never through a link (which may later point elsewhere) or a file, never
// above the root, and never back up out of a name that is not there yet (which may become a
// link). It may end in a link, which is judged the same way in turn, kMaxLinks links in all
// (the link itself among them); a problem of such a link's target names that link. An absolute
// target must first name the root as one of `roots` (its components from the system's root).
std::optional<std::string> targetProblem(const Components& linkFolder, const std::string& target,
                                         const Lookup& lookup, const std::vector<Components>& roots,
                                         Resolution resolution);

// The components of a relative path, split at "/" (empty parts kept).
Components split(const std::string& path);

// The longest name the system takes for one entry.
inline constexpr size_t kMaxNameBytes = 255;

// Whether the text may name one entry of a tree: not empty, "." or "..", at most kMaxNameBytes
// bytes, without "/" or NUL.
bool isName(const std::string& name);

// The components of a path below a tree's root, "/" between names, when each is a name (so
// never the root itself, never an absolute path and never a way out); nothing otherwise.
std::optional<Components> pathBelowRoot(const std::string& path);
std::string join(const Components& components);

} // namespace tree_rule
