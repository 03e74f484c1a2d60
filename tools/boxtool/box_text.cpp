/*
 * Turns box keys and values into one-line text and reads them back from it, with a prefix such as
 * i: or str: naming the type. Formatting covers every kind of value, while parsing rejects
 * date-times and records. formatValue and formatRecord call each other, so nested records print
 * inside their parent. Records of unknown types get that far through genericRegistry, whose
 * adapters keep the stored fields as they are.
 */
#include "tools/boxtool/box_text.h"

#include "app/persistence/box/record.h"

#include <QLocale>
#include <QStringList>
#include <stdexcept>

namespace box_text {

namespace {

// A record of any type, kept as its stored fields.
class GenericRecord : public box::Record {
public:
    GenericRecord(std::uint8_t typeId, box::RecordFields fields)
        : typeId_(typeId), fields_(std::move(fields)) {}

    std::uint8_t typeId() const override { return typeId_; }
    box::RecordFields fields() const override { return fields_; }

private:
    std::uint8_t typeId_;
    box::RecordFields fields_;
};

std::invalid_argument invalid(const char* what, const QString& text) {
    return std::invalid_argument(std::string(what) + ": " + text.toStdString());
}

// Backslashes are doubled first; done last, that step would also double the ones added here, and a
// tab would end as \\t instead of \t.
QString escaped(QString text) {
    return text.replace('\\', "\\\\").replace('\t', "\\t").replace('\n', "\\n").replace('\r', "\\r");
}

QString formatRecord(const box::Record& record) {
    QStringList fields;
    for (const auto& [index, field] : record.fields()) {
        fields << QString::number(index) + '=' + formatValue(field);
    }
    // The fields go in last, so a %1 or %2 inside stored text is not taken for a placeholder. A
    // record of type 3 gives, for example, record:3{0=int:5,1=str:a}.
    return QStringLiteral("record:%1{%2}").arg(record.typeId()).arg(fields.join(','));
}

} // namespace

box::BoxKey parseKey(const QString& text) {
    if (text.startsWith("s:")) {
        return text.mid(2);
    }
    bool ok = false;
    // Without the i: prefix ok stays false; toUInt clears it for empty, negative or too large
    // numbers.
    const uint integer = text.startsWith("i:") ? text.mid(2).toUInt(&ok) : 0;
    if (!ok) {
        throw invalid("not a key (i:<integer> or s:<text>)", text);
    }
    return static_cast<std::uint32_t>(integer);
}

box::Value parseValue(const QString& text) {
    const QString kind = text.section(':', 0, 0);
    // Everything after the first colon, so str:a:b keeps a:b; escapes are not undone.
    const QString rest = text.section(':', 1);
    // Starts true because only the number conversions and the last branch can fail.
    bool ok = true;
    box::Value value;
    if (text == "null") {
        value = std::monostate{};
    } else if (text == "bool:true" || text == "bool:false") {
        value = text == "bool:true";
    } else if (kind == "int") {
        value = static_cast<std::int64_t>(rest.toLongLong(&ok));
    } else if (kind == "double") {
        value = rest.toDouble(&ok);
    } else if (kind == "str") {
        value = rest;
    } else {
        ok = false;
    }
    if (!ok) {
        throw invalid("not a value (null, bool:, int:, double: or str:)", text);
    }
    return value;
}

QString formatKey(const box::BoxKey& key) {
    if (const auto* integer = std::get_if<std::uint32_t>(&key)) {
        return "i:" + QString::number(*integer);
    }
    return "s:" + escaped(std::get<QString>(key));
}

QString formatValue(const box::Value& value) {
    return std::visit(
        [](const auto& held) -> QString {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return QStringLiteral("null");
            } else if constexpr (std::is_same_v<T, bool>) {
                return held ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return "int:" + QString::number(held);
            } else if constexpr (std::is_same_v<T, double>) {
                // The fewest digits that still read back as the same double: 0.1 gives double:0.1.
                return "double:" + QString::number(held, 'g', QLocale::FloatingPointShortest);
            } else if constexpr (std::is_same_v<T, QString>) {
                return "str:" + escaped(held);
            } else if constexpr (std::is_same_v<T, box::DateTime>) {
                return QStringLiteral("datetime:%1:%2")
                    .arg(held.millisecondsSinceEpoch)
                    .arg(held.isUtc ? QStringLiteral("utc") : QStringLiteral("local"));
            } else {
                return formatRecord(*held);
            }
        },
        value);
}

std::shared_ptr<box::AdapterRegistry> genericRegistry() {
    auto registry = std::make_shared<box::AdapterRegistry>();
    // An int counter, since an eight-bit one would wrap after 255 and could never pass a limit of
    // 255.
    for (int typeId = 0; typeId <= box::AdapterRegistry::kMaxTypeId; ++typeId) {
        const auto id = static_cast<std::uint8_t>(typeId);
        // The id is captured by value because it outlives its loop pass; the record needs it to
        // report its type.
        registry->add({id, [id](const box::RecordFields& fields) -> box::RecordPtr {
                           return std::make_shared<GenericRecord>(id, fields);
                       }});
    }
    return registry;
}

} // namespace box_text
