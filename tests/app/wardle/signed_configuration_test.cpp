/*
 * Checks that a signed settings file is accepted as authentic, that altered or unsigned bytes are
 * rejected, and that accepted bytes load into the process-wide settings object. Signing runs an
 * external program on files in a scratch folder, and the resulting bytes go to the library binding
 * or to the loader. Verification and loading are exercised separately, so the malformed inputs in
 * the loader tests carry no signature at all. Loaded settings and the certificate text are read
 * back through static accessors, which means the tests here share that state.
 */
#include "app/utils/configuration.h"
#include "app/wardle/libwardle_binding.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

const QByteArray kValidConfiguration = R"({
  "environment": "staging",
  "configuration": {
    "kestrane.endpoint": "gateway.local", "kestrane.port": "443",
    "wemble.endpoint": "chat.local", "wemble.port": "8443"
  }
})";

// Input and output both live in one folder, and the returned bytes are whatever the tool wrote to
// out.json. The check on the exit code is an EXPECT because an ASSERT returns without a value and
// cannot be used in a function that returns one. After a failed run the function therefore still
// goes on to read the output.
QByteArray signWithDevelopmentKey(const QByteArray& json) {
    const QString folder = test_env::freshDir("wardle");
    test_env::writeFile(folder + "/in.json", json);
    // QProcess::execute blocks until the program ends, so out.json is complete when it is read. A
    // program that cannot be started gives a negative code, which fails the check as well.
    const int exitCode = QProcess::execute(
        WARDLE_SIGN, {"sign", WARDLE_DEV_PRIVATE_KEY, folder + "/in.json", folder + "/out.json"});
    EXPECT_EQ(exitCode, 0);
    return test_env::readFile(folder + "/out.json");
}

bool verify(const QByteArray& bytes) { return libwardle_binding::wardleVerify(bytes, WARDLE_LIBRARY); }

} // namespace

TEST(Wardle, SignedFileIsAuthenticAndAnyChangedByteIsNot) {
    const QByteArray signedFile = signWithDevelopmentKey(kValidConfiguration);
    ASSERT_TRUE(signedFile.contains("\"signature\":\""));
    EXPECT_TRUE(verify(signedFile));

    // The searched text is 13 characters long, so adding 14 lands on the second character of the
    // signature value, inside the quotes.
    const qsizetype signatureAt = signedFile.indexOf("\"signature\":\"") + 14;
    for (const qsizetype position :
         {qsizetype(0), qsizetype(5), signatureAt, signedFile.indexOf("443"), signedFile.size() - 1}) {
        QByteArray tampered = signedFile;
        // Flipping the lowest bit guarantees a different byte at each position. At "443" the first
        // digit becomes 5, which leaves valid JSON with port 543, so only the signature can reveal
        // that change.
        tampered[position] = static_cast<char>(tampered[position] ^ 0x01);
        EXPECT_FALSE(verify(tampered)) << "byte " << position;
    }
    // Bytes added after the end count as a change too, even though trailing white space means
    // nothing in JSON.
    EXPECT_FALSE(verify(signedFile + " "));
    EXPECT_FALSE(verify(kValidConfiguration));
    EXPECT_FALSE(verify(QByteArray()));
}

TEST(Wardle, MissingLibraryIsAnError) {
    // An absent library throws instead of returning false, so a caller can tell a broken
    // installation from a file that fails verification.
    EXPECT_THROW(libwardle_binding::wardleVerify("{}", test_env::home() + "/missing/libwardle.so"),
                 std::runtime_error);
}

// The region is not in the file: it is derived from the environment, here "staging" to "china".
// Ports are text in the file and numbers once loaded. The input still has its signature member,
// which loading must tolerate.
TEST(Configuration, LoadsVerifiedBytesWithRegionAndTextForm) {
    configuration::loadConfiguration(signWithDevelopmentKey(kValidConfiguration));
    const Configuration& loaded = Configuration::instance();
    EXPECT_EQ(loaded.environment(), "staging");
    EXPECT_EQ(loaded.region(), "china");
    EXPECT_EQ(loaded.backendRpcPort(), 443);
    EXPECT_EQ(loaded.wembleRpcHost(), "chat.local");
    EXPECT_EQ(loaded.toString(), "Configuration{region=china,environment=staging,"
                                 "backendRpcEndpoint=gateway.local:443,wembleRpcEndpoint=chat.local:8443}");
}

// The comparison is exact and case-sensitive, and everything else listed, the empty text included,
// falls back to "eu".
TEST(Configuration, RegionIsChinaOnlyForExactlyStaging) {
    const struct {
        const char* environment;
        const char* region;
    } cases[] = {
        {"staging", "china"}, {"Staging", "eu"}, {"integration", "eu"}, {"production", "eu"}, {"", "eu"}};
    for (const auto& c : cases) {
        EXPECT_EQ(configuration::parseRegion(c.environment), c.region) << c.environment;
    }
}

TEST(Configuration, MalformedFilesAreRefused) {
    // In order: a port given as a JSON number, nested objects in place of dotted keys, ports just
    // outside 1 to 65535, a port with a leading space, a hexadecimal port, a missing port, a
    // missing environment, settings that are not an object, and text that is not JSON.
    const char* cases[] = {
        R"({"environment":"x","configuration":{"kestrane.endpoint":"g","kestrane.port":443,"wemble.endpoint":"c","wemble.port":"2"}})",
        R"({"environment":"x","configuration":{"kestrane":{"endpoint":"g","port":"1"},"wemble":{"endpoint":"c","port":"2"}}})",
        R"({"environment":"x","configuration":{"kestrane.endpoint":"g","kestrane.port":"0","wemble.endpoint":"c","wemble.port":"2"}})",
        R"({"environment":"x","configuration":{"kestrane.endpoint":"g","kestrane.port":"65536","wemble.endpoint":"c","wemble.port":"2"}})",
        R"({"environment":"x","configuration":{"kestrane.endpoint":"g","kestrane.port":" 1","wemble.endpoint":"c","wemble.port":"2"}})",
        R"({"environment":"x","configuration":{"kestrane.endpoint":"g","kestrane.port":"0x10","wemble.endpoint":"c","wemble.port":"2"}})",
        R"({"environment":"x","configuration":{"kestrane.endpoint":"g","kestrane.port":"1","wemble.endpoint":"c"}})",
        R"({"configuration":{"kestrane.endpoint":"g","kestrane.port":"1","wemble.endpoint":"c","wemble.port":"2"}})",
        R"({"environment":"x","configuration":"kestrane.endpoint=g"})",
        R"(not json)",
    };
    for (const char* json : cases) {
        EXPECT_THROW(configuration::loadConfiguration(json), std::runtime_error) << json;
    }
}

TEST(Configuration, CertificateAssetIsRequired) {
    std::optional<QByteArray> asset;
    QString askedFor;
    // The lambda captures by reference, so assigning asset later changes what the next call
    // returns, and askedFor records the key that was requested.
    const auto readAsset = [&](const QString& key) {
        askedFor = key;
        return asset;
    };
    EXPECT_THROW(configuration::loadPem(readAsset), std::runtime_error);
    asset = QByteArray("-----BEGIN CERTIFICATE-----\n");
    configuration::loadPem(readAsset);
    EXPECT_EQ(askedFor, "assets/cacert.pem");
    EXPECT_EQ(configuration::certPem(), "-----BEGIN CERTIFICATE-----\n");
}
