#include "app/view/profile/profile_edit_view.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/avatar/profile_show_view.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/profile/profile_layout.h"
#include "app/widgets/elided_text.h"
#include "app/widgets/multi_line_input_box.h"
#include "app/widgets/text_limit.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

namespace {
constexpr int kRadioSide = 24;
// What each box takes, in characters.
constexpr int kNicknameLimit = 30;
constexpr int kUsernameLimit = 15;
constexpr int kAboutLimit = 200;
// Close enough that at the smallest window the About box with its counter ends above the
// floating Save button before any scrolling.
constexpr int kLabelGap = 8;
constexpr int kSectionGap = 24;
const TextStyle kRadioText{16, 400, colors::kTextPrimary};

QString radioText(Wemble::UserStateType value) {
    return value == Wemble::UserStateTypeOnline ? QStringLiteral("Online")
                                                : QStringLiteral("Offline for 24 hours");
}

// The 4 x 4 red mark of a field that must not be empty.
class RequiredMark : public QWidget {
public:
    explicit RequiredMark(QWidget* parent) : QWidget(parent) { setFixedSize(4, 4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath mark;
        mark.addRoundedRect(QRectF(rect()), 2, 2);
        painter.fillPath(mark, QColor::fromRgba(colors::kDanger));
    }
};

// The mark, then the box: the row is the box's width plus 8.
QWidget* requiredRow(QWidget* box, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new RequiredMark(holder), 0, Qt::AlignTop);
    row->addWidget(box);
    row->addStretch();
    return holder;
}

// The 22-high line under a name box holding "Not empty" while the box is empty.
QLabel* notEmptyLine(QVBoxLayout* column, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(22);
    auto* inner = new QHBoxLayout(line);
    inner->setContentsMargins(8, 0, 0, 0);
    auto* text = page_states::plainLabel(QStringLiteral("Not empty"), text_styles::kRequiredHint, line);
    text->setObjectName(QStringLiteral("NotEmpty"));
    inner->addWidget(text);
    inner->addStretch();
    column->addWidget(line);
    return text;
}

// A box starts with the user's text cut to what the box takes (all the user can type there): a
// text of any length from the service costs what that costs.
QString startText(const std::string& text, int limit) {
    return elided_text::prefixOf(elided_text::decodedLead(text), limit);
}

// What a box sends: the whole text it started with while it holds that start unchanged, so that
// a text longer than the box is not cut by a save; else what it holds.
QString sentText(const CountedInputBox& box, const QString& start, const std::string& whole) {
    const QString text = box.text();
    return text == start ? QString::fromStdString(whole) : text;
}

} // namespace

namespace profile_radio {

void paintRadio(QPainter& painter, QPointF topLeft, bool selected) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(topLeft + QPointF(1, 1), QSizeF(kRadioSide - 2, kRadioSide - 2));
    painter.setPen(QPen(QColor::fromRgba(selected ? colors::kBrandYellow : colors::kBrandYellowDisabled), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, 11, 11);
    if (selected) {
        constexpr double dot = 10.8;
        const QPointF centre = topLeft + QPointF(kRadioSide / 2.0, kRadioSide / 2.0);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(centre - QPointF(dot / 2, dot / 2), QSizeF(dot, dot)), 5.4, 5.4);
        painter.fillPath(fill, QColor::fromRgba(colors::kBrandYellow));
    }
    painter.restore();
}

} // namespace profile_radio

PresenceRadio::PresenceRadio(Wemble::UserStateType value, bool selected, std::function<void()> onTap,
                             QWidget* parent)
    : HoverControl(std::move(onTap), parent), value_(value), selected_(selected) {
    const QFontMetricsF metrics(kRadioText.font());
    setFixedSize(kRadioSide + 18 + 8 + 6 + qCeil(metrics.horizontalAdvance(radioText(value))), kRadioSide);
}

void PresenceRadio::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void PresenceRadio::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    profile_radio::paintRadio(painter, {0, 0}, selected_);
    const double dotLeft = kRadioSide + 18;
    QPainterPath dot;
    dot.addRoundedRect(QRectF(dotLeft, (height() - 8) / 2.0, 8, 8), 4, 4);
    painter.fillPath(dot, QColor::fromRgba(StatusWidget::dotColor(value_)));
    painter.setPen(QColor::fromRgba(kRadioText.color));
    painter.setFont(kRadioText.font());
    painter.drawText(QRectF(dotLeft + 8 + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     radioText(value_));
}

