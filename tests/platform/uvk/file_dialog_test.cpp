#include "tests/app/view/main_view/widget_probe.h"
#include "tests/platform/uvk/fake_portal.h"
#include "tests/platform/uvk/uvk_test_support.h"
#include "tests/support/headless_weston.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using uvk_test::take;

// Acts on the library's dialog once it is showing, from inside its modal loop.
void whenDialogShows(const std::function<void(QFileDialog&)>& act) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

// Counts Qt's dialogs that show, and closes each as the user's cancel.
class QtDialogs {
public:
    QtDialogs() {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                ++shown_;
                dialog->reject();
            }
        });
        poll_.start();
    }

    int shown() const { return shown_; }

private:
    QTimer poll_;
    int shown_ = 0;
};

std::string openPictureDialog() { return take(uvk_desktop_modal_open_file("Select files", "jpg,png")); }

QString makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    return path;
}

// The user's Pictures folder, made as a desktop makes it.
QString makePictures() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_TRUE(QDir().mkpath(pictures));
    return pictures;
}

// The launcher's window, shown and active as when the user clicks in it.
std::unique_ptr<QWidget> showLauncher() {
    auto launcher = std::make_unique<QWidget>();
    launcher->setWindowTitle(QStringLiteral("Zorvan"));
    launcher->resize(600, 500);
    launcher->show();
    launcher->activateWindow();
    EXPECT_TRUE(test_wait::until([&] { return QApplication::activeWindow() == launcher.get(); }));
    return launcher;
}

// Each folder with the closing NUL the portal's "ay" paths carry.
QByteArray portalFolder(const QString& folder) { return QFile::encodeName(folder) + '\0'; }

// The dialog tests run on a session bus of their own: the shared one may start the desktop's
// portal on demand where one is installed.
TEST(UvkFileDialog, CancelGivesTheEmptyText) {
    test_env::inOwnProcessOnPrivateBus([] {
        QString title;
        QStringList filters;
        whenDialogShows([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            filters = dialog.nameFilters();
            dialog.reject();
        });
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(title, "Select files");
        EXPECT_EQ(filters, QStringList{"*.jpg *.png"});
    });
}

