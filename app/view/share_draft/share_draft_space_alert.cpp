/*
 * Lets the user copy the link of a draft and ask for a new share id. The panel reads the id from
 * game_ whenever it needs the link, so a refresh has to finish before rebuild() can show the new
 * one. refresh() starts refreshGuid(), which awaits the store and then updates the panel;
 * copyLink() either copies and closes, or leaves copyAfterRefresh_ set for refreshGuid() to call
 * it again. The tooltip is placed on the navigator, outside the panel, and so has to be removed
 * separately when the panel goes.
 */
#include "app/view/share_draft/share_draft_space_alert.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/vector_icons.h"
#include "app/utils/configuration.h"
#include "app/utils/logger.h"
#include "app/utils/settings.h"
#include "app/utils/spawn.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/elided_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 231;
constexpr int kTitleTop = 28;
constexpr int kLinkBoxWidth = 448;
constexpr int kLinkBoxHeight = 56;
constexpr int kErrorLineHeight = 21;

// The rows stack from the title down, each top built on the one above, so a taller title font
// moves all of them. With a title height of 21 the link box starts at 69, the error line at 125
// and the buttons at 166.
int titleHeight() { return QFontMetrics(rubikFont(18, 500)).height(); }
int linkTop() { return kTitleTop + titleHeight() + 20; }
int errorTop() { return linkTop() + kLinkBoxHeight; }
int buttonsTop() { return errorTop() + kErrorLineHeight + 20; }

// Plain text is set because QLabel otherwise guesses the format, and a space name holding tags
// would be drawn as markup. The colour is written as #AARRGGBB to keep its alpha in the style
// sheet.
QLabel* plainText(const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(style.color).name(QColor::HexArgb)));
    return label;
}

// The link, whole: it breaks between any two characters onto as many lines as it needs, the
// lines centred in the box's height.
class WrappedLink : public QLabel {
public:
    explicit WrappedLink(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setFont(rubikFont(14, 400));
    }

protected:
    // Painted by hand because QLabel's own word wrap breaks at word boundaries, which a long link
    // may not offer.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(QColor::fromRgba(colors::kTextPrimary));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere, text());
    }
};

// "Generate new share link" beside the refresh control.
class RefreshTooltip : public PlacedEntry {
public:
    explicit RefreshTooltip(QPointer<QWidget> anchor)
        : PlacedEntry([anchor](QSize) {
              // Follows the control: 30 to its right and 25 above its top-left corner.
              const Navigator* navigator = anchor ? Navigator::of(anchor) : nullptr;
              // The control or its navigator may be gone by the time the place is asked for; an
              // empty rectangle then leaves nothing to draw.
              if (navigator == nullptr) {
                  return QRect();
              }
              return QRect(anchor->mapTo(navigator, QPoint(30, -25)), QSize(180, 37));
          }) {
        setObjectName(QStringLiteral("RefreshTooltip"));
        // The pointer passes through the tooltip, so it cannot take hover or clicks from what lies
        // under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // The half-pixel inset puts the 1-pixel border on pixel centres, which keeps it sharp and
        // inside the widget.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(box, QColor::fromRgba(colors::kBackground));
        painter.setPen(QPen(QColor::fromRgba(colors::kFrameBorder), 1));
        painter.drawPath(box);
        painter.setPen(QColor(colors::kWhite));
        painter.setFont(rubikFont(14, 400));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Generate new share link"));
    }
};

} // namespace

