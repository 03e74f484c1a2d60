/*
 * Draws the left navigation column and runs the user menu that opens from its foot. A click on a
 * tab writes a page to the store; the main view reacts to that, and this widget may be deleted as
 * a result. Two observers keep the user name and the presence dot current. The menu lives in the
 * enclosing Navigator, not in this widget, so it is removed by hand when the column is hidden or
 * destroyed. Actions that belong to other features go through the shared hooks, which may be
 * empty.
 */
#include "app/view/main_view/nav_left.h"

#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/utils/package_info.h"
#include "app/view/avatar/avatar_view.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/elided_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The colour is written with its alpha, as #AARRGGBB, so translucent text colours survive the
// style sheet: opaque white becomes #ffffffff.
QLabel* plainLabel(const QString& text, qreal size, int weight, QRgb color) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(rubikFont(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(color).name(QColor::HexArgb)));
    return label;
}

// One navigation entry: a 160 x 52 pill when selected.
class MenuTab : public HoverControl {
public:
    MenuTab(bool selected, const ColoredIcons& icon, qreal iconSize, const QString& label,
            std::function<void()> onTap)
        : HoverControl(std::move(onTap)), selected_(selected), icon_(icon), iconSize_(iconSize),
          label_(label) {
        setObjectName(QStringLiteral("MenuTab"));
        setAccessibleName(label);
        setFixedSize(160, 52);
    }

    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The radius of 26 is half the height of 52, which makes both ends full half circles.
        if (selected_) {
            QPainterPath pill;
            pill.addRoundedRect(QRectF(rect()), 26, 26);
            painter.fillPath(pill, QColor(colors::kBackgroundDark));
        }
        painter.save();
        // Centres the icon vertically: a 24-pixel icon starts at (52 - 24) / 2 = 14, a 32-pixel
        // one at 10. The save and restore around it keep this shift from moving the label.
        painter.translate(20, (height() - iconSize_) / 2.0);
        icon_painting::paintColored(painter, icon_, iconSize_, 1.5);
        painter.restore();
        painter.setFont(rubikFont(18, 700));
        painter.setPen(QColor::fromRgba(selected_ ? colors::kBrandYellow : colors::kTextMuted));
        // The label follows the icon's width, so it starts at 20 + 24 + 7.55 = 51.55 beside the
        // small icon and at 59.55 beside a large one.
        const qreal textLeft = 20 + iconSize_ + 7.55;
        painter.drawText(QRectF(textLeft, 0, width() - textLeft, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         label_);
    }

private:
    bool selected_;
    // Held by reference, so the icon must outlive the tab.
    const ColoredIcons& icon_;
    qreal iconSize_;
    QString label_;
};

// One entry of the user menu: 35 high, 0x14FFFFFF while hovered.
class InnerTab : public HoverControl {
public:
    InnerTab(const QString& text, bool withLogoutIcon, std::function<void()> onTap)
        : HoverControl(std::move(onTap)), text_(text), withIcon_(withLogoutIcon) {
        setObjectName(QStringLiteral("InnerTab"));
        setAccessibleName(text);
        setFixedSize(148, 35);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (hovered()) {
            painter.fillRect(rect(), QColor::fromRgba(colors::kControlFill));
        }
        const QFont font = rubikFont(14, 400);
        painter.setFont(font);
        painter.setPen(QColor(colors::kWhite));
        painter.drawText(QRect(12, 0, width() - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
        if (withIcon_) {
            // Measured with the font the text was drawn in. The icon keeps a gap of 56 after the
            // text: text 50 wide puts it at 12 + 50 + 56 = 118, and it ends at 133, inside the
            // width of 148.
            const int textWidth = QFontMetrics(font).horizontalAdvance(text_);
            painter.translate(12 + textWidth + 56, (height() - 15) / 2.0);
            icon_painting::paintColored(painter, ColoredIcons::logout(), 15, 1.5);
        }
    }

private:
    QString text_;
    bool withIcon_;
};

// The user menu's panel: 148 x 108, 0xFF191B1D with a 0xFF4A4A4A border, radius 10.
class PopupPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath panel;
        // Inset by half a pixel so that the 1-pixel border falls inside the widget instead of
        // being cut at its edge.
        panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(panel, QColor(colors::kBackground));
        painter.setPen(QPen(QColor(colors::kFrameBorder), 1));
        painter.drawPath(panel);
    }
};