OnlineRadio::OnlineRadio(bool selected, std::function<void()> onTap, QWidget* parent)
    : PresenceRadio(Wemble::UserStateTypeOnline, selected, std::move(onTap), parent) {
    setObjectName(QStringLiteral("OnlineRadio"));
}

OfflineRadio::OfflineRadio(bool selected, std::function<void()> onTap, QWidget* parent)
    : PresenceRadio(Wemble::UserStateTypeInvisible, selected, std::move(onTap), parent) {
    setObjectName(QStringLiteral("OfflineRadio"));
}

ProfileEditView::ProfileEditView(std::function<void()> onEdit, MainPageStore& store, WembleStore& wemble,
                                 QWidget* parent)
    : QWidget(parent), onEdit_(std::move(onEdit)), store_(store), wemble_(wemble),
      state_(observable::untracked([&wemble] { return wemble.userStateType.get(); })) {
    setObjectName(QStringLiteral("ProfileEditView"));
    const int width = qRound(profile_layout::editorWidth(window()->width()));
    builtForWidth_ = window()->width();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 40, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(31, 0, 0, 0);
    header->setSpacing(0);
    auto* back = new BackWidget(
        32, 32, [this] { onEdit_(); }, this);
    back->setObjectName(QStringLiteral("BackWidget"));
    header->addWidget(back, 0, Qt::AlignVCenter);
    header->addSpacing(29);
    header->addWidget(page_states::plainLabel(QStringLiteral("Edit Profile"), text_styles::kPageTitle, this),
                      0, Qt::AlignVCenter);
    header->addStretch();
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("EditorScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(240);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    scroll->setWidget(buildFields(scroll, width));
    column->addWidget(scroll, 1);

    const std::shared_ptr<User> current =
        observable::untracked([] { return app::globalStore().currentUser.get(); });
    const PageDataPtr entry = store_.pageData();
    save_ = new ConfirmButton(
        87, 40, 50, true, QStringLiteral("Save"), [this] { save(); }, text_styles::kConfirmLabel, this);
    save_->setObjectName(QStringLiteral("Save"));
    save_->setVisible(entry && entry->user && current && entry->user->id() == current->id());
    refresh();
}

QWidget* ProfileEditView::buildFields(QWidget* scroll, int width) {
    user_ = observable::untracked([] { return app::globalStore().currentUser.get(); });
    const std::shared_ptr<User>& user = user_;
    nicknameStart_ = startText(user->nickname(), kNicknameLimit);
    usernameStart_ = startText(user->username(), kUsernameLimit);
    aboutStart_ = startText(user->description(), kAboutLimit);
    auto* fields = new QWidget(scroll);
    fields->setObjectName(QStringLiteral("EditorFields"));
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(91, 27, 0, 200);
    column->setSpacing(0);
    column->addWidget(new InnerAvatar(*user, fields), 0, Qt::AlignLeft);

    column->addSpacing(kSectionGap);
    column->addWidget(page_states::plainLabel(QStringLiteral("Status"), text_styles::kLabel, fields));
    column->addSpacing(kLabelGap);
    auto* radios = new QHBoxLayout;
    radios->setSpacing(128);
    online_ = new OnlineRadio(
        false, [this] { setState(Wemble::UserStateTypeOnline); }, fields);
    offline_ = new OfflineRadio(
        false, [this] { setState(Wemble::UserStateTypeInvisible); }, fields);
    radios->addWidget(online_);
    radios->addWidget(offline_);
    radios->addStretch();
    column->addLayout(radios);

    column->addSpacing(kSectionGap);
    column->addWidget(page_states::plainLabel(QStringLiteral("Nickname"), text_styles::kLabel, fields));
    column->addSpacing(kLabelGap);
    nickname_ = new SingleLineInputBox(nicknameStart_, {text_limit::lengthLimit(kNicknameLimit)},
                                       kNicknameLimit, width);
    nickname_->setObjectName(QStringLiteral("NicknameBox"));
    column->addWidget(requiredRow(nickname_, fields));
    nicknameEmpty_ = notEmptyLine(column, fields);

    column->addSpacing(kSectionGap - 22);
    auto* usernameRow = new QWidget(fields);
    usernameRow->setObjectName(QStringLiteral("UsernameRow"));
    usernameRow->setFixedWidth(width + 8);
    auto* usernameLabels = new QHBoxLayout(usernameRow);
    usernameLabels->setContentsMargins(0, 0, 0, 0);
    usernameLabels->setSpacing(0);
    usernameLabels->addWidget(
        page_states::plainLabel(QStringLiteral("Username"), text_styles::kLabel, usernameRow));
    usernameNote_ = page_states::plainLabel(
        QStringLiteral("\uFF08Username can only contain letters, numbers, underscores, and periods. You can "
                       "change it once in 30 days.\uFF09"),
        text_styles::kNote, usernameRow);
    usernameLabels->addWidget(usernameNote_);
    usernameLabels->addStretch();
    column->addWidget(usernameRow);
    column->addSpacing(kLabelGap);
    username_ = new SingleLineInputBox(usernameStart_, {text_limit::lengthLimit(kUsernameLimit)},
                                       kUsernameLimit, width);
    username_->setObjectName(QStringLiteral("UsernameBox"));
    column->addWidget(requiredRow(username_, fields));
    usernameEmpty_ = notEmptyLine(column, fields);

    column->addSpacing(kSectionGap - 22);
    column->addWidget(page_states::plainLabel(QStringLiteral("About"), text_styles::kLabel, fields));
    column->addSpacing(kLabelGap);
    about_ =
        new MultiLineInputBox(aboutStart_, 120, kAboutLimit, 10, width, QStringLiteral("Add your bio..."),
                              {text_limit::lengthLimit(kAboutLimit)}, fields);
    about_->setObjectName(QStringLiteral("AboutBox"));
    column->addWidget(about_, 0, Qt::AlignLeft);
    column->addStretch();

    connect(nickname_->field(), &TextField::textChanged, this, [this] { refresh(); });
    connect(username_->field(), &TextField::textChanged, this, [this] { refresh(); });
    return fields;
}

bool ProfileEditView::enableSave() const {
    return profile_layout::enableSave(nickname_->text(), username_->text(), !notSaving_);
}

void ProfileEditView::setState(Wemble::UserStateType state) {
    state_ = state;
    refresh();
}

void ProfileEditView::refresh() {
    online_->setSelected(state_ == Wemble::UserStateTypeOnline);
    offline_->setSelected(state_ == Wemble::UserStateTypeInvisible);
    // The error look reacts to an empty text only; blanks still keep Save off.
    const bool nicknameEmpty = nickname_->text().isEmpty();
    const bool usernameEmpty = username_->text().isEmpty();
    nickname_->setCheckError(nicknameEmpty);
    username_->setCheckError(usernameEmpty);
    nicknameEmpty_->setVisible(nicknameEmpty);
    usernameEmpty_->setVisible(usernameEmpty);
    if (save_ != nullptr) {
        save_->setButtonEnabled(enableSave());
    }
}

void ProfileEditView::save() {
    if (!enableSave()) {
        return;
    }
    spawn(runSave(), QStringLiteral("ProfileEditView.save"));
}

QCoro::Task<void> ProfileEditView::runSave() {
    QPointer<ProfileEditView> self(this);
    notSaving_ = false;
    refresh();
    if (state_ != observable::untracked([this] { return wemble_.userStateType.get(); })) {
        // Side by side with the profile change; its failure is not shown.
        spawn(wemble_.updateUserState(state_), QStringLiteral("ProfileEditView.updateUserState"));
    }
    QCoro::Task<ChangeUserInfoError> saving =
        store_.changeUserInfo(sentText(*username_, usernameStart_, user_->username()),
                              sentText(*nickname_, nicknameStart_, user_->nickname()),
                              sentText(*about_, aboutStart_, user_->description()));
    const ChangeUserInfoError result = co_await std::move(saving);
    if (!self) {
        co_return;
    }
    switch (result) {
    case ChangeUserInfoError::None: onEdit_(); co_return;
    case ChangeUserInfoError::ToFrequently:
        Toast::toast(this, QStringLiteral("Your username has been changed in lasted 30 days"),
                     NotificationType::warning, 405);
        break;
    case ChangeUserInfoError::Error:
        Toast::toast(this, QStringLiteral("Failed to save user profile."), NotificationType::warning, 230);
        break;
    }
    notSaving_ = true;
    refresh();
}

void ProfileEditView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (window()->width() != builtForWidth_) {
        builtForWidth_ = window()->width();
        const int width = qRound(profile_layout::editorWidth(builtForWidth_));
        nickname_->setBoxWidth(width);
        username_->setBoxWidth(width);
        about_->setBoxWidth(width);
        usernameNote_->parentWidget()->setFixedWidth(width + 8);
    }
    placeSave();
}

void ProfileEditView::placeSave() {
    const profile_layout::SavePlace place = profile_layout::savePlace(window()->size());
    save_->move(qRound(place.left), qRound(height() - place.bottom - save_->height()));
    save_->raise();
}
