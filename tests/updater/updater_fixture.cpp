/*
 * Builds a fresh install for each test, runs the real updater on it as a child process and reads
 * back what happened. SetUp fixes the paths that the other methods share; a test then writes a
 * script, passes firstRunArguments to runUpdater and compares the records, the log or a snapshot.
 * The child reports through files whose paths environment() hands it, so a changed environment
 * should start from that one.
 */
#include "tests/updater/updater_fixture.h"

#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/stat.h>

namespace {

// The record is overwritten by each call, so it describes the last one. Unlocking comes before the
// early exit, so a test can ask for both; otherwise exec replaces the shell, and the command's
// exit code becomes the stub's.
const char* const kElevationStub = R"(#!/bin/sh
# Records how it was called, then behaves as the test asks.
{ pwd; printf '%s\n' "$@"; } > "$ZORVAN_TEST_ELEVATE_RECORD"
if [ -n "$ZORVAN_TEST_ELEVATE_FD" ] && [ -e "/proc/$$/fd/$ZORVAN_TEST_ELEVATE_FD" ]; then
    echo "descriptor $ZORVAN_TEST_ELEVATE_FD open" >> "$ZORVAN_TEST_ELEVATE_RECORD"
fi
if [ -n "$ZORVAN_TEST_ELEVATE_UNLOCK" ]; then chattr -i "$ZORVAN_TEST_ELEVATE_UNLOCK"; fi
if [ -n "$ZORVAN_TEST_ELEVATE_EXIT" ]; then exit "$ZORVAN_TEST_ELEVATE_EXIT"; fi
exec "$@"
)";

} // namespace

void UpdaterFixture::SetUp() {
    root_ = test_env::freshDir("updater");
    install_ = root_ + "/Zorvan Launcher";
    launcher_ = install_ + "/zorvan launcher";
    temp_ = root_ + "/temp";
    outside_ = root_ + "/outside";
    script_ = root_ + "/update_script.lua";
    launchRecord_ = root_ + "/launches.txt";
    elevationStub_ = root_ + "/elevate";
    elevationRecord_ = root_ + "/elevation.txt";
    for (const QString& folder : {install_, temp_, outside_}) {
        // A fatal failure in SetUp, also one inside writeFile, makes GoogleTest skip the test
        // body.
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    writeFile(launcher_, readFile(ZORVAN_FAKE_LAUNCHER), 0755);
    writeFile(elevationStub_, kElevationStub, 0755);
    // Tests run one after another in this process and share its home: each reads only its own log.
    QFile::remove(updaterLogPath());
}

QString UpdaterFixture::expand(const QString& text) const {
    // Works on a copy, because replace() changes the string it is called on.
    return QString(text)
        .replace("{install}", install_)
        .replace("{temp}", temp_)
        .replace("{outside}", outside_);
}

QString UpdaterFixture::writeScript(const QString& text) const {
    return writeScriptBytes(expand(text).toUtf8());
}

QString UpdaterFixture::writeScriptBytes(const QByteArray& bytes) const {
    writeFile(script_, bytes);
    return script_;
}

QStringList UpdaterFixture::firstRunArguments(const QString& processId) const {
    return {"false", processId, script_, launcher_};
}

QProcessEnvironment UpdaterFixture::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
    environment.insert("ZORVAN_UPDATER_ELEVATE_COMMAND", elevationStub_);
    environment.insert("ZORVAN_TEST_ELEVATE_RECORD", elevationRecord_);
    environment.insert("ZORVAN_FAKE_LAUNCHER_RECORD", launchRecord_);
    // A value inherited from the caller's environment must not reach the fake launcher.
    environment.remove("ZORVAN_FAKE_LAUNCHER_HOLD");
    return environment;
}

UpdaterFixture::Result UpdaterFixture::runUpdater(const QStringList& arguments,
                                                  std::optional<QProcessEnvironment> environment) const {
    QProcess updater;
    // The parameter hides the method of the same name, hence this->.
    updater.setProcessEnvironment(environment.value_or(this->environment()));
    if (descriptorLimits_) {
        // Runs in the child between fork and exec, so the test process keeps its own limits.
        updater.setChildProcessModifier([limits = *descriptorLimits_] { setrlimit(RLIMIT_NOFILE, &limits); });
    }
    updater.start(ZORVAN_UPDATER_PROGRAM, arguments);
    Result result;
    // Also true when the program could not be started or crashed; the result then keeps exit code
    // -1 and no messages.
    if (!updater.waitForFinished(test_wait::scaledMs(std::chrono::seconds(60))) ||
        updater.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the updater did not finish: " << updater.errorString().toStdString();
        updater.kill();
        updater.waitForFinished();
        return result;
    }
    result.exitCode = updater.exitCode();
    const QString errors = QString::fromUtf8(updater.readAllStandardError());
    result.messages = errors.split('\n', Qt::SkipEmptyParts);
    return result;
}

QStringList UpdaterFixture::launches() const {
    return QString::fromUtf8(readFile(launchRecord_)).split('\n', Qt::SkipEmptyParts);
}

std::optional<QStringList> UpdaterFixture::awaitLaunch() const {
    // The launcher's record may appear only after the updater has ended, so it is polled for;
    // nullopt means the time ran out.
    if (!test_wait::until([this] { return !launches().isEmpty(); })) {
        return std::nullopt;
    }
    return launches().first().split('\t');
}

QString UpdaterFixture::updaterLogPath() {
    return test_env::home() + "/.local/share/Zorvan/Zorvan/updater.log";
}

QString UpdaterFixture::updaterLog() const { return QString::fromUtf8(readFile(updaterLogPath())); }

QStringList UpdaterFixture::elevationRecord() const {
    return QString::fromUtf8(readFile(elevationRecord_)).split('\n', Qt::SkipEmptyParts);
}

QStringList UpdaterFixture::snapshot(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(folder).relativeFilePath(path);
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be listed as a folder.
        if (info.isSymLink()) {
            // Keeps only the last part of the target, so "/x/outside/a" is listed as "a".
            entries << name + " -> " + info.symLinkTarget().section('/', -1);
        } else if (info.isDir()) {
            entries << name + "/";
        } else {
            entries << name + " " + QString::number(modeOf(path), 8) + " " + md5(readFile(path));
        }
    }
    // The iterator promises no order, and two snapshots are comparable only when sorted.
    entries.sort();
    return entries;
}

QString UpdaterFixture::md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

void UpdaterFixture::writeFile(const QString& path, const QByteArray& contents, int mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(contents), contents.size());
    file.close();
    // Set explicitly, since the umask limits the mode of a new file and an existing file keeps its
    // old one.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}

bool UpdaterFixture::setImmutable(const QString& path, bool immutable) {
    return QProcess::execute("chattr", {immutable ? "+i" : "-i", path}) == 0;
}

QByteArray UpdaterFixture::readFile(const QString& path) {
    // A file that is missing or cannot be opened reads as empty, so launches() is an empty list
    // before the first start.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int UpdaterFixture::modeOf(const QString& path) {
    struct stat status {};
    // lstat describes a link itself, not its target. The mask drops the file type: 0100644 becomes
    // 0644.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return -1;
    }
    return static_cast<int>(status.st_mode & 07777);
}
