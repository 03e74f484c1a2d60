#pragma once

#include <string>

// The application-support folder as every program of the launcher names it: the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) joined with organisation and product, "Zorvan/Zorvan".
// Without Qt: the launcher's entry needs it before it loads anything. Empty when there is no home.
namespace support_folder {

std::string path();

} // namespace support_folder
