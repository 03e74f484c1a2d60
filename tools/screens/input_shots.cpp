// The text boxes, check box, avatars and presence lines in their states.
#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/styles/picture_assets.h"
#include "app/view/avatar/avatar_view.h"
#include "app/view/avatar/profile_show_view.h"
#include "app/widgets/check_box.h"
#include "app/widgets/input_box.h"
#include "app/widgets/multi_line_input_box.h"
#include "tools/screens/gallery.h"

#include <QVBoxLayout>

namespace {

// An empty sheet for a column of controls. Callers cast its layout back to QVBoxLayout without a
// check, so the layout's type must stay the same.
std::unique_ptr<QWidget> page(QRgb background) {
    auto widget = std::make_unique<QWidget>();
    // A plain child-less QWidget paints its palette's window colour reliably only with this set.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    widget->setPalette(palette);
    // Constructing the layout on the widget installs it there, and widgets added to it become the
    // sheet's children. That is why the callers can pass bare `new` objects.
    auto* column = new QVBoxLayout(widget.get());
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    return widget;
}

std::unique_ptr<QWidget> signInBoxes() {
    auto widget = page(colors::kBackground);
    auto* column = static_cast<QVBoxLayout*>(widget->layout());
    column->addWidget(new InputBox(QSize(350, 50), "Email Address", false, false));
    // Differs from the box above in its last flag and in its text, an address without the @ sign.
    auto* invalid = new InputBox(QSize(350, 50), "Email Address", false, true);
    invalid->field()->setText("someone.example.com");
    column->addWidget(invalid);
    auto* password = new PasswordInputBox(QSize(350, 50), "Password", false);
    password->field()->setText("hunter2");
    column->addWidget(password);
    column->addWidget(new CheckBox(QSize(20, 20), false, "Remember me", [] {}));
    column->addWidget(new CheckBox(QSize(20, 20), true, "Remember me", [] {}));
    // Takes up the spare height, so the controls stay at the top at their own sizes.
    column->addStretch();
    return widget;
}

std::unique_ptr<QWidget> countedBoxes() {
    auto widget = page(colors::kBackground);
    auto* column = static_cast<QVBoxLayout*>(widget->layout());
    // The limit is given twice, to the length filter and to the box itself, and the two have to
    // agree: 30 here, 15 in the next box.
    column->addWidget(new SingleLineInputBox("Developer", {text_limit::lengthLimit(30)}, 30, 500));
    column->addWidget(new SingleLineInputBox("", {text_limit::lengthLimit(15)}, 15, 500, true));
    column->addWidget(new MultiLineInputBox("", 120, 200, 10, 500, "Add your bio..."));
    // 1010 characters against the 1000 passed as the limit, so this box starts ten over.
    column->addWidget(
        new MultiLineInputBox(QString(1010, u'x'), 160, 1000, 20, 500, "Tell us what happened..."));
    column->addStretch();
    return widget;
}

std::unique_ptr<QWidget> avatars() {
    // The folder is set before the avatar widgets are constructed, so they can find their
    // pictures.
    picture_assets::setFolder(QStringLiteral(ZORVAN_ASSETS_DIR));
    // Static because the avatar views get it by reference and are still alive after this function
    // returns. It is separate from app::globalStore(), so users set by other shots do not appear
    // here.
    static GlobalStore store;
    auto widget = page(colors::kBackgroundDark);
    auto* column = static_cast<QVBoxLayout*>(widget->layout());
    column->addWidget(new InnerAvatar(User()));
    column->addWidget(new StatusWidget(Wemble::UserStateTypeOnline));
    column->addWidget(new StatusWidget(Wemble::UserStateTypeAway));
    column->addWidget(new AvatarView(store, false));
    column->addWidget(new AvatarView(store, true));
    column->addStretch();
    return widget;
}

const screens::Registration registration([](screens::ShotList& shots) {
    shots.push_back({"controls_sign_in_boxes", {400, 420}, signInBoxes});
    shots.push_back({"controls_counted_boxes", {540, 460}, countedBoxes});
    shots.push_back({"avatars", {300, 360}, avatars});
});

} // namespace
