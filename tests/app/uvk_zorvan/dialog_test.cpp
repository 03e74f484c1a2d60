/*
 * Opens the binding's modal file dialog, reads its title and filter from a timer and cancels it,
 * which has to give the empty text.
 */
#include "app/uvk_zorvan/bindings.h"
#include "tests/app/uvk_zorvan/binding_test_support.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

// On a session bus of its own: the shared one may start the desktop's portal on demand.
TEST(BindingFileDialog, OffersPicturesAndCancelGivesTheEmptyText) {
    test_env::inOwnProcessOnPrivateBus([] {
        binding_test::initializeBinding();
        QString title;
        QStringList filters;
        QTimer poll;
        poll.setInterval(5);
        // The call below blocks while the dialog is open, so only a timer served by the dialog's
        // own event loop can reach it. It ticks until the dialog is active, then stops.
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                poll.stop();
                title = dialog->windowTitle();
                filters = dialog->nameFilters();
                dialog->reject();
            }
        });
        poll.start();
        EXPECT_EQ(bindings::desktopModalOpenFile(), "");
        EXPECT_EQ(title, "Select files");
        EXPECT_EQ(filters, QStringList{"*.jpg *.png"});
    });
}
