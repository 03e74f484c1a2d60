#pragma once

#include <QString>

namespace panelweb {

// What the web engine reads from the process's environment as it starts (its helper program, its
// translations, the X11 platform's GL integration), and what its helper processes read (the
// descriptor limit the launcher was started with). Set once, at the process's entry, before any
// thread starts: the web engine itself starts only with the first web view, when other threads
// may be reading the environment, and changing it then is unsafe. A value the user chose stays;
// programs that are not the launcher's own get the environment it was given, without these.
// `moduleFolder` holds the web engine module and webengine_helper; `programFolder` the program.
void prepareEngineEnvironment(const QString& moduleFolder, const QString& programFolder);

} // namespace panelweb
