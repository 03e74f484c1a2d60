/*
 * Lays out a small asset folder with one file just outside it, then checks that an AssetBundle
 * returns bytes for keys that stay inside and no value for the rest.
 */
#include "platform/engine/asset_bundle.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using engine::AssetBundle;

namespace {} // namespace

TEST(AssetBundle, ReadsAssetsByKeyAndRefusesKeysThatLeaveTheFolder) {
    const QString base = test_env::freshDir("assets");
    const QString folder = base + "/engine_assets";
    test_env::writeFile(folder + "/assets/cacert.pem", "PEM");
    test_env::writeFile(folder + "/assets/images/logo_text.png", "PNG");
    test_env::writeFile(base + "/secret.txt", "SECRET");
    QDir(folder).mkpath("assets/dir");
    // A link is judged by where it ends: this one leads out of the folder and is refused below,
    // while inside.pem ends within it and reads as PEM.
    ASSERT_TRUE(QFile::link(base + "/secret.txt", folder + "/assets/escape.txt"));
    ASSERT_TRUE(QFile::link(folder + "/assets/cacert.pem", folder + "/assets/inside.pem"));

    const AssetBundle bundle(folder);
    // The form of a key counts as well as its target: assets/../assets/cacert.pem would land on a
    // real file yet must give no value, while a leading ./ is accepted.
    const struct {
        const char* key;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"assets/cacert.pem", QByteArray("PEM")},
        {"assets/images/logo_text.png", QByteArray("PNG")},
        {"./assets/images/logo_text.png", QByteArray("PNG")},
        {"assets/inside.pem", QByteArray("PEM")},
        {"assets/missing.png", std::nullopt},
        {"assets/dir", std::nullopt},
        {"", std::nullopt},
        {"../secret.txt", std::nullopt},
        {"assets/../../secret.txt", std::nullopt},
        {"assets/../assets/cacert.pem", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"assets//cacert.pem", std::nullopt},
        {"assets\\..\\..\\secret.txt", std::nullopt},
        {"assets/escape.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundle.read(c.key), c.expected) << c.key;
    }
    EXPECT_EQ(bundle.filePath("assets/cacert.pem"),
              QFileInfo(folder + "/assets/cacert.pem").canonicalFilePath());
}
