/*
 * Converts protobuf messages to and from JSON keyed by field number, using reflection, so no
 * message type is named here. Writing runs from objectOf through mapOf and valueOf, which calls
 * objectOf again for nested messages. Reading parses the text, then readObject finds the field for
 * a key and passes the value to readMap or a FieldSink, which recurse into readObject. Both
 * directions share isMapField and keyIdentity, so they agree on which fields are maps and which
 * entries are duplicates. A wrong value throws from deep in the recursion, and readJson then
 * empties the half-filled message.
 */
#include "app/wemble/field_number_json.h"

#include "app/utils/ordered_map.h"
#include "platform/common/json_depth.h"

#include <QByteArray>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <google/protobuf/descriptor.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

namespace wemble {

namespace {

namespace pb = google::protobuf;
using Json = nlohmann::ordered_json;

// Deeper nesting than any stored chat value has; bounds the recursion on hostile input.
constexpr int maxDepth = 100;
// A message level takes at most two JSON levels (a list of entries and the entry object).
constexpr int maxJsonNesting = 2 * maxDepth + 4;

// Indent -1 puts everything on one line. The replace handler writes U+FFFD for bytes that are not
// valid UTF-8, where the default handler would throw; error messages use this too, so reporting a
// bad value does not itself fail.
std::string compact(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Map fields are repeated entry messages named after the field ("members" -> "MembersEntry")
// with key 1 and value 2, whether declared as maps or spelt out; they are written and read as
// maps.
std::string entryTypeName(const std::string& fieldName) {
    // Example: "extended_properties" gives "ExtendedPropertiesEntry". An underscore is dropped and
    // raises the next character; the rest keep their case, as in the names protobuf generates for
    // map entries.
    std::string name;
    bool upper = true;
    for (const char c : fieldName) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name + "Entry";
}

// Goes by structure instead of the descriptor's map flag, so that spelt-out entry messages count
// as well. The entry type must be nested in the same message as the field; a similar type declared
// elsewhere is treated as an ordinary repeated message.
bool isMapField(const pb::FieldDescriptor* field) {
    const pb::Descriptor* entry = field->message_type();
    if (!field->is_repeated() || entry == nullptr || entry->containing_type() != field->containing_type() ||
        entry->name() != entryTypeName(field->name()) || entry->field_count() != 2) {
        return false;
    }
    // Two fields need not be numbered 1 and 2, so both lookups can give null. mapOf and readMap
    // use these same lookups unchecked, relying on this test.
    const pb::FieldDescriptor* key = entry->FindFieldByNumber(1);
    const pb::FieldDescriptor* value = entry->FindFieldByNumber(2);
    return key != nullptr && value != nullptr && key->name() == "key" && value->name() == "value" &&
           !key->is_repeated() && !value->is_repeated();
}

// One value of a field: the field itself when singular, else one element (index).
class FieldValue {
public:
    // Keeps a reference to the message, which must outlive this object. The index stays -1 for a
    // singular field and must be a valid element index for a repeated one. The getter called has
    // to match the field's cpp_type, since reflection treats a mismatch as a fatal error.
    FieldValue(const pb::Message& message, const pb::FieldDescriptor* field, int index = -1)
        : message_(message), field_(field), index_(index), reflection_(message.GetReflection()) {}

    const pb::FieldDescriptor* field() const { return field_; }

    std::int32_t int32() const {
        return single() ? reflection_->GetInt32(message_, field_)
                        : reflection_->GetRepeatedInt32(message_, field_, index_);
    }
    std::int64_t int64() const {
        return single() ? reflection_->GetInt64(message_, field_)
                        : reflection_->GetRepeatedInt64(message_, field_, index_);
    }
    std::uint32_t uint32() const {
        return single() ? reflection_->GetUInt32(message_, field_)
                        : reflection_->GetRepeatedUInt32(message_, field_, index_);
    }
    std::uint64_t uint64() const {
        return single() ? reflection_->GetUInt64(message_, field_)
                        : reflection_->GetRepeatedUInt64(message_, field_, index_);
    }
    float floatValue() const {
        return single() ? reflection_->GetFloat(message_, field_)
                        : reflection_->GetRepeatedFloat(message_, field_, index_);
    }
    double doubleValue() const {
        return single() ? reflection_->GetDouble(message_, field_)
                        : reflection_->GetRepeatedDouble(message_, field_, index_);
    }
    bool boolean() const {
        return single() ? reflection_->GetBool(message_, field_)
                        : reflection_->GetRepeatedBool(message_, field_, index_);
    }
    int enumNumber() const {
        return single() ? reflection_->GetEnumValue(message_, field_)
                        : reflection_->GetRepeatedEnumValue(message_, field_, index_);
    }
    std::string string() const {
        return single() ? reflection_->GetString(message_, field_)
                        : reflection_->GetRepeatedString(message_, field_, index_);
    }
    const pb::Message& message() const {
        return single() ? reflection_->GetMessage(message_, field_)
                        : reflection_->GetRepeatedMessage(message_, field_, index_);
    }

private:
    bool single() const { return index_ < 0; }

    const pb::Message& message_;
    const pb::FieldDescriptor* field_;
    int index_;
    const pb::Reflection* reflection_;
};

// ---- writing ----

Json objectOf(const pb::Message& message);

// Floats arrive here widened to double, so 0.1f is written as 0.10000000149011612; narrowing that
// on reading gives the same float again.
Json floatingOf(double value) {
    // JSON has no numbers for these; they are written as the texts the reader takes back.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    return value;
}

std::string base64Of(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// The JSON type follows the C++ type of the field. Strings and bytes share one C++ type, so the
// declared type decides whether the content is Base64 encoded.
Json valueOf(const FieldValue& value) {
    switch (value.field()->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32: return value.int32();
    // Written as text because a JSON reader that holds numbers as doubles is exact only up to
    // 2^53.
    case pb::FieldDescriptor::CPPTYPE_INT64: return std::to_string(value.int64());
    case pb::FieldDescriptor::CPPTYPE_UINT32: return value.uint32();
    case pb::FieldDescriptor::CPPTYPE_UINT64: return std::to_string(value.uint64());
    case pb::FieldDescriptor::CPPTYPE_FLOAT: return floatingOf(value.floatValue());
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: return floatingOf(value.doubleValue());
    case pb::FieldDescriptor::CPPTYPE_BOOL: return value.boolean();
    case pb::FieldDescriptor::CPPTYPE_ENUM: return value.enumNumber();
    case pb::FieldDescriptor::CPPTYPE_STRING:
        return value.field()->type() == pb::FieldDescriptor::TYPE_BYTES ? base64Of(value.string())
                                                                        : value.string();
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return objectOf(value.message());
    }
    return nullptr;
}

// Identifies an entry's key among the entries of one map field.
std::string keyIdentity(const FieldValue& key) {
    // String keys are compared raw: going through compact could turn two different invalid byte
    // sequences into the same replacement character and merge their entries.
    return key.field()->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING ? key.string()
                                                                          : compact(valueOf(key));
}

// Collapses duplicate keys before writing. Entries a=1, b=2, a=3 become
// [{"1":"a","2":3},{"1":"b","2":2}]: the first place of "a" with its last value.
Json mapOf(const pb::Message& message, const pb::FieldDescriptor* field) {
    const pb::Reflection* reflection = message.GetReflection();
    const pb::Descriptor* entryType = field->message_type();
    OrderedMap<std::string, Json> entries;
    for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        const pb::Message& entry = reflection->GetRepeatedMessage(message, field, i);
        const FieldValue key(entry, entryType->FindFieldByNumber(1));
        Json object = Json::object();
        // Both members are written even when the entry lacks them, because the getters then return
        // the field's default. An entry without a message value gets {} under "2".
        object["1"] = valueOf(key);
        object["2"] = valueOf(FieldValue(entry, entryType->FindFieldByNumber(2)));
        entries.insertOrAssign(keyIdentity(key), std::move(object));
    }
    Json array = Json::array();
    for (auto& [key, object] : entries) {
        array.push_back(std::move(object));
    }
    return array;
}

// The ordered JSON type keeps the order of insertion, so members follow the field numbers; sorting
// by key text would put "10" before "2".
Json objectOf(const pb::Message& message) {
    const pb::Reflection* reflection = message.GetReflection();
    std::vector<const pb::FieldDescriptor*> fields;
    // ListFields leaves out repeated fields without elements, so no empty list or map is written
    // below.
    reflection->ListFields(message, &fields); // present fields, by number
    Json object = Json::object();
    for (const pb::FieldDescriptor* field : fields) {
        const std::string key = std::to_string(field->number());
        if (isMapField(field)) {
            object[key] = mapOf(message, field);
        } else if (field->is_repeated()) {
            Json array = Json::array();
            for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
                array.push_back(valueOf(FieldValue(message, field, i)));
            }
            object[key] = std::move(array);
        } else if (field->type() != pb::FieldDescriptor::TYPE_BYTES ||
                   !reflection->GetString(message, field).empty()) {
            object[key] = valueOf(FieldValue(message, field));
        }
    }
    return object;
}

// ---- reading ----

[[noreturn]] void fail(std::string_view kind, const Json& value) {
    throw JsonFormError("Expected type " + std::string(kind) + ", got " + compact(value));
}

// The whole text has to be the number. from_chars skips no spaces and takes no plus sign, so " 5",
// "+5" and "12x" give none, as does a value outside the range of Number.
template <typename Number>
std::optional<Number> numberFromText(const std::string& text) {
    Number number{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end || text.empty()) {
        return std::nullopt;
    }
    return number;
}

// A JSON integer or decimal text, as a signed or an unsigned 64-bit number.
std::optional<std::int64_t> signedOf(const Json& value) {
    // This test comes first because is_number_integer is also true for unsigned values.
    // 9223372036854775808, one above the signed maximum, gives none here instead of wrapping to a
    // negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(number))
                   : std::nullopt;
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return value.is_string() ? numberFromText<std::int64_t>(value.get<std::string>()) : std::nullopt;
}

// The parser stores a negative integer as signed, so -1 matches neither branch and gives none; the
// text "-1" is refused by from_chars for an unsigned type. Numbers with a fraction or exponent are
// not accepted either.
std::optional<std::uint64_t> unsignedOf(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    return value.is_string() ? numberFromText<std::uint64_t>(value.get<std::string>()) : std::nullopt;
}

// The bounds are checked on the 64-bit value, before the caller narrows it: 2147483648 is readable
// as 64 bits but fails for "int32".
std::int64_t signedIn(const Json& value, std::int64_t min, std::int64_t max, std::string_view kind) {
    const auto number = signedOf(value);
    if (!number || *number < min || *number > max) {
        fail(kind, value);
    }
    return *number;
}

// Unsigned counterpart of signedIn; 4294967296 fails for "uint32" rather than being cut to 0.
std::uint64_t unsignedUpTo(const Json& value, std::uint64_t max, std::string_view kind) {
    const auto number = unsignedOf(value);
    if (!number || *number > max) {
        fail(kind, value);
    }
    return *number;
}

// The limit applies to finite values, so NaN and the infinities pass. For a float field 1e39 fails
// here, which matters because converting an out-of-range double to float is undefined.
double floatingIn(const Json& value, double max, std::string_view kind) {
    std::optional<double> number;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = numberFromText<double>(value.get<std::string>()); // also "NaN", "Infinity"
    }
    if (!number || (std::isfinite(*number) && std::abs(*number) > max)) {
        fail(kind, value);
    }
    return *number;
}

bool booleanOf(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    // The integer test is needed because the JSON library compares numbers across types: 1.0
    // equals 1, yet it is not taken as a boolean.
    if (value == "true" || (value.is_number_integer() && value == 1)) {
        return true;
    }
    if (value == "false" || (value.is_number_integer() && value == 0)) {
        return false;
    }
    fail("bool", value);
}

std::string stringOf(const Json& value) {
    if (!value.is_string()) {
        fail("string", value);
    }
    return value.get<std::string>();
}

// A value that is not text fails as "string" in stringOf; text that is not Base64 fails as
// "bytes".
std::string bytesOf(const Json& value) {
    // Without the abort option Qt skips invalid characters and returns whatever the rest decodes
    // to.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(stringOf(value)),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        fail("bytes", value);
    }
    return decoded.decoded.toStdString();
}