// The 14 x 14 presence dot: green only for a user who is online.
class PresenceDot : public QWidget {
public:
    explicit PresenceDot(bool online, QWidget* parent) : QWidget(parent), online_(online) {
        setObjectName(QStringLiteral("PresenceDot"));
        setFixedSize(14, 14);
        // Clicks on the dot pass through to the user block, which opens the menu.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A dark disc of 14 goes down first and the coloured one of 8 on top, which leaves a
        // 3-pixel ring between the colour and the avatar.
        painter.setBrush(QColor(colors::kBackgroundDark));
        painter.drawEllipse(QRectF(0, 0, 14, 14));
        painter.setBrush(QColor::fromRgba(online_ ? colors::kOnline : colors::kOffline));
        painter.drawEllipse(QRectF(3, 3, 8, 8));
    }

private:
    bool online_;
};

} // namespace

QString toString(Menu value) {
    switch (value) {
    case Menu::Create: return QStringLiteral("Menu.Create");
    case Menu::Play: return QStringLiteral("Menu.Play");
    case Menu::Tutorial: return QStringLiteral("Menu.Tutorial");
    case Menu::None: return QStringLiteral("Menu.None");
    }
    return {};
}

namespace view {

NavLeftHooks& navLeftHooks() {
    // Created at the first call and shared by all navigation columns. A hook that has not been set
    // is an empty function, so it is tested before it is called.
    static NavLeftHooks hooks;
    return hooks;
}

} // namespace view

NavLeft::NavLeft(Menu selected, QWidget* parent)
    : NavLeft(selected, view::mainPageStore(), app::globalStore(), parent) {}

NavLeft::NavLeft(Menu selected, MainPageStore& store, GlobalStore& global, QWidget* parent)
    : QWidget(parent), selected_(selected), store_(store), global_(global) {
    setObjectName(QStringLiteral("NavLeft"));
    build();
}

// The menu is not a child of this widget, and its handlers capture this widget, so it must not
// outlast it. removePopup() is used because closePopup() would also rebuild the user block.
NavLeft::~NavLeft() { removePopup(); }

// The nickname wins when there is one; with an empty nickname and the username "sam" the result is
// "sam".
QString NavLeft::shownName(const QString& nickname, const QString& username) {
    return nickname.isEmpty() ? username : nickname;
}

QWidget* NavLeft::menuTab(Menu entry, const QString& label) {
    const bool selected = selected_ == entry;
    // The create icon is drawn at 24 and the other two at 32. The default branch serves the
    // tutorial entry.
    const auto& [icon, iconSize] = [&]() -> std::pair<const ColoredIcons&, qreal> {
        switch (entry) {
        case Menu::Create: return {selected ? ColoredIcons::create() : ColoredIcons::create_unselected(), 24};
        case Menu::Play: return {selected ? ColoredIcons::play_active() : ColoredIcons::play_default(), 32};
        default: return {selected ? ColoredIcons::tutorial_selected() : ColoredIcons::tutorial(), 32};
        }
    }();
    const PageEnum target = entry == Menu::Create ? PageEnum::mySpace
                            : entry == Menu::Play ? PageEnum::play
                                                  : PageEnum::tutorial;
    return new MenuTab(selected, icon, iconSize, label, [this, selected, target] {
        // The selected entry does nothing: "CREATE" on the Templates page stays there.
        if (!selected) {
            store_.switchTo(target);
        }
    });
}