namespace share_draft_space_alert {

// Encoding covers the slash too: an id "a/b" ends the link as "a%2Fb" and adds no further path
// segment.
QString shareLink(const QString& webHost, const QString& environment, const QString& guid) {
    // The id comes from the service: encoded, it stays one path segment whatever it holds.
    return "https://" + hostForEnvironment(webHost, environment) + "/app/spaces/draft/" +
           QString::fromLatin1(QUrl::toPercentEncoding(guid));
}

void showShareDraftSpaceAlert(QWidget* context, GamePtr game) {
    DeploymentSettings settings;
    // A failed read does not stop the dialog: it opens with the host of a default-made
    // DeploymentSettings.
    try {
        settings = DeploymentSettings::load(DeploymentSettings::defaultFile());
    } catch (const std::exception& error) {
        // The start-up has read the same file; it can only have changed since.
        logger::log(QString::fromUtf8(error.what()), LogLevel::warning);
    }
    showDialog(context, new ShareDraftSpaceView(view::mainPageStore(), std::move(game), settings.webMakerHost,
                                                Configuration::instance().environment()));
}

} // namespace share_draft_space_alert

ShareDraftSpaceView::ShareDraftSpaceView(MainPageStore& store, GamePtr game, QString webHost,
                                         QString environment, QWidget* parent)
    : AlertPanel(kWidth, kHeight, parent), store_(store), game_(std::move(game)),
      webHost_(std::move(webHost)), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("ShareDraftSpaceView"));
    titleLabel_ = plainText(text_styles::kDialogTitle, this);
    titleLabel_->setObjectName(QStringLiteral("Title"));
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setGeometry((kWidth - 380) / 2, kTitleTop, 380, titleHeight());
    // No more of the name than the title's line holds is laid out: the title cuts it further.
    displayName_ = elided_text::elideRight(QString::fromStdString(game_->name()), titleLabel_->font(),
                                           titleLabel_->width(), elided_text::Cut::anywhere);
    // The second cut makes room for the words around the name: displayName_ alone may already fill
    // the 380 pixels before "Share " and " Space" are added. title() still returns the text
    // without this cut.
    titleLabel_->setText(
        QFontMetrics(titleLabel_->font()).elidedText(title(), Qt::ElideRight, titleLabel_->width()));

    link_ = new WrappedLink(this);
    link_->setObjectName(QStringLiteral("ShareLink"));
    // The text keeps 16 pixels clear on both sides of the painted box: it starts at 48 and is 416
    // wide, while the box starts at 32 and is 448 wide.
    link_->setGeometry(32 + 16, linkTop(), kLinkBoxWidth - 32, kLinkBoxHeight);

    refreshControl_ = new IconWidget(
        VectorIcons::refresh(), [this] { refresh(); }, 17, [this] { showTooltip(); },
        [this] { removeTooltip(); }, this);
    refreshControl_->setObjectName(QStringLiteral("RefreshLink"));
    // Sits to the right of the box at 498 (497.6 rounded) and is centred on the box's height, 19
    // below its top.
    refreshControl_->move(qRound(32 + kLinkBoxWidth + 17.6), linkTop() + (kLinkBoxHeight - 17) / 2);

    error_ = plainText(text_styles::kRequiredHint, this);
    error_->setObjectName(QStringLiteral("LinkError"));
    error_->setText(QStringLiteral("Unable to generate share link. Please retry"));
    error_->setGeometry(32, errorTop(), kWidth - 64, kErrorLineHeight);

    // Centres the pair as one block: two buttons of 110 and a gap of 20 make 240, so the first
    // starts at 160 and the second at 290.
    const int left = (kWidth - (110 + 20 + 110)) / 2;
    auto* cancel = new CancelButton(
        110, 40, 60, true, QStringLiteral("Cancel"),
        [this] {
            removeTooltip();
            DialogRoute::pop(this);
        },
        text_styles::kCancelLabel, this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->move(left, buttonsTop());
    auto* copy = new ConfirmButton(
        110, 40, 50, true, QStringLiteral("Copy link"), [this] { copyLink(); }, text_styles::kConfirmLabel,
        this);
    copy->setObjectName(QStringLiteral("CopyLink"));
    copy->move(left + 110 + 20, buttonsTop());

    // Comes after all the labels are made, since it writes to link_ and error_. linkValid_ starts
    // true, so the error line is hidden at first.
    rebuild();
    // A draft that has no share id yet asks for one at once, without waiting for a press.
    if (game_->guid().empty()) {
        refresh();
    }
}

