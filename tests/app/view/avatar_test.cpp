// The presence line and the two avatars: colours, sizes, the default picture and network pictures.
#include "app/cached_image/network_image.h"
#include "app/global/store/global_store.h"
#include "app/styles/picture_assets.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/view/avatar/avatar_view.h"
#include "app/view/avatar/profile_show_view.h"
#include "devserver/files/file_host.h"
#include "tests/app/widgets/widget_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using widget_test::near;
using widget_test::pixelAt;

// Builds the avatar widgets without showing them and checks their sizes, pictures and single
// pixels. The helper here encodes an 8 by 8 picture of one colour, which SetUp writes to a fresh
// folder served by a local file host. As the picture has a single colour, its centre can be
// compared exactly however it is scaled. Network pictures arrive through the event loop, so those
// tests wait for the view's signal, the host's request list or the log before they look.
QByteArray pngBytes(QRgb color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(color));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class AvatarTest : public ::testing::Test {
protected:
    void SetUp() override {
        picture_assets::setFolder(QStringLiteral(ENGINE_ASSETS));
        // Drops pictures kept from earlier tests, so that each test loads from its own host.
        image_memory::clear();
        root = test_env::freshDir("avatars");
        test_env::writeFile(root + "/me.png", pngBytes(0xFF3366CC));
        host = std::make_unique<devserver::FileHost>(root);
        ASSERT_TRUE(host->start());
    }

    static User userWithAvatar(const QString& avatar) {
        User user;
        user.set_id("u1");
        user.set_avatar(avatar.toStdString());
        return user;
    }

    QString root;
    std::unique_ptr<devserver::FileHost> host;
};

TEST_F(AvatarTest, OnlyOnlineShowsOnlineEveryOtherPresenceShowsOffline) {
    const struct {
        Wemble::UserStateType type;
        const char* label;
        QRgb dot;
    } cases[] = {
        {Wemble::UserStateTypeOnline, "Online", 0xFF00E3AB},
        {Wemble::UserStateTypeAway, "Offline", 0xFFA1A1A2},
        {Wemble::UserStateTypeBusy, "Offline", 0xFFA1A1A2},
        {Wemble::UserStateTypeInvisible, "Offline", 0xFFA1A1A2},
        {Wemble::UserStateTypeOffLine, "Offline", 0xFFA1A1A2},
    };
    for (const auto& c : cases) {
        StatusWidget status(c.type);
        // The widget is never shown, so it is given its proper size here before the dot is
        // measured and drawn.
        status.adjustSize();
        EXPECT_EQ(status.findChild<QLabel*>("label")->text(), c.label);
        QWidget* dot = status.findChild<QWidget*>("dot");
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(dot->size(), QSize(8, 8));
        EXPECT_EQ(pixelAt(*dot, QPoint(4, 4)), c.dot) << c.label;
    }
}

TEST_F(AvatarTest, EmptyAvatarShowsTheDefaultPictureInBothViews) {
    const QImage asset = picture_assets::load(avatar_picture::kDefaultAvatar);
    ASSERT_FALSE(asset.isNull());
    InnerAvatar inner(userWithAvatar(""));
    EXPECT_EQ(inner.size(), QSize(120, 120));
    EXPECT_EQ(inner.picture(), asset);

    GlobalStore store;
    AvatarView small(store, false);
    EXPECT_EQ(small.size(), QSize(42, 42));
    EXPECT_EQ(small.picture(), asset);
}