void readObject(const Json& object, pb::Message& message, int depth);

// Sets a singular field or appends to a repeated one.
class FieldSink {
public:
    FieldSink(pb::Message& message, const pb::FieldDescriptor* field)
        : message_(message), field_(field), reflection_(message.GetReflection()) {}

    // Converts one value and stores it; for a repeated field the caller passes one element at a
    // time. The depth is that of the message holding the field. JSON null is not taken as an
    // absent value: it fails for every field type.
    void read(const Json& value, int depth) {
        constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
        constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
        switch (field_->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            return int32(static_cast<std::int32_t>(signedIn(value, int32Min, int32Max, "int32")));
        case pb::FieldDescriptor::CPPTYPE_INT64:
            return int64(signedIn(value, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), "int64"));
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            return uint32(static_cast<std::uint32_t>(
                unsignedUpTo(value, std::numeric_limits<std::uint32_t>::max(), "uint32")));
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            return uint64(unsignedUpTo(value, std::numeric_limits<std::uint64_t>::max(), "uint64"));
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            return floatValue(
                static_cast<float>(floatingIn(value, std::numeric_limits<float>::max(), "float")));
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
            return doubleValue(floatingIn(value, std::numeric_limits<double>::max(), "double"));
        case pb::FieldDescriptor::CPPTYPE_BOOL: return boolean(booleanOf(value));
        case pb::FieldDescriptor::CPPTYPE_ENUM:
            // Asks for the full 64-bit range so that an unknown number, however large, is skipped
            // by enumNumber; a value that is no integer still fails.
            return enumNumber(signedIn(value, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max(), "enum"));
        case pb::FieldDescriptor::CPPTYPE_STRING:
            return string(field_->type() == pb::FieldDescriptor::TYPE_BYTES ? bytesOf(value)
                                                                            : stringOf(value));
        case pb::FieldDescriptor::CPPTYPE_MESSAGE: return readObject(value, nestedMessage(), depth + 1);
        }
    }

