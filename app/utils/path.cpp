/*
 * Works out the application's folders once, makes the two base ones private to the user and serves
 * them from one shared static. initialize fills that static through ensurePrivateDirectory; the
 * getters only read it, through checked. A getter called earlier finds an empty string and throws
 * std::logic_error.
 */
#include "app/utils/path.h"

#include "platform/common/support_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace path {

namespace {

struct Folders {
    QString temporary;
    QString applicationSupport;
    QString studio;
    QString launcher;
};

Folders& folders() {
    static Folders value;
    return value;
}

const QString& checked(const QString& folder, const char* name) {
    if (folder.isEmpty()) {
        throw std::logic_error(std::string("path::") + name + " read before path::initialize");
    }
    return folder;
}

} // namespace

void ensurePrivateDirectory(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error("cannot create folder " + folder.toStdString());
    }
    struct stat info {};
    const QByteArray native = QFile::encodeName(folder);
    // mkpath also succeeds for a folder that already exists, so its kind and owner are checked
    // here. lstat does not follow a symbolic link in the last place, so a link to a directory is
    // refused too.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        throw std::runtime_error("folder is not a directory owned by this user: " + folder.toStdString());
    }
    // Only the permission bits are compared: a folder at 0755 is changed to 0700, one already at
    // 0700 is left alone.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        throw std::runtime_error("cannot make folder private: " + folder.toStdString());
    }
}

bool initialize() {
    // A private folder under the user's cache instead of a shared, predictable one in /tmp.
    const QString temporary =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Zorvan/tmp";
    // Named as the launcher's entry names it, before it loads anything.
    const QString support = QFile::decodeName(support_folder::path().c_str());
    if (support.isEmpty()) {
        throw std::runtime_error("no home folder for the application-support folder");
    }
    // Both folders are secured before anything is stored, so a throw here leaves the kept values
    // as they were.
    ensurePrivateDirectory(temporary);
    ensurePrivateDirectory(support);
    Folders& current = folders();
    current.temporary = QDir::cleanPath(temporary);
    current.applicationSupport = QDir::cleanPath(support);
    current.studio = current.applicationSupport + "/studio";
    current.launcher = current.applicationSupport + "/launcher";
    return true;
}

const QString& temporaryDirectory() { return checked(folders().temporary, "temporaryDirectory"); }
const QString& applicationSupportDirectory() {
    return checked(folders().applicationSupport, "applicationSupportDirectory");
}
const QString& studioDirectory() { return checked(folders().studio, "studioDirectory"); }
const QString& launcherDirectory() { return checked(folders().launcher, "launcherDirectory"); }

} // namespace path
