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

// A pipe whose reading end the updater inherits: the launcher writes to it every link it held or
// received until it ended, one a line, in the order they came, and closes it by its end. The
// updater reads it once the launcher has ended and starts the launcher again with those links, in
// that order, in place of the one above (which an older updater takes alone).
inline constexpr const char* kLinksVariable = "ZORVAN_UPDATER_LINKS_FD";

} // namespace updater_handshake
