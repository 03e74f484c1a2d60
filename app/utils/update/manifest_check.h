#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "platform/common/tree_rule.h"

#include <QString>
#include <QStringList>
#include <optional>

// Checks of everything in the version manifest that becomes a path, a URL or a file mode.
// The manifest comes from the network, so nothing from it reaches the file system unchecked.
namespace manifest_check {

// A version names a folder: 1 to 64 of [A-Za-z0-9._+-], and neither "." nor "..".
bool isSafeVersion(const std::string& version);

// The system's limits: a name in a folder, and a link's target (PATH_MAX with its NUL).
inline constexpr size_t kMaxNameBytes = tree_rule::kMaxNameBytes;
inline constexpr size_t kMaxTargetBytes = 4095;

// A path segment: a name of the tree's rule (tree_rule::isName), and without "\", which
// separates names on Windows.
bool isSafeSegment(const std::string& segment);

// The segments joined with "/"; nothing when one of them is unsafe or there are none.
std::optional<QString> relativePath(const GetDesktopVersionReply::File& file);

// A link target: relative, at most kMaxTargetBytes bytes, without NUL, and resolving (from the link's own
// folder) inside the tree.
bool isSafeLinkTarget(const QString& linkRelativePath, const std::string& target);

// Empty, or 1 to 4 octal digits.
bool isSafeAttributes(const std::string& attributes);

// Exactly 32 hexadecimal digits.
bool isSafeHash(const std::string& hash);

// An absolute https URL with a host (http too when allowHttp), without query or fragment.
bool isSafeEndpoint(const std::string& endpoint, bool allowHttp);

// Why the launcher's own tree cannot take the entry's files: a name on the path has the form of
// the names the updater stages and keeps entries under beside their places. Nothing when none has.
std::optional<QString> updaterNameProblem(const GetDesktopVersionReply::BitsVersionInfo& entry);

// Why the entry cannot be planned, or nothing when every field that matters is sound. The
// version is checked only where it names a folder (the client tree).
std::optional<QString> problemOf(const GetDesktopVersionReply::BitsVersionInfo& entry, bool checkVersion,
                                 bool allowHttp);

} // namespace manifest_check
