#include "tests/app/view/main_view/widget_probe.h"
#include "tests/platform/uvk/fake_portal.h"
#include "tests/platform/uvk/uvk_test_support.h"
#include "tests/support/headless_weston.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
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
#include <QWindow>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <utility>
#include <xcb/xcb.h>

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

// Where the process's windows go to a headless Wayland compositor of the test's own at the scale
// given, without Qt's GL client buffer integration, as the launcher runs; the compositor lives as
// long as `weston`.
std::function<void(QProcessEnvironment&)> onWeston(std::unique_ptr<HeadlessWeston>& weston, int scale) {
    return [&weston, scale](QProcessEnvironment& environment) {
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
}

// The close button of the dialog's title bar, which shows `title` at the top: null (and a failure)
// when either is missing.
QAbstractButton* titleBarClose(QWidget& dialog, const QString& title) {
    const QRect top(0, 0, dialog.width(), 48);
    QStringList titles;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->isVisible() && top.contains(QRect(label->mapTo(&dialog, QPoint()), label->size()))) {
            titles << label->text();
        }
    }
    EXPECT_TRUE(titles.contains(title)) << titles.join(", ").toStdString();
    QAbstractButton* close = nullptr;
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        const QRect at(button->mapTo(&dialog, QPoint()), button->size());
        if (button->isVisible() && button->accessibleName() == "Close" && top.contains(at) &&
            at.right() >= dialog.width() - 48) {
            close = button;
        }
    }
    EXPECT_NE(close, nullptr) << "no close button at the top right";
    return close;
}

class UvkFileDialogOnWayland : public ::testing::TestWithParam<int> {};

// On Wayland, where the launcher leaves Qt's GL client buffer integration out (and with it the
// title bars Qt draws), Qt's dialog still has a title bar at the top with its title and a close
// button that cancels, at the output's scale 1 and 2.
TEST_P(UvkFileDialogOnWayland, QtsDialogHasATitleBarWhoseCloseButtonCancels) {
    const int scale = GetParam();
    std::unique_ptr<HeadlessWeston> weston;
    test_env::inOwnProcessOnPrivateBus(
        [scale] {
            ASSERT_EQ(QGuiApplication::platformName(), "wayland");
            QWidget launcher;
            launcher.resize(600, 500);
            launcher.show();
            bool closed = false;
            whenDialogShows([&](QFileDialog& dialog) {
                EXPECT_EQ(dialog.devicePixelRatio(), scale);
                QAbstractButton* close = titleBarClose(dialog, "Select files");
                if (close == nullptr) {
                    dialog.reject();
                    return;
                }
                closed = true;
                widget_probe::heldClick(*close);
            });
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_TRUE(closed);
        },
        onWeston(weston, scale));
}