private:
    bool single() const { return !field_->is_repeated(); }

    void int32(std::int32_t v) {
        single() ? reflection_->SetInt32(&message_, field_, v) : reflection_->AddInt32(&message_, field_, v);
    }
    void int64(std::int64_t v) {
        single() ? reflection_->SetInt64(&message_, field_, v) : reflection_->AddInt64(&message_, field_, v);
    }
    void uint32(std::uint32_t v) {
        single() ? reflection_->SetUInt32(&message_, field_, v)
                 : reflection_->AddUInt32(&message_, field_, v);
    }
    void uint64(std::uint64_t v) {
        single() ? reflection_->SetUInt64(&message_, field_, v)
                 : reflection_->AddUInt64(&message_, field_, v);
    }
    void floatValue(float v) {
        single() ? reflection_->SetFloat(&message_, field_, v) : reflection_->AddFloat(&message_, field_, v);
    }
    void doubleValue(double v) {
        single() ? reflection_->SetDouble(&message_, field_, v)
                 : reflection_->AddDouble(&message_, field_, v);
    }
    void boolean(bool v) {
        single() ? reflection_->SetBool(&message_, field_, v) : reflection_->AddBool(&message_, field_, v);
    }
    void string(std::string v) {
        single() ? reflection_->SetString(&message_, field_, std::move(v))
                 : reflection_->AddString(&message_, field_, std::move(v));
    }
    // A number the enumeration does not have leaves the field as it was.
    void enumNumber(std::int64_t number) {
        // The range test must precede the cast: 4294967297 would typically narrow to 1 and pass
        // for the enumeration's value 1.
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max() ||
            field_->enum_type()->FindValueByNumber(static_cast<int>(number)) == nullptr) {
            return;
        }
        const int v = static_cast<int>(number);
        single() ? reflection_->SetEnumValue(&message_, field_, v)
                 : reflection_->AddEnumValue(&message_, field_, v);
    }
    // For a repeated field each call appends another element, so it must be called once per value.
    // The element exists before its content is read and stays half-filled if that fails, until
    // readJson clears the message.
    pb::Message& nestedMessage() {
        return single() ? *reflection_->MutableMessage(&message_, field_)
                        : *reflection_->AddMessage(&message_, field_);
    }

    pb::Message& message_;
    const pb::FieldDescriptor* field_;
    const pb::Reflection* reflection_;
};

