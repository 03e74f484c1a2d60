#pragma once

#include <string_view>

namespace updater {

class InstallFolder;

// Runs one update script in a fresh interpreter and returns its needs-elevate flag (0 or 1).
// The interpreter offers only the base (without dofile, loadfile and load), string, table,
// math and utf8 libraries plus the host functions, and accepts text chunks only. A script
// that does not load runs nothing; an error ends it where it happens; both are logged.
int runUpdateScript(std::string_view bytes, const InstallFolder& installFolder);

} // namespace updater