// On Wayland the note shown while the desktop's chooser is up is a dialog of the launcher's
// window (the compositor keeps it over that window), with a title bar of its own: the chooser's
// title, and a close button that ends the choice and closes the chooser's request. The launcher's
// window is not active there (the compositor need not hand the activation back after a chooser),
// and the web views' windows that are never on the screen are not the launcher's.
TEST(UvkFileDialogOnWaylandNote, HasATitleBarAndIsADialogOfTheLaunchersWindow) {
    std::unique_ptr<HeadlessWeston> weston;
    test_env::inOwnProcessOnPrivateBus(
        [] {
            ASSERT_EQ(QGuiApplication::platformName(), "wayland");
            std::vector<std::unique_ptr<QWidget>> webViews;
            for (int i = 0; i < 8; ++i) {
                webViews.push_back(std::make_unique<QWidget>());
                webViews.back()->setAttribute(Qt::WA_DontShowOnScreen);
                webViews.back()->show();
            }
            QWidget launcher;
            launcher.setWindowTitle(QStringLiteral("Zorvan"));
            launcher.resize(600, 500);
            launcher.show();
            ASSERT_TRUE(test_wait::until([&] { return launcher.windowHandle()->isExposed(); }));
            ASSERT_EQ(QApplication::activeWindow(), nullptr);
            FakePortal portal({}, FakePortal::Mode::neverAnswers);
            ASSERT_TRUE(portal.registered());
            const QtDialogs qtDialogs;
            bool closed = false;
            QObject::connect(&portal, &FakePortal::called, &portal, [&] {
                QWidget* note = QApplication::activeModalWidget();
                ASSERT_NE(note, nullptr);
                ASSERT_NE(note->windowHandle(), nullptr);
                EXPECT_EQ(note->parentWidget(), &launcher);
                EXPECT_EQ(note->windowHandle()->transientParent(), launcher.windowHandle());
                QAbstractButton* close = titleBarClose(*note, "Select files");
                if (close == nullptr) {
                    note->close();
                    return;
                }
                closed = true;
                widget_probe::heldClick(*close);
            });
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_TRUE(closed);
            EXPECT_EQ(qtDialogs.shown(), 0);
            ASSERT_EQ(portal.calls().size(), 1U);
            EXPECT_TRUE(test_wait::until([&] { return !portal.closed().isEmpty(); }));
        },
        onWeston(weston, 1));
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

// The note over the launcher while the choice is being made, with its Cancel.
QPushButton* noteCancel() {
    QWidget* note = QApplication::activeModalWidget();
    if (note == nullptr || qobject_cast<QFileDialog*>(note) != nullptr) {
        return nullptr;
    }
    for (QPushButton* button : note->findChildren<QPushButton*>()) {
        if (button->text() == "Cancel" && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

// The desktop's portal that leaves the bus (ended, crashed) while the pick waits on it. Before it
// has taken the call it has shown no chooser, and Qt's dialog takes over. Once it has, its chooser,
// which the desktop shows from a process of its own (the portal's backend), may be up and stays
// up: the pick ends without a file, and Qt's dialog never opens beside that chooser.
TEST(UvkFileDialogPortal, APortalThatGoesAwayLeavesItToQtsDialogOnlyWhereNoChooserOfItsCanBeUp) {
    test_env::inOwnProcessOnPrivateBus([] {
        const QString backendLog = test_env::freshDir("backend") + "/log";
        const struct {
            const char* what;
            QStringList arguments;
            // When the portal is ended: its output or the backend's log holds this.
            QByteArray endAt;
            int qtDialogs;
        } cases[] = {
            {"before it took the call", {"--silent"}, "called", 1},
            {"with its chooser up", {"--backend", backendLog}, "chooser ", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            QProcess portal;
            portal.start(qEnvironmentVariable("UVK_PORTAL_PROBE"), c.arguments);
            ASSERT_TRUE(portal.waitForReadyRead(test_wait::scaledMs())) << portal.errorString().toStdString();
            ASSERT_EQ(portal.readLine(), "ready\n");
            QByteArray said;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
                said += portal.readAll();
                if (said.contains(c.endAt) || test_env::readFile(backendLog).contains(c.endAt)) {
                    watch.stop();
                    portal.kill();
                }
            });
            watch.start(5);
            const QtDialogs qtDialogs;
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_EQ(qtDialogs.shown(), c.qtDialogs);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_TRUE(portal.state() == QProcess::NotRunning ||
                        portal.waitForFinished(test_wait::scaledMs()));
            EXPECT_EQ(portal.exitStatus(), QProcess::CrashExit);
        }
        // The backend's chooser outlived the portal, as a desktop's does; it goes with the test.
        const QByteArray log = test_env::readFile(backendLog);
        const QList<QByteArray> words = log.split(' ');
        ASSERT_EQ(log.count("chooser "), 1) << log.toStdString();
        const pid_t chooser = static_cast<pid_t>(words.at(1).toLong());
        ASSERT_GT(chooser, 0);
        EXPECT_EQ(::kill(chooser, 0), 0) << "the backend's chooser is gone";
        ::kill(chooser, SIGTERM);
    });
}

// Presses the key on the window that has the keys, and releases it a moment later, as a typist does.
void typeKey(QWindow& window, Qt::Key key, const QString& text = QString()) {
    QTest::sendKeyEvent(QTest::Press, &window, key, text, Qt::NoModifier);
    QTest::qWait(20);
    QTest::sendKeyEvent(QTest::Release, &window, key, text, Qt::NoModifier);
}

// Keys meant for the desktop's chooser may reach the note: a path typed there and its Return, Enter
// or Space end nothing; only Escape cancels, and closes the chooser's request.
TEST(UvkFileDialogPortal, KeysOnTheNoteDoNothingButEscape) {
    test_env::inOwnProcessOnPrivateBus([] {
        const auto launcher = showLauncher();
        FakePortal portal({}, FakePortal::Mode::neverAnswers);
        ASSERT_TRUE(portal.registered());
        const QtDialogs qtDialogs;
        bool upAfterKeys = false;
        bool escaped = false;
        QObject::connect(&portal, &FakePortal::called, &portal, [&] {
            // Once the portal has answered the call, as the user types.
            QTimer::singleShot(0, [&] {
                const QPointer<QWidget> note = QApplication::activeModalWidget();
                const QPointer<QWindow> keys = QGuiApplication::focusWindow();
                ASSERT_NE(note, nullptr);
                ASSERT_NE(keys, nullptr);
                EXPECT_EQ(keys, note->windowHandle());
                for (const QChar c : QStringLiteral("/home/me/beach.png")) {
                    typeKey(*keys, static_cast<Qt::Key>(c.toUpper().unicode()), c);
                }
                for (const auto& [key, text] : {std::pair{Qt::Key_Return, QStringLiteral("\r")},
                                                std::pair{Qt::Key_Enter, QStringLiteral("\r")},
                                                std::pair{Qt::Key_Space, QStringLiteral(" ")}}) {
                    if (!keys.isNull()) {
                        typeKey(*keys, key, text);
                    }
                }
                upAfterKeys = !note.isNull() && note->isVisible();
                if (!keys.isNull()) {
                    escaped = true;
                    typeKey(*keys, Qt::Key_Escape);
                }
            });
        });
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_TRUE(upAfterKeys) << "a key other than Escape ended the pick";
        EXPECT_TRUE(escaped);
        EXPECT_EQ(qtDialogs.shown(), 0);
        ASSERT_EQ(portal.calls().size(), 1U);
        EXPECT_TRUE(test_wait::until([&] { return !portal.closed().isEmpty(); }));
        EXPECT_EQ(portal.closed(), QStringList{portal.calls()[0].request});
    });
}

// The window that has the keys on the X server the process draws on; 0 when it cannot be asked.
xcb_window_t inputFocus() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const xcb_window_t focus = reply != nullptr ? reply->focus : 0;
    free(reply);
    xcb_disconnect(connection);
    return focus;
}

// The desktop's chooser that comes up as the note shows keeps the focus: the keys the user types go
// to it, not to the note. The portal's chooser takes the focus as soon as the call comes, as a
// running portal's does in the second of two picks in a row.
TEST(UvkFileDialogPortal, TheChooserKeepsTheFocusWhileItIsUp) {
    test_env::inOwnX11ProcessOnPrivateBus([] {
        QProcess portal;
        portal.start(qEnvironmentVariable("UVK_PORTAL_PROBE"), {"--focus"});
        ASSERT_TRUE(portal.waitForReadyRead(test_wait::scaledMs())) << portal.errorString().toStdString();
        ASSERT_EQ(portal.readLine(), "ready\n");
        ASSERT_TRUE(portal.canReadLine() || portal.waitForReadyRead(test_wait::scaledMs()));
        const QByteArray windowLine = portal.readLine().trimmed();
        ASSERT_TRUE(windowLine.startsWith("window ")) << windowLine.toStdString();
        const auto chooser = static_cast<xcb_window_t>(windowLine.mid(7).toUInt());
        const auto launcher = showLauncher();
        for (int pick = 0; pick < 2; ++pick) {
            SCOPED_TRACE(pick);
            const QtDialogs qtDialogs;
            bool kept = false;
            QByteArray said;
            auto* poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
                said += portal.readAll();
                QPushButton* cancel = noteCancel();
                if (cancel == nullptr || !said.contains("called")) {
                    return;
                }
                poll->stop();
                poll->deleteLater();
                // The launcher has seen the focus go to the other program, the note is on the
                // screen, and the chooser still has the focus.
                const QPointer<QWidget> note = cancel->window();
                kept = test_wait::until([&] {
                    return !note.isNull() && note->windowHandle()->isExposed() &&
                           QGuiApplication::focusWindow() == nullptr && inputFocus() == chooser;
                });
                if (!note.isNull()) {
                    widget_probe::heldClick(*cancel);
                }
            });
            poll->start(5);
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_TRUE(kept) << "the chooser lost the focus";
            EXPECT_EQ(qtDialogs.shown(), 0);
        }
        portal.kill();
        portal.waitForFinished();
    });
}

