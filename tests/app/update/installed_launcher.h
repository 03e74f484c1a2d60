#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "devserver/files/file_host.h"

#include <QFileDevice>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

// Installs of the stand-in launcher (the real update check, download session and hand-over) with
// the real updater, and a file host serving release B of the launcher's tree: updates are run
// through them on trees on disk.
class InstalledLauncher : public ::testing::Test {
protected:
    // A launcher run with its update: downloads, the updater, and the launcher started again.
    static constexpr std::chrono::milliseconds kRunLimit{60000};

    // One launcher installed with its own data and cache folders below `base`.
    struct Install {
        QString base;
        QString folder;
        QString support;
    };

    void SetUp() override;

    // The launcher of release A in the root's folder `name` (its install folder `folder` when given):
    // the stand-in with the download libraries, its signed configuration and settings, and
    // `updater` in the updater's place.
    Install makeInstall(const QString& name, const QString& updater, const QString& folder = {}) const;

    // Release B of the launcher's tree, served beside `updater`: the stand-in launcher changed (it
    // still runs), its download libraries as they are.
    void serveRelease(const QString& updater) const;
    // Release B's library under a new version, the link to it changed and one more link.
    void serveNewLibrary() const;
    // Release A's library and its link.
    void installOldLibrary(const Install& at) const;

    void writeFile(const QString& path, const QByteArray& content) const;
    GetDesktopVersionReply manifest() const;
    // What release B leaves in the install: the served tree and the deployment's own files.
    QStringList releaseB(const Install& at) const;
    static QStringList record(const Install& at);

    // Starts the stand-in launcher of the install with the manifest and waits for it to end.
    int runLauncher(const Install& at, const GetDesktopVersionReply& reply,
                    const QHash<QString, QString>& extra = {}) const;
    // Waits until the launcher goes on without an update: the one started, or the one the updater
    // started again after a hand-over.
    static bool awaitNoUpdate(const Install& at);
    // Whether no updater holds the update journal in the folder (the lock goes with its process).
    static bool journalFree(const QString& support);

    // The entries that one snapshot holds and the other does not, shortened, for a failure's message.
    static std::string differences(const QStringList& actual, const QStringList& expected);
    static void copyFile(const QString& from, const QString& to, QFileDevice::Permissions permissions);

    static constexpr QFileDevice::Permissions kProgram =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    static constexpr QFileDevice::Permissions kData = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    QString root;
    QString served;
    std::unique_ptr<devserver::FileHost> host;
};
