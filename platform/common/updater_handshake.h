#pragma once

// How the updater shows the launcher that starts it that it runs. The launcher gives the
// updater a pipe as its standard error and names, in kStandardErrorVariable, a descriptor
// that holds the launcher's own standard error. Once loaded, the updater writes kRunningLine
// to the pipe and puts that descriptor back as its standard error. An updater that the system
// cannot load (a library missing) ends before that: the launcher reads the end of the pipe,
// with what the system's loader wrote there, instead of the line.
namespace updater_handshake {

inline constexpr const char* kStandardErrorVariable = "ZORVAN_UPDATER_STDERR_FD";
inline constexpr const char* kRunningLine = "zorvan updater running\n";

// A deep link the launcher held when it handed over (it came while the start-up was deciding
// whether somebody is signed in): the updater gives it to the launcher it starts again, as that
// launcher's argument, and to nothing else. Only a link of the form
// "zorvan://vesprin/<kind>/<space id>" is passed on.
inline constexpr const char* kLinkVariable = "ZORVAN_UPDATER_LINK";

} // namespace updater_handshake