// The portal's chooser answers a cancel with code 1 (its Cancel) or 2 (Escape, its window's close
// button): both end the choice, without Qt's dialog after it.
class UvkFileDialogPortalCancel : public ::testing::TestWithParam<uint> {};

TEST_P(UvkFileDialogPortalCancel, EitherCancelCodeEndsTheChoice) {
    const uint code = GetParam();
    test_env::inOwnProcessOnPrivateBus([code] {
        const auto launcher = showLauncher();
        FakePortal portal({QString()});
        portal.setCancelCode(code);
        ASSERT_TRUE(portal.registered());
        const QtDialogs qtDialogs;
        EXPECT_EQ(openPictureDialog(), "");
        EXPECT_EQ(portal.calls().size(), 1U);
        EXPECT_EQ(qtDialogs.shown(), 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    });
}

INSTANTIATE_TEST_SUITE_P(Codes, UvkFileDialogPortalCancel, ::testing::Values(1U, 2U));

// The portal as the bus starts it on demand, once `wait` (a shell command the start runs first)
// has ended: the probe program with those arguments.
void writePortalService(const QString& folder, const QString& wait, const QStringList& arguments) {
    QString command = wait + " && exec '" + qEnvironmentVariable("UVK_PORTAL_PROBE") + "'";
    for (const QString& argument : arguments) {
        command += " '" + argument + "'";
    }
    test_env::writeFile(folder + "/org.freedesktop.portal.Desktop.service",
                        "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/sh -c \"" +
                            command.toUtf8() + "\"\n");
}

// Ends the portal the bus started, by its process id, once the test is done with it.
void endStartedPortal() {
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(
        QStringLiteral("org.freedesktop.portal.Desktop"));
    if (pid.isValid() && pid.value() > 0) {
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    }
}

// On a loaded machine the bus may take longer to start the portal than the portal takes to
// answer once running: the launcher waits for it with its note up, and the pick in the portal's
// chooser is the one given back; no second chooser shows.
TEST(UvkFileDialogPortal, APortalTheBusStartsSlowlyIsWaitedForAndItsPickUsed) {
    test_env::inOwnProcessOnActivatingBus(
        [] {
            const auto launcher = showLauncher();
            const QtDialogs qtDialogs;
            // Whether the note was up while the bus started the portal, which logs once it runs.
            bool noteShown = false;
            QTimer notePoll;
            QObject::connect(&notePoll, &QTimer::timeout, &notePoll, [&] {
                if (noteCancel() != nullptr) {
                    noteShown = noteShown || !QFile::exists(qEnvironmentVariable("PORTAL_LOG"));
                }
            });
            notePoll.start(5);
            EXPECT_EQ(QString::fromStdString(openPictureDialog()), qEnvironmentVariable("PORTAL_PICK"));
            EXPECT_TRUE(noteShown);
            EXPECT_EQ(qtDialogs.shown(), 0);
            const QByteArray log = test_env::readFile(qEnvironmentVariable("PORTAL_LOG"));
            EXPECT_EQ(log.count("called "), 1) << log.toStdString();
            endStartedPortal();
        },
        [](const QString& services, QProcessEnvironment& environment) {
            const QString pick = makeFile(test_env::freshDir("pictures") + "/beach.png");
            const QString log = test_env::freshDir("portal") + "/log";
            writePortalService(services, "sleep 4", {"--pick", pick, "--log", log});
            environment.insert("PORTAL_PICK", pick);
            environment.insert("PORTAL_LOG", log);
        });
}

// Cancelled on the note while the bus is still starting the portal, the choice ends at once, and
// the portal's chooser, once it comes, is closed.
TEST(UvkFileDialogPortal, ACancelWhileTheBusStartsThePortalClosesItsChooserOnceItComes) {
    test_env::inOwnProcessOnActivatingBus(
        [] {
            const auto launcher = showLauncher();
            const QtDialogs qtDialogs;
            auto* poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, poll, [poll] {
                if (QPushButton* cancel = noteCancel()) {
                    poll->stop();
                    poll->deleteLater();
                    widget_probe::heldClick(*cancel);
                }
            });
            poll->start(5);
            const QString logPath = qEnvironmentVariable("PORTAL_LOG");
            EXPECT_EQ(openPictureDialog(), "");
            // The portal comes only once the choice has ended, however slow this machine is.
            EXPECT_FALSE(QFile::exists(logPath)) << "the portal came before the choice ended";
            EXPECT_EQ(qtDialogs.shown(), 0);
            test_env::writeFile(qEnvironmentVariable("PORTAL_GATE"), "open");
            EXPECT_TRUE(test_wait::until([&] { return test_env::readFile(logPath).contains("closed "); },
                                         std::chrono::seconds(10)));
            const QList<QByteArray> lines = test_env::readFile(logPath).trimmed().split('\n');
            ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
            EXPECT_EQ(lines[1], "closed " + lines[0].mid(QByteArray("called ").size()));
            endStartedPortal();
        },
        [](const QString& services, QProcessEnvironment& environment) {
            const QString folder = test_env::freshDir("portal");
            const QString gate = folder + "/gate";
            writePortalService(services, "while [ ! -e '" + gate + "' ]; do sleep 0.05; done",
                               {"--log", folder + "/log"});
            environment.insert("PORTAL_LOG", folder + "/log");
            environment.insert("PORTAL_GATE", gate);
        });
}