TEST(UvkFileDialog, GivesTheChosenPath) {
    test_env::inOwnProcessOnPrivateBus([] {
        const QString chosen = makeFile(test_env::freshDir("dialog") + "/picture é.png");
        whenDialogShows([&](QFileDialog& dialog) {
            dialog.selectFile(chosen);
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        EXPECT_EQ(QString::fromStdString(openPictureDialog()), chosen);
    });
}

TEST(UvkFileDialog, OffTheApplicationThreadNothingIsShown) {
    std::string result = "<not run>";
    std::thread other([&] { result = openPictureDialog(); });
    other.join();
    EXPECT_EQ(result, "");
}

// Without a portal, Qt's dialog: over the launcher's window, in Pictures wherever the process
// was started, then where the last pick was; Qt's settings file shared by every Qt program
// learns none of the folders.
TEST(UvkFileDialog, WithoutAPortalQtsDialogStartsInPicturesThenAtTheLastPick) {
    test_env::inOwnProcessOnPrivateBus([] {
        const QString pictures = makePictures();
        const QString chosen = makeFile(pictures + "/holiday/beach.png");
        ASSERT_TRUE(QDir::setCurrent(test_env::freshDir("install")));
        const auto launcher = showLauncher();

        QString firstFolder;
        QPointer<QWidget> firstParent;
        whenDialogShows([&](QFileDialog& dialog) {
            firstFolder = dialog.directory().absolutePath();
            firstParent = dialog.parentWidget();
            dialog.selectFile(chosen);
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        EXPECT_EQ(QString::fromStdString(openPictureDialog()), chosen);
        EXPECT_EQ(firstFolder.toStdString(), pictures.toStdString());
        EXPECT_EQ(firstParent, launcher.get());

        QString secondFolder;
        whenDialogShows([&](QFileDialog& dialog) {
            secondFolder = dialog.directory().absolutePath();
            dialog.reject();
        });
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(secondFolder.toStdString(), (pictures + "/holiday").toStdString());

        const QString shared =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/QtProject.conf";
        EXPECT_FALSE(QFile::exists(shared)) << test_env::readFile(shared).toStdString();
        EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName().toStdString(),
                  shared.toStdString());
    });
}

TEST(UvkFileDialog, WithoutAPicturesFolderQtsDialogStartsAtHome) {
    test_env::inOwnProcessOnPrivateBus([] {
        ASSERT_FALSE(QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).exists());
        ASSERT_TRUE(QDir::setCurrent(test_env::freshDir("install")));
        QString folder;
        whenDialogShows([&](QFileDialog& dialog) {
            folder = dialog.directory().absolutePath();
            dialog.reject();
        });
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(folder.toStdString(), QDir::homePath().toStdString());
    });
}

class UvkFileDialogOnWayland : public ::testing::TestWithParam<int> {};

// On Wayland, where the launcher leaves Qt's GL client buffer integration out (and with it the
// title bars Qt draws), Qt's dialog still has a title bar at the top with its title and a close
// button that cancels, at the output's scale 1 and 2.
TEST_P(UvkFileDialogOnWayland, QtsDialogHasATitleBarWhoseCloseButtonCancels) {
    const int scale = GetParam();
    std::unique_ptr<HeadlessWeston> weston;
    const auto onWeston = [&](QProcessEnvironment& environment) {
        const QString runtime = test_env::freshDir("runtime");
        weston = std::make_unique<HeadlessWeston>(runtime, scale);
        if (!weston->failure().isEmpty()) {
            GTEST_SKIP() << "no headless Wayland compositor: " << weston->failure().toStdString();
        }
        weston->addClientEnvironment(environment);
        // The test process makes a runtime folder of its own; the socket is named by its path.
        environment.insert("WAYLAND_DISPLAY", runtime + "/" + weston->socketName());
        environment.insert("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
    };
    test_env::inOwnProcessOnPrivateBus(
        [scale] {
            ASSERT_EQ(QGuiApplication::platformName(), "wayland");
            QWidget launcher;
            launcher.resize(600, 500);
            launcher.show();
            bool closed = false;
            whenDialogShows([&](QFileDialog& dialog) {
                EXPECT_EQ(dialog.devicePixelRatio(), scale);
                const QRect top(0, 0, dialog.width(), 48);
                QStringList titles;
                for (const QLabel* label : dialog.findChildren<QLabel*>()) {
                    if (label->isVisible() &&
                        top.contains(QRect(label->mapTo(&dialog, QPoint()), label->size()))) {
                        titles << label->text();
                    }
                }
                EXPECT_TRUE(titles.contains("Select files")) << titles.join(", ").toStdString();
                QAbstractButton* close = nullptr;
                for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
                    const QRect at(button->mapTo(&dialog, QPoint()), button->size());
                    if (button->isVisible() && button->accessibleName() == "Close" && top.contains(at) &&
                        at.right() >= dialog.width() - 48) {
                        close = button;
                    }
                }
                if (close == nullptr) {
                    ADD_FAILURE() << "no close button at the top right";
                    dialog.reject();
                    return;
                }
                closed = true;
                widget_probe::heldClick(*close);
            });
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_TRUE(closed);
        },
        onWeston);
}

INSTANTIATE_TEST_SUITE_P(Scales, UvkFileDialogOnWayland, ::testing::Values(1, 2));

// With the desktop's portal: its file chooser, asked with the title, the filter, the launcher's
// window as parent and Pictures, then the folder of the last pick; the call stays modal.
TEST(UvkFileDialogPortal, AsksTheDesktopsChooserOverTheLaunchersWindow) {
    test_env::inOwnX11ProcessOnPrivateBus([] {
        const QString pictures = makePictures();
        const QString chosen = makeFile(pictures + "/holiday/beach é.png");
        const auto launcher = showLauncher();
        FakePortal portal({chosen, QString()});
        ASSERT_TRUE(portal.registered());
        // Qt's dialog is not what should show; closed at once, it fails the test quickly.
        const QtDialogs qtDialogs;

        EXPECT_EQ(QString::fromStdString(openPictureDialog()).toStdString(), chosen.toStdString());
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(qtDialogs.shown(), 0);
        EXPECT_TRUE(portal.closed().isEmpty()) << portal.closed().join(", ").toStdString();

        ASSERT_EQ(portal.calls().size(), 2U);
        const FakePortal::Call& first = portal.calls()[0];
        EXPECT_EQ(first.title.toStdString(), "Select files");
        EXPECT_EQ(first.parent.toStdString(), "x11:" + QString::number(launcher->winId(), 16).toStdString());
        EXPECT_EQ(first.currentFolder, portalFolder(pictures));
        EXPECT_EQ(first.filters.toStdString(), "*.jpg *.png: 0 *.jpg, 0 *.png");
        EXPECT_TRUE(first.modal);
        EXPECT_TRUE(first.applicationBlocked);
        EXPECT_EQ(portal.calls()[1].currentFolder, portalFolder(pictures + "/holiday"));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    });
}

// A portal that offers no file chooser (no backend for it) leaves the choice to Qt's dialog.
TEST(UvkFileDialogPortal, APortalWithoutAChooserLeavesItToQtsDialog) {
    test_env::inOwnProcessOnPrivateBus([] {
        const QString pictures = makePictures();
        FakePortal portal({}, FakePortal::Mode::withoutChooser);
        ASSERT_TRUE(portal.registered());
        QString folder;
        whenDialogShows([&](QFileDialog& dialog) {
            folder = dialog.directory().absolutePath();
            dialog.reject();
        });
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(folder.toStdString(), pictures.toStdString());
    });
}

// While the chooser is up a note shows over the launcher, the only window the user can reach
// there (on Wayland the chooser has no parent, and a click on the launcher raises the launcher
// over it): it says where the choice is made, and its Cancel ends the pick and closes the
// chooser's request.
TEST(UvkFileDialogPortal, TheNoteShownWhileTheChooserIsUpCancelsIt) {
    test_env::inOwnProcessOnPrivateBus([] {
        const auto launcher = showLauncher();
        FakePortal portal({}, FakePortal::Mode::neverAnswers);
        ASSERT_TRUE(portal.registered());
        const QtDialogs qtDialogs;
        QString noteTitle;
        QString noteText;
        QPointer<QWidget> noteParent;
        QObject::connect(&portal, &FakePortal::called, &portal, [&] {
            QWidget* note = QApplication::activeModalWidget();
            ASSERT_NE(note, nullptr);
            EXPECT_TRUE(note->isVisible());
            noteTitle = note->windowTitle();
            noteParent = note->parentWidget();
            for (const QLabel* label : note->findChildren<QLabel*>()) {
                noteText += label->text();
            }
            QPushButton* cancel = nullptr;
            for (QPushButton* button : note->findChildren<QPushButton*>()) {
                if (button->text() == "Cancel" && button->isVisible()) {
                    cancel = button;
                }
            }
            ASSERT_NE(cancel, nullptr);
            widget_probe::heldClick(*cancel);
        });

        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(noteTitle.toStdString(), "Select files");
        EXPECT_TRUE(noteText.contains("file chooser")) << noteText.toStdString();
        EXPECT_EQ(noteParent, launcher.get());
        ASSERT_EQ(portal.calls().size(), 1U);
        EXPECT_TRUE(test_wait::until([&] { return !portal.closed().isEmpty(); }));
        EXPECT_EQ(portal.closed(), QStringList{portal.calls()[0].request});
        EXPECT_EQ(qtDialogs.shown(), 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    });
}

// A portal that does not take the call (hung, or a start that drags on) is given a few seconds,
// then Qt's dialog takes over and the request is closed, so that the portal's chooser, should it
// still come, does not show beside Qt's.
TEST(UvkFileDialogPortal, APortalThatDoesNotTakeTheCallInTimeLeavesItToQtsDialog) {
    test_env::inOwnProcessOnPrivateBus([] {
        FakePortal portal({}, FakePortal::Mode::neverReturns);
        ASSERT_TRUE(portal.registered());
        const QtDialogs qtDialogs;
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(qtDialogs.shown(), 1);
        ASSERT_EQ(portal.calls().size(), 1U);
        EXPECT_TRUE(test_wait::until([&] { return !portal.closed().isEmpty(); }));
        EXPECT_EQ(portal.closed(), QStringList{portal.calls()[0].request});
    });
}

// A portal that goes away (killed) while its chooser is up never answers: Qt's dialog takes over.
TEST(UvkFileDialogPortal, APortalThatGoesAwayLeavesItToQtsDialog) {
    test_env::inOwnProcessOnPrivateBus([] {
        QProcess portal;
        portal.start(qEnvironmentVariable("UVK_PORTAL_PROBE"), QStringList());
        ASSERT_TRUE(portal.waitForReadyRead(10000)) << portal.errorString().toStdString();
        ASSERT_EQ(portal.readLine(), "ready\n");
        QObject::connect(&portal, &QProcess::readyReadStandardOutput, &portal, [&portal] {
            if (portal.readAll().contains("called")) {
                portal.kill();
            }
        });
        const QtDialogs qtDialogs;
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(qtDialogs.shown(), 1);
        portal.waitForFinished(5000);
        EXPECT_EQ(portal.state(), QProcess::NotRunning);
        EXPECT_EQ(portal.exitStatus(), QProcess::CrashExit);
    });
}

} // namespace
