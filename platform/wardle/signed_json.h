#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A signed JSON document carries its Ed25519 signature (base64) as the string value of a
// top-level "signature" member. The signature covers the document's exact bytes with that
// value emptied, so nothing but the signature itself may change after signing.
namespace signed_json {

struct SignatureSpan {
    std::size_t valueBegin; // first byte inside the quotes
    std::size_t valueEnd;   // the closing quote
};

// Finds the one top-level "signature" member whose value is a string. Nothing when the text is
// not an object, the member is missing, repeated, not a plain string, or the text is truncated.
std::optional<SignatureSpan> findSignature(std::string_view json);

// The bytes that are signed: the document with the signature value emptied.
std::string blanked(std::string_view json, const SignatureSpan& span);

} // namespace signed_json
