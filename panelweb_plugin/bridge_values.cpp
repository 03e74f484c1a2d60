/*
 * Converts between the [name, type, value] entries of the bridge scripts and the engine's maps,
 * for 32-bit integers, booleans and strings. The directions treat other values differently:
 * incoming ones are dropped, outgoing ones keep their name without a value.
 */
#include "panelweb_plugin/bridge_values.h"

#include <QJsonValue>
#include <cmath>
#include <limits>

namespace panelweb {

namespace {

// JSON numbers arrive as doubles: 3.0 gives 3, while 2.5 and 2147483648 give nullopt. The range is
// tested before the cast because casting an out-of-range double is undefined.
std::optional<std::int32_t> int32Of(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
}

} // namespace

engine::EncodableMap argumentsFromEntries(const QJsonArray& entries) {
    engine::EncodableMap arguments;
    for (const QJsonValue& item : entries) {
        // An item that is not an array becomes an empty one here and fails the size test.
        const QJsonArray entry = item.toArray();
        if (entry.size() != 3 || !entry[0].isString()) {
            continue;
        }
        const std::string name = entry[0].toString().toStdString();
        const QString type = entry[1].toString();
        const QJsonValue value = entry[2];
        if (type == "int") {
            // The type label alone is not trusted: a value that does not fit it is left out. When
            // a name repeats, the last usable entry wins.
            if (const std::optional<std::int32_t> number = int32Of(value)) {
                arguments.insertOrAssign(name, *number);
            }
        } else if (type == "bool" && value.isBool()) {
            arguments.insertOrAssign(name, value.toBool());
        } else if (type == "string" && value.isString()) {
            arguments.insertOrAssign(name, value.toString().toStdString());
        }
    }
    return arguments;
}

QJsonArray entriesFromReply(const engine::EncodableMap& reply) {
    QJsonArray entries;
    for (const auto& [key, value] : reply) {
        const std::string* name = key.getIf<std::string>();
        // Entries are addressed by name, so keys that are not strings cannot be passed on.
        if (name == nullptr) {
            continue;
        }
        const QString text = QString::fromStdString(*name);
        if (const auto* number = value.getIf<std::int32_t>()) {
            entries.append(QJsonArray{text, "int", *number});
        } else if (const auto* flag = value.getIf<bool>()) {
            entries.append(QJsonArray{text, "bool", *flag});
        } else if (const auto* string = value.getIf<std::string>()) {
            entries.append(QJsonArray{text, "string", QString::fromStdString(*string)});
        } else {
            // The page script copies only entries of length 3, so this name is absent from the
            // callback's result.
            entries.append(QJsonArray{text});
        }
    }
    return entries;
}

} // namespace panelweb