// Covers the ways of closing that go through neither Cancel nor copyLink(), which would otherwise
// leave the tooltip on the navigator.
ShareDraftSpaceView::~ShareDraftSpaceView() { removeTooltip(); }

QString ShareDraftSpaceView::getShareLink() const {
    return share_draft_space_alert::shareLink(webHost_, environment_, QString::fromStdString(game_->guid()));
}

QString ShareDraftSpaceView::title() const { return "Share " + displayName_ + " Space"; }

void ShareDraftSpaceView::refresh() {
    // One request at a time: a second press while one is running is dropped.
    if (refreshing_) {
        return;
    }
    spawn(refreshGuid(), QStringLiteral("ShareDraftSpaceView.refresh"));
}

QCoro::Task<void> ShareDraftSpaceView::refreshGuid() {
    refreshing_ = true;
    // The panel may be closed during the wait, so the result is tested through this pointer before
    // any member is used.
    QPointer<ShareDraftSpaceView> self(this);
    MainPageStore& store = store_;
    QCoro::Task<bool> refreshing = store.refreshGuid(game_);
    const bool refreshed = co_await std::move(refreshing);
    if (!self) {
        co_return;
    }
    // A failure turns on the red border and the error line but leaves the id alone, so an earlier
    // link stays shown and can still be copied.
    linkValid_ = refreshed;
    refreshing_ = false;
    rebuild();
    // The flag is cleared before copyLink() runs, and the id is tested again. Without that test a
    // failed refresh would send copyLink() straight back to refresh(), over and over.
    if (std::exchange(copyAfterRefresh_, false) && !game_->guid().empty()) {
        copyLink();
    }
}

void ShareDraftSpaceView::copyLink() {
    if (game_->guid().empty()) {
        // A link without an id is never copied: the copy waits for a new id.
        copyAfterRefresh_ = true;
        // If a refresh is already running, as after opening a draft without an id, this call does
        // nothing and the running one picks up the flag when it ends.
        refresh();
        return;
    }
    QGuiApplication::clipboard()->setText(getShareLink());
    // Looked up before the pop, while the panel is still in place, because the toast is shown on
    // the navigator after the dialog has closed.
    QPointer<Navigator> navigator = Navigator::of(this);
    removeTooltip();
    DialogRoute::pop(this);
    if (navigator) {
        Toast::toast(navigator, QStringLiteral("Link copied to clipboard."), NotificationType::success, 218);
    }
}

void ShareDraftSpaceView::rebuild() {
    // With no id yet, the text shown ends at "/draft/"; copyLink() keeps that form off the
    // clipboard.
    link_->setText(getShareLink());
    error_->setVisible(!linkValid_);
    update();
}

void ShareDraftSpaceView::showTooltip() {
    // Clears an earlier tooltip first, so overlayEntry_ never loses track of one still on the
    // navigator.
    removeTooltip();
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return;
    }
    overlayEntry_ = new RefreshTooltip(refreshControl_);
    navigator->insert(overlayEntry_);
}

void ShareDraftSpaceView::removeTooltip() {
    // overlayEntry_ is a QPointer: if the tooltip was already destroyed elsewhere it reads as
    // null, and deleting null does nothing. Repeated calls are therefore harmless.
    delete overlayEntry_;
    overlayEntry_ = nullptr;
}

void ShareDraftSpaceView::paintEvent(QPaintEvent* event) {
    // The panel's own background goes first, or it would cover the box. The link label is a child
    // widget and is drawn after this method, on top of the box.
    AlertPanel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(32.5, linkTop() + 0.5, kLinkBoxWidth - 1, kLinkBoxHeight - 1), 4, 4);
    painter.fillPath(box, QColor::fromRgba(colors::kLinkBoxFill));
    if (!linkValid_) {
        painter.setPen(QPen(QColor::fromRgba(colors::kDanger), 1));
        painter.drawPath(box);
    }
}
