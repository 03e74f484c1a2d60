#include "tests/platform/uvk/fake_portal.h"
#include "tests/platform/uvk/uvk_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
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
        int qtDialogs = 0;
        QTimer refuse;
        refuse.setInterval(5);
        QObject::connect(&refuse, &QTimer::timeout, &refuse, [&qtDialogs] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                ++qtDialogs;
                dialog->reject();
            }
        });
        refuse.start();

        EXPECT_EQ(QString::fromStdString(openPictureDialog()).toStdString(), chosen.toStdString());
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(qtDialogs, 0);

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
        FakePortal portal({}, false);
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

} // namespace
