#include "tests/platform/uvk/uvk_test_support.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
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

TEST(UvkFileDialog, CancelGivesTheEmptyText) {
    QString title;
    QStringList filters;
    whenDialogShows([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        dialog.reject();
    });
    EXPECT_EQ(take(uvk_desktop_modal_open_file("Select files", "jpg,png")), "");
    EXPECT_EQ(title, "Select files");
    EXPECT_EQ(filters, QStringList{"*.jpg *.png"});
}

TEST(UvkFileDialog, GivesTheChosenPath) {
    const QString chosen = test_env::freshDir("dialog") + "/picture é.png";
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    whenDialogShows([&](QFileDialog& dialog) {
        dialog.selectFile(chosen);
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    EXPECT_EQ(QString::fromStdString(take(uvk_desktop_modal_open_file("Select files", "jpg,png"))), chosen);
}

TEST(UvkFileDialog, OffTheApplicationThreadNothingIsShown) {
    std::string result = "<not run>";
    std::thread other([&] { result = take(uvk_desktop_modal_open_file("Select files", "jpg,png")); });
    other.join();
    EXPECT_EQ(result, "");
}

} // namespace
