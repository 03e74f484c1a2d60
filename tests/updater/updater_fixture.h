#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>

// A launcher install to update: an install folder holding a copy of the fake launcher (its
// folder and file names contain blanks), a temporary folder with new files, a folder outside
// the install, a recording elevation stub, and the real updater program to run on them.
class UpdaterFixture : public ::testing::Test {
public:
    struct Result {
        int exitCode = -1;
        QStringList messages; // the lines the script printed with debug_print
    };

    void SetUp() override;

    // Writes the script, with {install}, {temp} and {outside} replaced by those folders.
    QString writeScript(const QString& text) const;
    // Writes bytes as the script without any replacement.
    QString writeScriptBytes(const QByteArray& bytes) const;
    QString expand(const QString& text) const;

    // The four arguments of a first run on the written script.
    QStringList firstRunArguments(const QString& processId = "0") const;
    QProcessEnvironment environment() const;
    // Runs the updater to its end with the given environment (the fixture's by default).
    Result runUpdater(const QStringList& arguments,
                      std::optional<QProcessEnvironment> environment = {}) const;

    // The fake launcher's starts so far, one line each: folder, then arguments, tab-separated.
    QStringList launches() const;
    // Waits until the fake launcher has recorded a start; the first recorded start.
    std::optional<QStringList> awaitLaunch() const;
    // The updater's log; a line "Started the launcher" appears for every start.
    QString updaterLog() const;
    static QString updaterLogPath();

    // The elevation stub's record: its working folder, then one argument per line.
    QStringList elevationRecord() const;

    // Every entry below the folder, hidden ones too, sorted: a file's mode and digest, a link's
    // target, a folder's name with "/".
    static QStringList snapshot(const QString& folder);
    static QString md5(const QByteArray& bytes);

    static void writeFile(const QString& path, const QByteArray& contents, int mode = 0644);
    static QByteArray readFile(const QString& path);
    // Makes the entry immutable (no process may change it, not even the superuser's) or mutable
    // again; false where the file system does not allow it.
    static bool setImmutable(const QString& path, bool immutable);
    static int modeOf(const QString& path);

    // The soft and hard limit of open descriptors the updater starts under.
    std::optional<rlimit> descriptorLimits_;

    QString root_;
    QString install_;
    QString launcher_;
    QString temp_;
    QString outside_;
    QString script_;
    QString launchRecord_;
    QString elevationStub_;
    QString elevationRecord_;
};
