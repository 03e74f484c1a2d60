#pragma once

#include <QString>

namespace test_env {

// Set once by the shared test main.
void setHome(const QString& path);

// The private home folder created for this test process; HOME and the XDG folders point into it.
QString home();

// A fresh empty folder inside the private home, named after the caller's purpose.
QString freshDir(const QString& name);

} // namespace test_env
