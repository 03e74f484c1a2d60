#include "app/utils/update/manifest_check.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace manifest_check {

namespace {

bool isVersionCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

// As many links as the system follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

// The tree as it stands once the entry's links are made: those links first, then what exists.
class LinkedTree {
public:
    LinkedTree(QString root, QHash<QString, QString> links)
        : root_(std::move(root)), links_(std::move(links)) {}

    // Whether the path, given as components from the root, stays inside when every link on
    // the way is followed.
    bool staysInside(QStringList pending) const {
        QStringList position;
        int hops = 0;
        while (!pending.isEmpty()) {
            const QString part = pending.takeFirst();
            if (part.isEmpty() || part == ".") {
                continue;
            }
            if (part == "..") {
                if (position.isEmpty()) {
                    return false;
                }
                position.removeLast();
                continue;
            }
            const std::optional<QString> target =
                linkAt(position.isEmpty() ? part : position.join(u'/') + "/" + part);
            if (!target) {
                position << part;
                continue;
            }
            if (++hops > kMaxLinkHops) {
                return false;
            }
            QStringList next;
            if (target->startsWith(u'/')) {
                if (*target != root_ && !target->startsWith(root_ + "/")) {
                    return false;
                }
                position.clear();
                next = target->mid(root_.size()).split(u'/');
            } else {
                next = target->split(u'/');
            }
            pending = next + pending;
        }
        return true;
    }

private:
    std::optional<QString> linkAt(const QString& relative) const {
        if (const auto made = links_.constFind(relative); made != links_.cend()) {
            return *made;
        }
        std::error_code error;
        const std::filesystem::path found =
            std::filesystem::read_symlink(QFile::encodeName(root_ + "/" + relative).constData(), error);
        if (error) {
            return std::nullopt;
        }
        return QFile::decodeName(found.c_str());
    }

    QString root_;
    QHash<QString, QString> links_;
};

} // namespace

bool isSafeVersion(const std::string& version) {
    return !version.empty() && version.size() <= 64 && version != "." && version != ".." &&
           std::all_of(version.begin(), version.end(), isVersionCharacter);
}

bool isSafeSegment(const std::string& segment) {
    return !segment.empty() && segment != "." && segment != ".." &&
           segment.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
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
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) {
        return false;
    }
    const qsizetype slash = linkRelativePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : linkRelativePath.left(slash + 1);
    // Lexically, inside a tree without links of its own: the walk never follows links.
    const QString resolved = QDir::cleanPath(folder + QString::fromStdString(target));
    return !resolved.isEmpty() && resolved != ".." && !resolved.startsWith("../") &&
           !resolved.startsWith('/');
}

bool isSafeAttributes(const std::string& attributes) {
    return attributes.size() <= 4 &&
           std::all_of(attributes.begin(), attributes.end(), [](char c) { return c >= '0' && c <= '7'; });
}

bool isSafeHash(const std::string& hash) {
    return hash.size() == 32 && std::all_of(hash.begin(), hash.end(), isHexDigit);
}

bool isSafeEndpoint(const std::string& endpoint, bool allowHttp) {
    const QUrl url(QString::fromStdString(endpoint), QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == "https" || (allowHttp && scheme == "http")) && !url.host().isEmpty() &&
           !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
}

std::optional<QString> escapingLink(const QString& root,
                                    const GetDesktopVersionReply::BitsVersionInfo& entry) {
    QHash<QString, QString> links;
    for (const GetDesktopVersionReply::File& file : entry.files()) {
        if (const std::optional<QString> path = relativePath(file); path && !file.link().empty()) {
            links.insert(*path, QString::fromStdString(file.link()));
        }
    }
    const LinkedTree tree(root, links);
    for (const GetDesktopVersionReply::File& file : entry.files()) {
        const std::optional<QString> path = relativePath(file);
        if (!path || file.link().empty()) {
            continue;
        }
        QStringList from = path->split(u'/');
        from.removeLast();
        if (!tree.staysInside(from + QString::fromStdString(file.link()).split(u'/'))) {
            return "link " + *path + " points outside its tree: " + shownText(file.link());
        }
    }
    return std::nullopt;
}

std::optional<QString> problemOf(const GetDesktopVersionReply::BitsVersionInfo& entry, bool checkVersion,
                                 bool allowHttp) {
    if (checkVersion && !isSafeVersion(entry.version())) {
        return "version " + shownText(entry.version()) + " is not a plain version name";
    }
    if (!entry.files().empty() && !isSafeEndpoint(entry.endpoint(), allowHttp)) {
        return "endpoint " + shownText(entry.endpoint()) + " is not an https URL";
    }
    for (const GetDesktopVersionReply::File& file : entry.files()) {
        const std::optional<QString> path = relativePath(file);
        if (!path) {
            std::string joined;
            for (const std::string& segment : file.path()) {
                joined += (joined.empty() ? "" : "/") + segment;
            }
            return "path " + shownText(joined) + " leaves its tree or has an empty or unsafe segment";
        }
        if (!file.link().empty()) {
            if (!isSafeLinkTarget(*path, file.link())) {
                return "link " + *path + " points outside its tree: " + shownText(file.link());
            }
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
