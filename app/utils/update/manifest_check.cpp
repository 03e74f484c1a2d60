/*
 * Judges a manifest entry by its text alone, before anything is planned from it. problemOf runs
 * the single checks in a fixed order and returns the first refusal as a sentence for the log, or
 * nothing when the entry passes. The order matters within a file: its path must have become a
 * relative path before a link target can be resolved against it. updaterNameProblem is a separate
 * question, which problemOf does not ask, so a caller that needs it must call it as well.
 */
#include "app/utils/update/manifest_check.h"

#include "updater/journal/install_journal.h"

#include <QDir>
#include <QUrl>
#include <algorithm>

namespace manifest_check {

namespace {

// The ranges are spelled out so that the answer does not depend on the locale; a byte of a
// multi-byte UTF-8 character lies outside them all and is refused.
bool isVersionCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The cut is at 80 bytes, not characters, so it can split a multi-byte character; fromUtf8 then
// shows a replacement character instead of failing.
QString shownText(const std::string& text) {
    // Manifest text in a log line: cut short and with control characters shown as '?'.
    QString shown = QString::fromUtf8(text.substr(0, 80));
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = u'?';
        }
    }
    return "\"" + shown + "\"";
}

} // namespace

bool isSafeVersion(const std::string& version) {
    // "." and ".." consist of allowed characters, so the character test alone would let them
    // through as folder names.
    return !version.empty() && version.size() <= 64 && version != "." && version != ".." &&
           std::all_of(version.begin(), version.end(), isVersionCharacter);
}

bool isSafeSegment(const std::string& segment) {
    return tree_rule::isName(segment) && segment.find('\\') == std::string::npos;
}

std::optional<QString> relativePath(const GetDesktopVersionReply::File& file) {
    if (file.path().empty()) {
        return std::nullopt;
    }
    QStringList segments;
    for (const std::string& segment : file.path()) {
        if (!isSafeSegment(segment)) {
            return std::nullopt;
        }
        segments << QString::fromStdString(segment);
    }
    return segments.join(u'/');
}

bool isSafeLinkTarget(const QString& linkRelativePath, const std::string& target) {
    if (target.empty() || target.size() > kMaxTargetBytes || target.front() == '/' ||
        target.find('\0') != std::string::npos) {
        return false;
    }
    // The folder keeps its trailing slash and is empty for a link at the top. For the link
    // "lib/a/cur", the target "../b" becomes "lib/a/../b" and cleans to "lib/b", which is
    // accepted; "../../../x" cleans to "../x", which is refused.
    const qsizetype slash = linkRelativePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : linkRelativePath.left(slash + 1);
    // Lexically, inside a tree without links of its own: the walk never follows links.
    const QString resolved = QDir::cleanPath(folder + QString::fromStdString(target));
    // The prefix tested is "../" with its slash, so that a name that merely begins with two dots,
    // such as "..data", still passes.
    return !resolved.isEmpty() && resolved != ".." && !resolved.startsWith("../") &&
           !resolved.startsWith('/');
}

// An empty string passes, since all_of holds for no characters. "0755" passes too, while "0789"
// fails on its 8.
bool isSafeAttributes(const std::string& attributes) {
    return attributes.size() <= 4 &&
           std::all_of(attributes.begin(), attributes.end(), [](char c) { return c >= '0' && c <= '7'; });
}

bool isSafeHash(const std::string& hash) {
    return hash.size() == 32 && std::all_of(hash.begin(), hash.end(), isHexDigit);
}

bool isSafeEndpoint(const std::string& endpoint, bool allowHttp) {
    // Strict mode makes a malformed address invalid, where the default mode would try to repair it
    // and so accept a URL other than the one written.
    const QUrl url(QString::fromStdString(endpoint), QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == "https" || (allowHttp && scheme == "http")) && !url.host().isEmpty() &&
           !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
}

std::optional<QString> updaterNameProblem(const GetDesktopVersionReply::BitsVersionInfo& entry) {
    for (const GetDesktopVersionReply::File& file : entry.files()) {
        // Each segment is looked at, so a folder's name on the way refuses the file just as its
        // own name does.
        for (const std::string& segment : file.path()) {
            if (install_journal::isRunName(segment)) {
                return (file.link().empty() ? "file " : "link ") + relativePath(file).value_or(QString()) +
                       " is refused: its name " + shownText(segment) +
                       " is one the updater stages and keeps entries under";
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> problemOf(const GetDesktopVersionReply::BitsVersionInfo& entry, bool checkVersion,
                                 bool allowHttp) {
    if (checkVersion && !isSafeVersion(entry.version())) {
        return "version " + shownText(entry.version()) + " is not a plain version name";
    }
    // Without files there is nothing to fetch, so such an entry may leave its endpoint empty.
    if (!entry.files().empty() && !isSafeEndpoint(entry.endpoint(), allowHttp)) {
        return "endpoint " + shownText(entry.endpoint()) + " is not an https URL";
    }
    for (const GetDesktopVersionReply::File& file : entry.files()) {
        for (const std::string& segment : file.path()) {
            // Lengths are in bytes, as the file system counts them. This runs before relativePath,
            // so an overlong name gets this message whatever else is wrong with the path.
            if (segment.size() > kMaxNameBytes) {
                return "name " + shownText(segment) + " is longer than " + QString::number(kMaxNameBytes) +
                       " bytes";
            }
        }
        const std::optional<QString> path = relativePath(file);
        if (!path) {
            // relativePath gave nothing to show here, so the raw segments are joined for the
            // message only.
            std::string joined;
            for (const std::string& segment : file.path()) {
                joined += (joined.empty() ? "" : "/") + segment;
            }
            return "path " + shownText(joined) + " leaves its tree or has an empty or unsafe segment";
        }
        // isSafeLinkTarget applies the same limit, but its refusal would be worded as pointing
        // outside the tree.
        if (file.link().size() > kMaxTargetBytes) {
            return "link " + *path + " has a target of " + QString::number(file.link().size()) +
                   " bytes, longer than " + QString::number(kMaxTargetBytes);
        }
        if (!file.link().empty()) {
            if (!isSafeLinkTarget(*path, file.link())) {
                return "link " + *path + " points outside its tree: " + shownText(file.link());
            }
            // A link has no content of its own, so its hash, size and attributes are not examined.
            continue;
        }
        if (!isSafeHash(file.hash())) {
            return "hash of " + *path + " is not an MD5: " + shownText(file.hash());
        }
        if (file.size() < 0) {
            return "size of " + *path + " is negative";
        }
        if (!isSafeAttributes(file.attributes())) {
            return "attributes of " + *path + " are not an octal mode: " + shownText(file.attributes());
        }
    }
    return std::nullopt;
}

} // namespace manifest_check
