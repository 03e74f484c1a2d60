#pragma once

#include "platform/engine/encodable_value.h"

#include <QJsonArray>

namespace panelweb {

// Values cross between page and application as a list of typed entries: [name, "int" |
// "bool" | "string", value], or [name] alone for a value of any other kind, which the
// receiving side leaves out. Only 32-bit integers, bools and texts cross.

// The page's entries as call arguments, in the page's order; malformed entries are skipped.
engine::EncodableMap argumentsFromEntries(const QJsonArray& entries);

// A reply map as entries, in the map's order; entries with keys that are not text are skipped.
QJsonArray entriesFromReply(const engine::EncodableMap& reply);

} // namespace panelweb
