#pragma once

#include <google/protobuf/message.h>
#include <stdexcept>
#include <string>
#include <string_view>

// The JSON form in which the chat cache keeps messages: one object per message whose keys are
// the decimal field numbers, not the standard protobuf JSON mapping.
namespace wemble {

// A text that cannot be read as a message. The message of a wrong value reads
// "Expected type <kind>, got <value>".
class JsonFormError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Compact JSON: every present field (also one holding its default) in ascending field-number
// order, except empty repeated fields and empty bytes; enumerations as numbers, 64-bit integers
// as decimal text, bytes as padded Base64, maps as lists of {"1": key, "2": value}.
std::string toJson(const google::protobuf::Message& message);

// Replaces the message's content with the one read from the text. Lenient in what values it
// takes (numbers as text, booleans as 0/1 or text); members numbered like no field are
// skipped, a member whose key is not a number fails. Throws JsonFormError and leaves the
// message empty when the text cannot be read.
void readJson(std::string_view text, google::protobuf::Message& message);

template <typename Message>
Message fromJson(std::string_view text) {
    Message message;
    readJson(text, message);
    return message;
}

// For stored values: a text that cannot be read gives the empty message, so that one damaged
// value does not make everything stored beside it unreadable.
template <typename Message>
Message fromJsonOrEmpty(std::string_view text) {
    try {
        return fromJson<Message>(text);
    } catch (const JsonFormError&) {
        return Message();
    }
}

} // namespace wemble
