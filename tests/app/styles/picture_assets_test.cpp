#include "app/styles/picture_assets.h"
#include "tests/support/test_env.h"

#include <QImageReader>
#include <gtest/gtest.h>

namespace {

// Each bundled picture against the same file decoded the usual way, format detection included.
TEST(PictureAssetsTest, BundledPicturesDecodeAsTheyAreNamed) {
    picture_assets::setFolder(QStringLiteral(ENGINE_ASSETS));
    for (const char* key :
         {"./assets/images/logo_text.png", "./assets/images/default_image.png", "./assets/images/avatar.png",
          "./assets/images/default_big.jpeg", "./assets/images/default_small.jpeg"}) {
        SCOPED_TRACE(key);
        const QImage expected = QImageReader(QStringLiteral(ENGINE_ASSETS "/") + key).read();
        ASSERT_FALSE(expected.isNull());
        const QImage loaded = picture_assets::load(QString::fromUtf8(key));
        EXPECT_EQ(loaded.size(), expected.size());
        EXPECT_EQ(loaded.convertToFormat(QImage::Format_ARGB32),
                  expected.convertToFormat(QImage::Format_ARGB32));
    }
}

// Loading a PNG (the first frame's pictures) maps no image plug-in: each would be loaded only to
// be asked whether it reads the format. Plug-ins stay mapped, so the check runs in a new process.
TEST(PictureAssetsTest, PngPictureLoadsNoImagePlugin) {
    test_env::inOwnProcess([] {
        ASSERT_EQ(test_env::mappedFilesFrom("/imageformats/"), QStringList());
        picture_assets::setFolder(QStringLiteral(ENGINE_ASSETS));
        EXPECT_FALSE(picture_assets::load(QStringLiteral("./assets/images/logo_text.png")).isNull());
        EXPECT_EQ(test_env::mappedFilesFrom("/imageformats/"), QStringList());
    });
}

} // namespace
