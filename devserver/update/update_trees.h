#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QString>
#include <QUrl>
#include <string>

namespace devserver {

// The version manifest of the trees below `root` ("updater", "studio", "desktop", "launcher";
// a missing folder is a tree that does not exist), each served below `base` under its name.
// Files carry their MD5, size and mode; symbolic links their target.
GetDesktopVersionReply manifestFromTrees(const QString& root, const QUrl& base, const std::string& version);

} // namespace devserver
