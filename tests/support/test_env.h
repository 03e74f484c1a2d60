#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace test_env
