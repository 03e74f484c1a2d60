#pragma once

#include "app/utils/update/update_files_info.h"

#include <QString>
#include <QStringList>
#include <optional>

// A tree as its update will leave it, so that a release is judged before anything of it is
// deleted, fetched or made.
namespace planned_tree {

// Why the tree at root cannot hold the release, or nothing. entries: the manifest's files and
// links that the update makes (ignored names left out); deleted: the local files it deletes;
// keepsLocalLinks: whether links on disk that the manifest does not list stay (the launcher's
// own tree; the other trees lose them before the downloads). Every entry must be placed through
// real folders and every link's target must obey tree_rule, as the updater's create_symbol
// judges it, and lead to an entry of the updated tree, so that none dangles; no folder may
// stand where a file goes, nor where a link goes in a tree whose links the updater makes, since
// it removes no folder.
std::optional<QString> problemOf(const QString& root, const OrderedMap<QString, ManifestFile>& entries,
                                 const QStringList& deleted, bool keepsLocalLinks);

} // namespace planned_tree
