#pragma once

#include <QString>
#include <cstdint>
#include <variant>

namespace box {

// Integer keys sort before text keys (the variant's index order), integers ascending, and texts
// by their UTF-16 code units, which is QString's own ordering.
using BoxKey = std::variant<std::uint32_t, QString>;

} // namespace box
