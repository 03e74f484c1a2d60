/*
 * Creates Ed25519 key pairs, signs messages and checks signatures through OpenSSL, with keys as
 * PEM text and signatures as base64. Signing and checking both parse the PEM from memory, refuse
 * keys of another type and then process the whole message in one call. OpenSSL objects are held by
 * unique_ptr with their own free functions, so early returns release them. Nothing is kept between
 * calls.
 */
#include "platform/wardle/ed25519.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <vector>

namespace ed25519 {

namespace {

constexpr std::size_t kSignatureSize = 64;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The BIO reads the caller's bytes in place, so the text must outlive it. The length is passed
// along because a string_view need not end in a NUL.
Bio memoryBio(std::string_view text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

Key readPublic(std::string_view pem) {
    Bio bio = memoryBio(pem);
    return Key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
}

Key readPrivate(std::string_view pem) {
    Bio bio = memoryBio(pem);
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
}

// The PEM readers accept other key types too, such as RSA, so the type is tested after a
// successful read.
bool isEd25519(const Key& key) { return key && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519; }

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    // 64 bytes are 21 groups of three and one byte over, which makes 22 groups of four characters:
    // 88, the last two of them "=".
    if (text.size() != 88) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as zero bytes, so 88 characters give 88 / 4 * 3 = 66 bytes.
    // The "==" test makes sure the last two are padding before they are cut off.
    std::vector<unsigned char> out(66);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written != 66 || text.substr(86) != "==") {
        return std::nullopt;
    }
    out.resize(kSignatureSize);
    return out;
}

std::string encodeBase64(const unsigned char* data, std::size_t size) {
    // Rounds up to whole groups: 64 bytes give 4 * (66 / 3) = 88 characters. EVP_EncodeBlock also
    // writes a NUL after them, which lands on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    return out;
}

std::string writePem(EVP_PKEY* key, bool privatePart) {
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher or passphrase is given, so the private key is written unencrypted and the file's
    // mode has to protect it.
    const int ok = privatePart
                       ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PUBKEY(bio.get(), key);
    if (!ok) {
        return {};
    }
    char* data = nullptr;
    // data points into the BIO's own buffer, so the text is copied out before the BIO is freed on
    // return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

bool verify(std::string_view publicKeyPem, std::string_view message, std::string_view signatureBase64) {
    const Key key = readPublic(publicKeyPem);
    const auto signature = decodeBase64(signatureBase64);
    if (!isEd25519(key) || !signature) {
        return false;
    }
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing. The results are
    // compared with 1, since OpenSSL reports errors with negative values as well as 0.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> sign(std::string_view privateKeyPem, std::string_view message) {
    const Key key = readPrivate(privateKeyPem);
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!isEd25519(key) || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return std::nullopt;
    }
    unsigned char signature[kSignatureSize];
    // Goes in as the room in the buffer and comes back as the length written.
    std::size_t size = sizeof signature;
    if (EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        return std::nullopt;
    }
    return encodeBase64(signature, size);
}

bool generate(std::string& privateKeyPem, std::string& publicKeyPem) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) {
        return false;
    }
    privateKeyPem = writePem(key.get(), true);
    publicKeyPem = writePem(key.get(), false);
    return !privateKeyPem.empty() && !publicKeyPem.empty();
}

} // namespace ed25519