// Returns the argument itself, so the result lives as long as the value passed in.
const Json& arrayOf(const Json& value) {
    if (!value.is_array()) {
        fail("array", value);
    }
    return value;
}

// Entries keep the place of the first entry with their key and take the value of the last.
void readMap(const Json& value, pb::Message& message, const pb::FieldDescriptor* field, int depth) {
    const pb::Reflection* reflection = message.GetReflection();
    const pb::FieldDescriptor* keyField = field->message_type()->FindFieldByNumber(1);
    std::unordered_map<std::string, int> placeOfKey;
    // The field may already hold entries, since one object can name it twice, as "7" and "07".
    // Indexing them first lets the second list merge with the first.
    for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        placeOfKey.emplace(
            keyIdentity(FieldValue(reflection->GetRepeatedMessage(message, field, i), keyField)), i);
    }
    for (const Json& element : arrayOf(value)) {
        // The entry is read in place at the end of the list, because its key is known only
        // afterwards. Comparing the stored key also makes 5 and "5" the same key for an integer
        // field.
        pb::Message* entry = reflection->AddMessage(&message, field);
        readObject(element, *entry, depth + 1);
        const int last = reflection->FieldSize(message, field) - 1;
        const auto [place, isNew] = placeOfKey.try_emplace(keyIdentity(FieldValue(*entry, keyField)), last);
        // With a=1, b=2, a=3 the third entry sits at index 2 while "a" is known at 0: it is copied
        // over index 0 and the last one removed, leaving a=3, b=2. The copy has to come first, as
        // entry points at the element being removed.
        if (!isNew) {
            reflection->MutableRepeatedMessage(&message, field, place->second)->CopyFrom(*entry);
            reflection->RemoveLast(&message, field);
        }
    }
}

