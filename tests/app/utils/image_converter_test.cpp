/*
 * Checks how a picture becomes three 20:9 files (1440 x 648, 720 x 324 and 360 x 162), which
 * pictures are refused, and that uuid::v1() gives distinct time-based ids. The crop tests draw a
 * green centre between red bands, convert the picture and demand pure green in every pixel, so red
 * left by the crop or blended in by the scaling shows. Each conversion writes into a folder of its
 * own below path::temporaryDirectory(), and removeOutput() deletes that folder when given the
 * returned files.
 */
#include "app/utils/image_converter.h"
#include "app/utils/path.h"
#include "app/utils/uuid_v1.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QUuid>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <set>

namespace {

class ImageConverterTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, as the tests compare output folders with
    // path::temporaryDirectory().
    static void SetUpTestSuite() { path::initialize(); }

    // A picture of `size` whose outer bands (the parts a centre crop to 20:9 cuts off) are red
    // and whose kept centre is green.
    static QString banded(const QString& name, QSize size, QRect kept, const char* format = "PNG") {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The temporary painter is destroyed at the end of this statement, so painting has ended
        // before the image is saved.
        QPainter(&image).fillRect(kept, Qt::green);
        const QString file = QDir(test_env::freshDir(name)).filePath(name);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning QString cannot do.
        EXPECT_TRUE(image.save(file, format));
        return file;
    }
};

// Stops at the first wrong pixel, since a bad picture could otherwise report up to 933120
// failures. A file that cannot be loaded gives an image of size 0 x 0 and fails the size check.
// The exact comparison works because PNG is lossless.
void expectAllGreen(const QString& file, QSize size) {
    const QImage image(file);
    ASSERT_EQ(image.size(), size) << file.toStdString();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::green))
                << file.toStdString() << " at " << x << "," << y;
        }
    }
}

// The excess is split over both sides and each half is rounded down. 1920 x 1080 keeps 1920 * 648
// / 1440 = 864 rows, so 216 are too many and 108 go at each end. 3000 x 1000 has 777.78 columns
// too many, half is 388.89, and cutting 388 on each side leaves 2224.
TEST(CentreCropTest, CutsRowsOrColumnsByTheFloatingPointExcess) {
    const struct {
        QSize source;
        QRect crop;
    } cases[] = {
        {{1920, 1080}, {0, 108, 1920, 864}},  // taller than 20:9: rows cut
        {{2000, 900}, {0, 0, 2000, 900}},     // exactly 20:9
        {{3000, 1000}, {388, 0, 2224, 1000}}, // wider: e = 777.78, x = 388
        {{1440, 649}, {0, 0, 1440, 649}},     // e = 0.5 rows: nothing to cut
        {{1, 1}, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image_converter::centreCrop(c.source, 1440, 648), c.crop)
            << c.source.width() << "x" << c.source.height();
    }
}

TEST_F(ImageConverterTest, RowAndColumnCropsKeepOnlyTheCentre) {
    const struct {
        const char* name;
        QSize size;
        QRect kept;
    } cases[] = {
        {"rows.png", {1920, 1080}, {0, 108, 1920, 864}},
        {"columns.png", {3000, 1000}, {388, 0, 2224, 1000}},
        {"same_shape.png", {2000, 900}, {0, 0, 2000, 900}},
    };
    for (const auto& c : cases) {
        const QStringList files =
            await_task::result(image_converter::convertImageV2(banded(c.name, c.size, c.kept)));
        ASSERT_EQ(files.size(), 3);
        EXPECT_EQ(QFileInfo(files[0]).fileName(), "default.png");
        EXPECT_EQ(QFileInfo(files[1]).fileName(), "desktop.png");
        EXPECT_EQ(QFileInfo(files[2]).fileName(), "mobile.png");
        expectAllGreen(files[0], {1440, 648});
        expectAllGreen(files[1], {720, 324});
        expectAllGreen(files[2], {360, 162});

        const QFileInfo folder{QFileInfo(files[0]).absolutePath()};
        EXPECT_EQ(folder.absolutePath(), QDir(path::temporaryDirectory()).absolutePath());
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(folder.fileName()).hasMatch());
        // Qt's permission flags hold group and others in the two lowest hex digits, hence 0x0077
        // and not octal 077: only the owner may enter the folder.
        EXPECT_EQ(QFile::permissions(folder.absoluteFilePath()) & 0x0077, 0);
        image_converter::removeOutput(files);
        // QFileInfo caches what it reads from the disk. This is the first question to folder that
        // needs the disk, so it sees the state after the removal.
        EXPECT_FALSE(folder.exists());
    }
}

