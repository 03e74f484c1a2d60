#pragma once

#include "updater/journal/install_run.h"

#include <string>
#include <string_view>
#include <vector>

// What the updater settled for a start of the launcher before that start loaded anything
// (start_gate.h), kept beside the journal until the launcher reads it, so that its log says what
// became of the stopped run as when it settles one itself. One record a settle.
namespace settled_record {

inline constexpr std::string_view kFileName = "update_settled";

// Appends the record to the file in the folder; false when it cannot be written.
bool append(const std::string& folder, const install_run::Settled& settled);

// The records in the folder, oldest first; they are gone from it afterwards. A record torn by a
// kill is left out.
std::vector<install_run::Settled> take(const std::string& folder);

} // namespace settled_record