// A portal the bus starts and that then does not take the call gets the same few seconds as one
// already running, counted from when it is up: then Qt's dialog takes over.
TEST(UvkFileDialogPortal, APortalTheBusStartsThatThenDoesNotTakeTheCallLeavesItToQtsDialog) {
    test_env::inOwnProcessOnActivatingBus(
        [] {
            const QtDialogs qtDialogs;
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_EQ(qtDialogs.shown(), 1);
            endStartedPortal();
        },
        [](const QString& services, QProcessEnvironment&) {
            writePortalService(services, "sleep 1", {"--silent"});
        });
}

// A portal the bus cannot start leaves the choice to Qt's dialog at once.
TEST(UvkFileDialogPortal, APortalTheBusCannotStartLeavesItToQtsDialog) {
    test_env::inOwnProcessOnActivatingBus(
        [] {
            const QtDialogs qtDialogs;
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_EQ(qtDialogs.shown(), 1);
        },
        [](const QString& services, QProcessEnvironment&) {
            test_env::writeFile(services + "/org.freedesktop.portal.Desktop.service",
                                "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n");
        });
}

// With Qt's platform theme set to the portal (which the bus starts as the application starts), the
// dialog Qt would offer is the portal's chooser again: the fallback is Qt's own widget dialog, on
// the screen, and the silent portal is asked once.
TEST(UvkFileDialogPortal, WithThePortalAsQtsPlatformThemeTheFallbackIsQtsWidgetDialog) {
    test_env::inOwnProcessOnActivatingBus(
        [] {
            bool onScreen = false;
            whenDialogShows([&](QFileDialog& dialog) {
                // Qt hides its own dialog where the platform theme's stands in for it.
                onScreen = dialog.isVisible() && !dialog.testAttribute(Qt::WA_DontShowOnScreen);
                dialog.reject();
            });
            EXPECT_EQ(openPictureDialog(), "");
            EXPECT_TRUE(onScreen);
            const QByteArray log = test_env::readFile(qEnvironmentVariable("PORTAL_LOG"));
            EXPECT_EQ(log.count("called "), 1) << log.toStdString();
            endStartedPortal();
        },
        [](const QString& services, QProcessEnvironment& environment) {
            const QString log = test_env::freshDir("portal") + "/log";
            writePortalService(services, "true", {"--silent", "--log", log});
            environment.insert("PORTAL_LOG", log);
            environment.insert("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
        });
}

} // namespace
