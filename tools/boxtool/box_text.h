#pragma once

#include "app/persistence/box/adapter_registry.h"
#include "app/persistence/box/box_key.h"
#include "app/persistence/box/value.h"

#include <QString>
#include <memory>

// The text forms of keys and values on boxtool's command line and in its listings.
namespace box_text {

// "i:<integer>" or "s:<text>"; throws std::invalid_argument for anything else.
box::BoxKey parseKey(const QString& text);
// "null", "bool:true", "bool:false", "int:<n>", "double:<x>" or "str:<text>"; throws
// std::invalid_argument for anything else.
box::Value parseValue(const QString& text);

// The forms above; a date-time as "datetime:<ms>:utc" or ":local", a record as
// "record:<type>{<index>=<value>,...}". Backslashes, tabs and line breaks in texts are escaped,
// so that one entry stays on one line.
QString formatKey(const box::BoxKey& key);
QString formatValue(const box::Value& value);

// Reads every record type as a plain list of fields.
std::shared_ptr<box::AdapterRegistry> genericRegistry();

} // namespace box_text