// The field number a member's key names, none for a number no field can have; a key that is
// not a decimal number fails.
std::optional<int> fieldNumberOf(const std::string& key) {
    // "-1" and "99999999999" are decimal and merely match no field, so they are skipped by
    // readObject; "", "-", "+1" and "abc" fail.
    const bool negative = !key.empty() && key.front() == '-';
    const std::string digits = negative ? key.substr(1) : key;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        fail("field number", Json(key));
    }
    return numberFromText<int>(key);
}

// Adds to what the message holds and may throw with part of it filled, so the caller has to clear
// it before and after a failure.
void readObject(const Json& object, pb::Message& message, int depth) {
    if (!object.is_object()) {
        fail("object", object);
    }
    // The outermost object has depth 0. A map costs two levels, one for the entry and one for a
    // message value in it.
    if (depth > maxDepth) {
        throw JsonFormError("Nested deeper than " + std::to_string(maxDepth) + " levels");
    }
    const pb::Descriptor* descriptor = message.GetDescriptor();
    for (const auto& [key, value] : object.items()) {
        const auto number = fieldNumberOf(key);
        const pb::FieldDescriptor* field = number ? descriptor->FindFieldByNumber(*number) : nullptr;
        // The value of an unmatched member is not looked at, so it can have any type.
        if (field == nullptr) {
            continue;
        }
        if (isMapField(field)) {
            readMap(value, message, field, depth);
        } else if (field->is_repeated()) {
            FieldSink sink(message, field);
            for (const Json& element : arrayOf(value)) {
                sink.read(element, depth);
            }
        } else {
            FieldSink(message, field).read(value, depth);
        }
    }
}

} // namespace

std::string toJson(const google::protobuf::Message& message) { return compact(objectOf(message)); }

void readJson(std::string_view text, google::protobuf::Message& message) {
    // Clearing up front covers the two failures below, which happen before anything is read.
    message.Clear();
    // Checked on the text before parsing, since the depth count in readObject does not see members
    // it skips. The limit leaves room for valid input: one outer object plus two levels for each
    // of 100 depths is 201, and a list in the innermost makes 202, under 204.
    if (!json_depth::nestingWithin(text, maxJsonNesting)) {
        throw JsonFormError("Nested deeper than " + std::to_string(maxDepth) + " levels");
    }
    // The last argument turns parser exceptions off; bad text gives a discarded value, so callers
    // get JsonFormError, the type fromJsonOrEmpty catches.
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        throw JsonFormError("Not JSON text");
    }
    try {
        readObject(json, message, 0);
    } catch (const JsonFormError&) {
        message.Clear();
        throw;
    }
}

} // namespace wemble