// Lays the column out from top to bottom; the stretch after the tabs pushes the user block and the
// version line to the foot.
void NavLeft::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(60);
    auto* logo = new ColoredIcon(60, 1.5, ColoredIcons::logo_menu());
    logo->setObjectName(QStringLiteral("NavLogo"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(80);
    column->addWidget(menuTab(Menu::Create, QStringLiteral("CREATE")), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(menuTab(Menu::Play, QStringLiteral("PLAY")), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(menuTab(Menu::Tutorial, QStringLiteral("TUTORIAL")), 0, Qt::AlignHCenter);
    column->addStretch(1);

    userBlock_ = new HoverControl([this] { togglePopup(); });
    userBlock_->setObjectName(QStringLiteral("UserBlock"));
    auto* row = new QHBoxLayout(userBlock_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(15);
    avatarHolder_ = new QWidget;
    avatarHolder_->setFixedSize(42, 42);
    row->addWidget(avatarHolder_);
    row->addSpacing(6);
    auto* name = plainLabel(QString(), 14, 400, colors::kTextMuted);
    name->setObjectName(QStringLiteral("UserName"));
    name->setFixedWidth(115);
    row->addWidget(name);
    // A saved profile changes the user in place: the name follows it.
    observable::observe(
        this,
        [this] {
            // Reading the user here is what subscribes the observer. The pointer is dereferenced
            // at once, so a current user must be set whenever this runs. The second function
            // shortens the name to the label's fixed 115 pixels.
            const User& user = *global_.currentUser.get();
            return shownName(QString::fromStdString(user.nickname()),
                             QString::fromStdString(user.username()));
        },
        [name](const QString& shown) { name->setText(elided_text::elideRight(shown, name->font(), 115)); },
        QStringLiteral("NavLeft.name"));
    row->addStretch(1);
    column->addWidget(userBlock_);

    column->addSpacing(20);
    const package_info::PackageInfo& info = package_info::packageInfo();
    auto* version =
        plainLabel("Version " + info.version + "." + info.buildNumber, 12, 400, colors::kTextHint);
    version->setObjectName(QStringLiteral("VersionLine"));
    column->addWidget(version, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    // Besides following the presence, this observer's run is what first creates the avatar and the
    // dot; nothing else in build() does. Without a hook the user counts as offline.
    observable::observe(
        this,
        [] {
            const auto& online = view::navLeftHooks().ownPresenceOnline;
            return online ? online() : false;
        },
        [this](bool) { rebuildUserBlock(); }, QStringLiteral("NavLeft.presence"));
}

// Brings the avatar's selected state and the dot up to date. The avatar is created once and kept;
// the dot is replaced, since its colour is fixed when it is built.
void NavLeft::rebuildUserBlock() {
    if (avatar_ == nullptr) {
        avatar_ = new AvatarView(global_, false, avatarHolder_);
        // Lets clicks on the picture reach the user block beneath it.
        avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
        avatar_->move(0, 0);
        avatar_->show();
    }
    avatar_->setSelected(popupOpen());
    // Only direct children are searched. On the first run there is no dot, and deleting a null
    // pointer does nothing.
    delete avatarHolder_->findChild<QWidget*>(QStringLiteral("PresenceDot"), Qt::FindDirectChildrenOnly);
    const auto& online = view::navLeftHooks().ownPresenceOnline;
    // Untracked, because the observer in build() already follows this value and this method also
    // runs from click handlers.
    const bool isOnline = observable::untracked([&] { return online ? online() : false; });
    // The place works out as x = round(42 + 0.85 - 14) = 29 and y = 28 within the 42-pixel holder.
    auto* dot = new PresenceDot(isOnline, avatarHolder_);
    // Over the avatar's right edge, reaching 0.85 past it, at its bottom.
    dot->move(qRound(42 + 0.8492424049174989 - 14), 42 - 14);
    // A child added to a parent that is already visible stays hidden until it is shown.
    dot->show();
    dot->raise();
}

void NavLeft::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgba(colors::kNavBackground));
}

void NavLeft::hideEvent(QHideEvent* event) {
    // Going away: the menu goes with it, nothing is rebuilt.
    removePopup();
    QWidget::hideEvent(event);
}

void NavLeft::togglePopup() {
    if (popupOpen()) {
        closePopup();
    } else {
        openPopup();
    }
}

// Rebuilds only if a menu was really open, so a call without one costs nothing. The rebuild takes
// the selected look off the avatar.
void NavLeft::closePopup() {
    if (removePopup()) {
        rebuildUserBlock();
    }
}

bool NavLeft::removePopup() {
    if (popup_ == nullptr) {
        return false;
    }
    // Later: this may run inside one of the menu's own click handlers.
    popup_->hide();
    popup_->deleteLater();
    // Cleared at once although the widget is deleted later: the rebuild that follows must see the
    // menu as closed, and a second call must find nothing to remove.
    popup_ = nullptr;
    return true;
}

void NavLeft::openPopup() {
    Navigator* navigator = Navigator::of(this);
    // Outside a Navigator there is nowhere to put the menu, so the click has no effect.
    if (navigator == nullptr) {
        return;
    }
    const QPointer<QWidget> block(userBlock_);
    // Gives the menu its place from where the user block is now: a block at (0, 700) puts it at
    // (60, 640). If the block has been deleted, the menu lands far outside the visible area.
    auto* entry = new PlacedEntry([block, navigator](QSize) {
        const QPoint at = block ? block->mapTo(navigator, QPoint(0, 0)) : QPoint(-1000, -1000);
        return QRect(at + QPoint(60, -60), QSize(148, 108));
    });
    entry->setObjectName(QStringLiteral("UserMenu"));
    auto* panel = new PopupPanel(entry);
    panel->setGeometry(0, 0, 148, 108);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Three entries of 35 take 105 of the 108 pixels; the two stretches share the remaining 3.
    column->addStretch(1);
    column->addWidget(new InnerTab(QStringLiteral("User Profile"), false, [this] {
        closePopup();
        // One's own profile is already showing, so only the menu closes and no new page data is
        // made.
        if (observable::untracked([this] { return store_.page.get(); }) == PageEnum::profile) {
            return;
        }
        auto profile = freshPageData(PageEnum::profile);
        profile->user = observable::untracked([this] { return global_.currentUser.get(); });
        store_.switchToPage(profile);
    }));
    column->addWidget(new InnerTab(QStringLiteral("Feedback"), false, [this] {
        closePopup();
        // Input to the web view is switched off before the dialog opens, and only when the
        // tutorial page is showing with a live controller.
        const bool onTutorial = observable::untracked(
            [this] { return store_.page.get() == PageEnum::tutorial && store_.controller.get() != nullptr; });
        if (onTutorial && view::navLeftHooks().disableWebViewEvents) {
            view::navLeftHooks().disableWebViewEvents();
        }
        if (view::navLeftHooks().showFeedback) {
            view::navLeftHooks().showFeedback(this);
        }
    }));
    column->addWidget(new InnerTab(QStringLiteral("Log Out"), true, [this] {
        closePopup();
        // The confirmation captures the store and not this widget, since the column may have been
        // deleted by the time the user confirms. The store must still be there then.
        logout_alert::showLogoutAlert(this, [store = &store_] {
            if (view::navLeftHooks().startLogout) {
                view::navLeftHooks().startLogout();
            }
            // The next sign-in opens on My Spaces, with no publication left running.
            store->publishing.set(false);
            store->switchTo(PageEnum::mySpace);
        });
    }));
    column->addStretch(1);
    // Set before rebuildUserBlock(), which reads the open state to draw the avatar as selected.
    popup_ = entry;
    navigator->insert(entry);
    rebuildUserBlock();
}
