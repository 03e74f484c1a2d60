#pragma once

#include <optional>
#include <string>
#include <string_view>

// Thin helpers over OpenSSL's Ed25519 and base64.
namespace ed25519 {

bool verify(std::string_view publicKeyPem, std::string_view message, std::string_view signatureBase64);

// Base64 signature of the message, or nothing when the key cannot be read.
std::optional<std::string> sign(std::string_view privateKeyPem, std::string_view message);

// Writes a new key pair as PEM (private key PKCS#8). False on failure.
bool generate(std::string& privateKeyPem, std::string& publicKeyPem);

} // namespace ed25519
