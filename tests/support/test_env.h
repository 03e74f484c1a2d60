#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace test_env {

// Set once by the shared test main.
void setHome(const QString& path);

// The private home folder created for this test process; HOME and the XDG folders point into it.
QString home();

// A fresh empty folder inside the private home, named after the caller's purpose.
QString freshDir(const QString& name);

// The file's bytes, or "<missing>" when it cannot be read, so a missing file never equals
// expected content (not even an empty one).
QByteArray readFile(const QString& path);

// Writes the bytes, creating the parent folders; a failure fails the running test.
void writeFile(const QString& path, const QByteArray& content);

// Removes whatever stands at the path: a folder with all it holds, a file, a link (not what it
// leads to) or a FIFO.
void removeEntry(const QString& path);

// For behaviour that lasts as long as the process (state built once, a pipe stopped for good):
// runs the body in a fresh process of this executable that runs only the running test, so every
// run of the test, repeated or not, starts from a new process. The test fails when the body
// fails there; the other process's output goes to this one's.
void inOwnProcess(const std::function<void()>& body);

// The same, in a process whose windows go to a private X server (Xvfb) instead of the offscreen
// platform: for what only a real windowing system has, such as the primary selection.
void inOwnX11Process(const std::function<void()>& body);

// The same two, in a process on a session bus of its own that starts no services, so that what
// the test registers there (a fake desktop service) is all the process finds, and none of it
// reaches the tests of other processes on the shared session bus.
void inOwnProcessOnPrivateBus(const std::function<void()>& body);
void inOwnX11ProcessOnPrivateBus(const std::function<void()>& body);

// The same on a private session bus, in an environment that `prepare` adds to beforehand (it
// runs only in this process, not in the other, and may skip the test).
void inOwnProcessOnPrivateBus(const std::function<void()>& body,
                              const std::function<void(QProcessEnvironment&)>& prepare);

// The same on a private session bus that also starts services on demand, as a desktop's bus does:
// `prepare` writes their service files into the folder it is given before the bus starts (they run
// with the bus's environment, and are told its address in DBUS_STARTER_ADDRESS), and may add to
// the environment of the process (it runs only in this process, not in the other).
void inOwnProcessOnActivatingBus(const std::function<void()>& body,
                                 const std::function<void(const QString&, QProcessEnvironment&)>& prepare);

// The files this process has mapped from a folder whose path contains `folder` (such as
// "/imageformats/"), by file name.
QStringList mappedFilesFrom(const QString& folder);

// Runs the application's event loop once and ends it, as the application's own end does
// (aboutToQuit included).
void endEventLoop();

} // namespace test_env