TEST_F(AvatarTest, InnerAvatarCoversItsCircleWithTheNetworkPictureInsideALightBorder) {
    InnerAvatar inner(userWithAvatar(host->url("me.png").toString()));
    // Nothing runs the event loop between creating the avatar and the spy, so the signal of the
    // finished load cannot slip by unseen.
    QSignalSpy loaded(&inner, &InnerAvatar::pictureChanged);
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(pixelAt(inner, QPoint(60, 60)), 0xFF3366CCu);
    EXPECT_TRUE(near(pixelAt(inner, QPoint(60, 1)), 0xFFE1E1E1u));
    // The centre is at (60, 60) and the radius at most 60. The point (2, 2) lies 58 pixels away on
    // both axes, about 82 in all, so it shows the background. The border above is compared
    // loosely, since smoothed edges blend colours.
    EXPECT_EQ(pixelAt(inner, QPoint(2, 2)), 0xFF191B1Du) << "outside the circle";
}

TEST_F(AvatarTest, AFailedPictureLeavesTheCircleEmpty) {
    InnerAvatar inner(userWithAvatar(host->url("gone.png").toString()));
    // The request reaching the host proves that the avatar did try to load. Without this, an empty
    // picture could just mean that nothing had started yet.
    ASSERT_TRUE(test_wait::until([this] { return !host->requests().isEmpty(); }));
    // A moment for the refusal to reach the avatar, which must still show no picture.
    QTest::qWait(100);
    EXPECT_TRUE(inner.picture().isNull());
    EXPECT_EQ(pixelAt(inner, QPoint(60, 60)), 0xFF191B1Du);
}

// A missing picture whose address holds a line separator, NEL and CSI (its text form decodes them)
// is logged as one line with them shown escaped.
TEST_F(AvatarTest, AFailedPicturesAddressIsLoggedWithItsControlsEscaped) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    const QString logFile = path::applicationSupportDirectory() + "/log.txt";
    const auto readLog = [&] {
        logger::flush();
        return QString::fromUtf8(test_env::readFile(logFile));
    };
    const QUrl address(host->url("gone").toString() + "%E2%80%A8%C2%85%C2%9B2J.png");
    // Fully encoded, the address handed over is plain ASCII. The control characters appear only
    // when the address is decoded for the log.
    InnerAvatar inner(userWithAvatar(address.toString(QUrl::FullyEncoded)));
    // This run's line names this host's port.
    ASSERT_TRUE(test_wait::until([&] {
        return readLog().contains("Avatar picture not loaded: ") &&
               readLog().contains(host->url("gone").toString());
    }));
    const QString log = readLog();
    EXPECT_TRUE(log.contains(host->url("gone").toString() + R"(\u2028\x85\x9b2J.png)")) << log.toStdString();
    // Looks for the raw characters in the whole log, as the escaped form being there does not rule
    // out that they were written too.
    for (const QChar c : {QChar(0x2028), QChar(0x85), QChar(0x9b)}) {
        EXPECT_FALSE(log.contains(c)) << "U+" << QString::number(c.unicode(), 16).toStdString();
    }
}

TEST_F(AvatarTest, AvatarViewBorderShowsSelectionAndItFollowsTheSignedInUser) {
    GlobalStore store;
    AvatarView small(store, false);
    // The view is 42 pixels wide, so x = 21 is its middle column. Going down from the top edge,
    // the column crosses the selection border at 0, the dark ring at 2 and the picture's own
    // border at 5.
    EXPECT_TRUE(near(pixelAt(small, QPoint(21, 0)), 0xFF939395u));
    small.setSelected(true);
    EXPECT_TRUE(near(pixelAt(small, QPoint(21, 0)), 0xFFFFC200u));
    EXPECT_EQ(pixelAt(small, QPoint(21, 2)), 0xFF202020u) << "the dark ring between the borders";
    EXPECT_TRUE(near(pixelAt(small, QPoint(21, 5)), 0xFFE1E1E1u)) << "the picture's light border";

    QSignalSpy loaded(&small, &AvatarView::pictureChanged);
    // The view was built before there was a signed-in user, so the new picture can only come from
    // its watching the store.
    store.currentUser.set(std::make_shared<User>(userWithAvatar(host->url("me.png").toString())));
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(pixelAt(small, QPoint(21, 21)), 0xFF3366CCu);
}

} // namespace
