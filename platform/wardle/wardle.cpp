/*
 * Checks a signed JSON document against the built-in public key, by finding its signature and
 * rebuilding the bytes that were signed. Unusable input and a wrong signature both give 0.
 */
#include "platform/wardle/wardle.h"

#include "platform/wardle/ed25519.h"
#include "platform/wardle/public_key.h"
#include "platform/wardle/signed_json.h"

#include <string_view>

int32_t wardle_verify(const uint8_t* data, int32_t size) {
    // A negative size must go before the cast below would make it huge.
    if (!data || size <= 0) {
        return 0;
    }
    const std::string_view document(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    const auto span = signed_json::findSignature(document);
    if (!span) {
        return 0;
    }
    const std::string_view signature = document.substr(span->valueBegin, span->valueEnd - span->valueBegin);
    return ed25519::verify(kWardlePublicKeyPem, signed_json::blanked(document, *span), signature) ? 1 : 0;
}