// The same source is converted twice, so the folder name cannot depend on the picture alone, and
// the second run leaves the first one's files in place.
TEST_F(ImageConverterTest, TwoConversionsUseTwoFolders) {
    const QString file = banded("twice.png", {1440, 648}, {0, 0, 1440, 648});
    const QStringList first = await_task::result(image_converter::convertImageV2(file));
    const QStringList second = await_task::result(image_converter::convertImageV2(file));
    EXPECT_NE(QFileInfo(first[0]).absolutePath(), QFileInfo(second[0]).absolutePath());
}

// Both limits are inclusive and each side counts by itself: 1439 x 2000 has more than enough
// pixels but is one column short.
TEST_F(ImageConverterTest, ValidityFollowsTheMinimumSize) {
    const struct {
        const char* name;
        QSize size;
        bool valid;
    } cases[] = {
        {"exact.png", {1440, 648}, true},
        {"narrow.png", {1439, 2000}, false},
        {"low.png", {2000, 647}, false},
    };
    for (const auto& c : cases) {
        // The empty rectangle leaves out the green centre, as only the size matters here.
        EXPECT_EQ(await_task::result(image_converter::isValidImage(banded(c.name, c.size, {}))), c.valid)
            << c.name;
    }
}

TEST_F(ImageConverterTest, OrientationIsAppliedBeforeTheSizeCheck) {
    // Stored 648 wide and 1440 high with a "rotate by 90" tag: shown 1440 x 648.
    QImage image(648, 1440, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString file = QDir(test_env::freshDir("rotated")).filePath("rotated.jpg");
    // QImage::save() has no way to set an orientation tag, so the file is written through a
    // QImageWriter.
    QImageWriter writer(file, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    EXPECT_TRUE(await_task::result(image_converter::isValidImage(file)));
    const QStringList files = await_task::result(image_converter::convertImageV2(file));
    EXPECT_EQ(QImage(files[0]).size(), QSize(1440, 648));
}

// The text file has a picture's extension, and the SVG is larger than the minimum size, so neither
// the name nor the size can explain the refusal. The check answers false where the conversion
// throws.
TEST_F(ImageConverterTest, NonPicturesAreRefused) {
    const QString text = QDir(test_env::freshDir("text")).filePath("notes.png");
    test_env::writeFile(text, "this is not a picture\n");
    const QString vector = QDir(test_env::freshDir("vector")).filePath("drawing.svg");
    test_env::writeFile(vector, "<svg xmlns='http://www.w3.org/2000/svg' width='3000' height='2000'/>");
    for (const QString& file : {text, vector}) {
        EXPECT_FALSE(await_task::result(image_converter::isValidImage(file))) << file.toStdString();
        EXPECT_THROW(await_task::result(image_converter::convertImageV2(file)), std::runtime_error)
            << file.toStdString();
    }
    // A failed conversion leaves no folder behind.
    const QStringList left =
        QDir(path::temporaryDirectory()).entryList({"????????????????????????????????"}, QDir::Dirs);
    // Other tests leave their finished output here, so folders with 32-character names may exist;
    // only an empty one would come from a failed conversion.
    for (const QString& folder : left) {
        EXPECT_FALSE(QDir(QDir(path::temporaryDirectory()).filePath(folder)).isEmpty())
            << folder.toStdString();
    }
}

// False is the answer for a file that was read and found unsuitable; a file that cannot be read is
// an error of its own.
TEST_F(ImageConverterTest, UnreadableFileFailsInsteadOfAnsweringFalse) {
    EXPECT_THROW(await_task::result(image_converter::isValidImage(test_env::home() + "/missing.png")),
                 std::runtime_error);
}

TEST_F(ImageConverterTest, RemoveOutputTouchesOnlyConversionFolders) {
    const QString other = test_env::freshDir("keep");
    test_env::writeFile(other + "/default.png", "x");
    // The file has the name of a real output, but its folder is not named with 32 hex digits as
    // conversion folders are.
    image_converter::removeOutput({other + "/default.png"});
    EXPECT_TRUE(QFileInfo::exists(other + "/default.png"));
}

// Ids made in a tight loop can fall into the same clock tick, so the time alone does not keep them
// apart. The set drops duplicates, and its final size of 1000 shows there were none.
TEST(UuidV1Test, TimeBasedAndUnique) {
    std::set<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = uuid::v1();
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(QUuid::fromString(id).version(), QUuid::Time);
        EXPECT_EQ(QUuid::fromString(id).variant(), QUuid::DCE);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
