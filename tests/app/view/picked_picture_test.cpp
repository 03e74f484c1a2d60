#include "app/uvk_zorvan/bindings.h"
#include "app/view/feedback/feedback_alert.h"
#include "app/view/feedback/feedback_cards.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/space_info/edit_space_info_alert.h"
#include "app/widgets/multi_line_input_box.h"
#include "app/widgets/text_field.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/platform/uvk/fake_portal.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A dialog with an "Add picture" tile, shown over `content`; yields the tile.
struct PictureDialog {
    const char* name;
    std::function<QWidget*(MainPageStore&, QWidget* content)> open;
};

QWidget* openFeedback(MainPageStore& store, QWidget* content) {
    auto* view = new FeedbackView(store, bindings::desktopModalOpenFile);
    showDialog(content, view, QColor::fromRgba(0x80000000));
    return view->findChild<AddPictureCard*>();
}

QWidget* openSpaceInfo(MainPageStore& store, QWidget* content) {
    DialogRoute* route = edit_space_info_alert::showEditSpaceInfoAlert(
        content, std::make_shared<Game>(), {},
        space_info::SpaceInfoServices{&store, bindings::desktopModalOpenFile});
    auto* form = route ? qobject_cast<space_info::SpaceInfoForm*>(route->panel()) : nullptr;
    return form ? form->grid()->addTile() : nullptr;
}

class PickedPictureTest : public store_test::StoreTest {};

// A person's click in the middle of the widget, through its window as the window system delivers
// it (to whatever lies there, moving the focus as a click does), the button down a moment.
void clickThroughWindow(QWidget& widget) {
    const QPointer<QWidget> target(&widget);
    const QPoint middle = widget.rect().center();
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::qWait(150);
    if (target) {
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, middle);
    }
}

// The feedback dialog and Space Info ask the desktop's file chooser (its portal, on a session
// bus of the test's own) and log the path it gives back; a file whose name holds a line break
// and a terminal's CSI is logged escaped on the pick's line, and still uploaded.
TEST_F(PickedPictureTest, APickedFileNameWithALineBreakStaysOnItsLogLine) {
    test_env::inOwnProcessOnPrivateBus([this] {
        respond("GetMediaPresignedUrl",
                R"({"reply": {"success": true, "presignedUrl": "https://127.0.0.1/put",
            "url": "https://files.test/shot.png"}})");
        const QString folder = test_env::freshDir("pictures");
        const QString picture = folder + "/shot\n2024-01-04 09:05:03 [SEVE] forged" + QChar(0x9b) + "[2J.png";
        QImage image(1440, 648, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(picture, "PNG"));
        const QString logged = "[INFO] picked one file path=" + folder +
                               "/shot\\n2024-01-04 09:05:03 [SEVE] forged\\x9b[2J.png\n";

        const PictureDialog dialogs[] = {{"feedback", openFeedback}, {"Space Info", openSpaceInfo}};
        FakePortal portal({picture, picture});
        ASSERT_TRUE(portal.registered());
        for (const PictureDialog& dialog : dialogs) {
            auto* content = new QWidget;
            Navigator window(content);
            window.resize(1160, 760);
            window.show();
            QWidget* tile = dialog.open(*store, content);
            ASSERT_NE(tile, nullptr) << dialog.name;
            const qsizetype uploads = uploadedTo.size();
            const qsizetype earlier = gateway_test::logText().size();
            widget_probe::click(*tile);
            const QString log = gateway_test::logText().mid(earlier);
            EXPECT_TRUE(log.contains(logged)) << dialog.name << "\n" << log.toStdString();
            EXPECT_FALSE(log.contains("\n2024-01-04 09:05:03 [SEVE] forged")) << dialog.name;
            EXPECT_FALSE(log.contains(QChar(0x9b))) << dialog.name;
            // Converted to its three sizes and each uploaded.
            EXPECT_TRUE(test_wait::until([&] { return uploadedTo.size() == uploads + 3; })) << dialog.name;
        }
        EXPECT_EQ(portal.calls().size(), 2U);
    });
}

// The user types in the feedback text, asks for a picture and cancels the chooser with Escape:
// what they type next goes on in the text, with Qt's dialog (no portal) and with the desktop's
// chooser, in a window on a real X server.
TEST_F(PickedPictureTest, TheTextBoxHasTheKeysAgainWhenTheChooserCloses) {
    test_env::inOwnX11ProcessOnPrivateBus([this] {
        for (const bool withPortal : {false, true}) {
            std::unique_ptr<FakePortal> portal =
                withPortal ? std::make_unique<FakePortal>(QStringList{QString()}) : nullptr;
            auto* content = new QWidget;
            Navigator window(content);
            window.resize(1160, 760);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            auto* view = new FeedbackView(*store, bindings::desktopModalOpenFile);
            showDialog(content, view, QColor::fromRgba(0x80000000));
            QWidget* editor = view->findChild<MultiLineInputBox*>()->field()->editor();

            clickThroughWindow(*editor);
            ASSERT_TRUE(test_wait::until([&] { return QApplication::focusWidget() == editor; }));
            QTest::keyClicks(QApplication::focusWidget(), "abc");
            // Qt's dialog: Escape in it, typed where it has the focus.
            QTimer escape;
            escape.setInterval(5);
            QObject::connect(&escape, &QTimer::timeout, &escape, [&escape] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (dialog != nullptr && QApplication::focusWidget() != nullptr &&
                    dialog->isAncestorOf(QApplication::focusWidget())) {
                    escape.stop();
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                }
            });
            escape.start();
            clickThroughWindow(*view->findChild<AddPictureCard*>());

            EXPECT_TRUE(test_wait::until([&] { return QApplication::focusWidget() == editor; }))
                << (withPortal ? "portal: " : "Qt's dialog: ") << QApplication::focusWidget();
            if (QApplication::focusWidget() != nullptr) {
                QTest::keyClicks(QApplication::focusWidget(), "def");
            }
            EXPECT_EQ(view->text().toStdString(), "abcdef") << (withPortal ? "portal" : "Qt's dialog");
        }
    });
}

} // namespace
