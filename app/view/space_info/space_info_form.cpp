/*
 * Builds the dialog that edits a space's name, player limit, screenshots and description, and
 * holds the rule for when it may be saved. The constructor reads the game into widgets and a list
 * of entries; values() collects the edited state and writeInto() puts it into a game. Changes to
 * the name, the player count and the screenshots lead to refresh(). An added screenshot runs
 * through a coroutine that checks the file, shows an uploading entry, awaits the upload and then
 * completes or removes that entry. setFooter() follows construction and triggers the first
 * refresh.
 */
#include "app/view/space_info/space_info_form.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/image_converter.h"
#include "app/utils/logger.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/space_info/max_players.h"
#include "app/widgets/multi_line_input_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace space_info {

namespace {

constexpr QSize kPanel(819, 673);
constexpr int kHeader = 64;
constexpr int kSide = 36;

QLabel* text(const QString& content, qreal size, int weight, QRgb color) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(rubikFont(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(color).name(QColor::HexArgb)));
    return label;
}

// A field's title, optionally with the red mark of a required field and a hint behind it.
QWidget* title(const QString& content, bool required, const QString& hint = {}) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(text(content, 16, 500, colors::kTextPrimary), 0, Qt::AlignBottom);
    if (!hint.isEmpty()) {
        layout->addWidget(text(hint, 14, 400, colors::kTextHint), 0, Qt::AlignBottom);
    }
    if (required) {
        auto* mark = new QWidget;
        mark->setObjectName(QStringLiteral("RequiredMark"));
        mark->setFixedSize(4, 4);
        mark->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 2px;").arg(colors::styleSheet(colors::kDanger)));
        layout->addSpacing(4);
        layout->addWidget(mark, 0, Qt::AlignTop);
    }
    layout->addStretch();
    return row;
}

} // namespace

SpaceInfoServices SpaceInfoServices::standard() {
    // The form receives the store as a plain pointer and does not own it.
    return {&view::mainPageStore(), [] {
                return bindings::desktopModalOpenFile();
            }};
}

// Editing works on list_ and the input widgets; the constructor only reads from game_.
SpaceInfoForm::SpaceInfoForm(GamePtr game, SpaceInfoServices services, QWidget* parent)
    : AlertPanel(kPanel.width(), kPanel.height(), parent), game_(std::move(game)),
      services_(std::move(services)), list_(screen_shots::load(*game_)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("SpaceInfoHeader"));
    header->setFixedHeight(kHeader);
    header->setStyleSheet(QStringLiteral("#SpaceInfoHeader { border-bottom: 1px solid %1; }")
                              .arg(colors::styleSheet(colors::kDividerStrong)));
    auto* heading = new QHBoxLayout(header);
    heading->setContentsMargins(0, 0, 0, 0);
    heading->addWidget(text(QStringLiteral("Space Info"), 22, 700, colors::kWhite), 0, Qt::AlignCenter);
    auto* close = new CloseIconWidget([this] { closeDialog(); }, header);
    close->setObjectName(QStringLiteral("CloseIconWidget"));
    close->move(kPanel.width() - 10 - close->width(), 10);
    layout_->addWidget(header);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("SpaceInfoBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kSide, 24, 0, 24);
    column->setSpacing(0);

    // A stored name over the limit is cut before the box is made, because the box's formatter is
    // written for edits that compare a text before and after.
    const QString startName = cutAtGrapheme(QString::fromStdString(game_->name()), kNameLength);
    column->addWidget(title(QStringLiteral("Name"), true));
    column->addSpacing(8);
    name_ = new SingleLineInputBox(startName, {graphemeLimit(kNameLength)}, kNameLength, 747);
    name_->setObjectName(QStringLiteral("NameBox"));
    column->addWidget(name_);
    column->addSpacing(24);

    column->addWidget(title(QStringLiteral("Max Players (2-30)"), false));
    column->addSpacing(8);
    const int initial = max_players::initialValue(game_->maxplayer());
    maxPlayers_ = new MaxPlayers(initial);
    maxPlayers_->setText(QString::number(initial));
    column->addWidget(maxPlayers_);
    column->addSpacing(24);

    column->addWidget(title(QStringLiteral("Screenshots (1-10) "), false,
                            QStringLiteral("We recommend uploading a high resolution cover size ≥1440*648")));
    column->addSpacing(8);
    // The grid shares list_ by reference. Its delete and add callbacks lead back to this form,
    // which changes the list and then tells the grid to rebuild.
    grid_ = new ScreenShotsView(
        list_, [this](const ScreenShotPtr& entry) { deleteScreenShot(entry); },
        [this](QString path) { return addScreenShotsEntity(std::move(path)); }, services_.pickFile);
    column->addWidget(grid_);
    column->addSpacing(24);

    column->addWidget(title(QStringLiteral("Description(0-500)"), false));
    column->addSpacing(8);
    description_ =
        new MultiLineInputBox(cutAtGrapheme(QString::fromStdString(game_->description()), kDescriptionLength),
                              120, kDescriptionLength, 10, 755, {}, {graphemeLimit(kDescriptionLength)});
    description_->setObjectName(QStringLiteral("DescriptionBox"));
    column->addWidget(description_);
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("SpaceInfoScroll"));
    scroll->setWidget(body);
    body->setAutoFillBackground(false); // the area fills its widget unless told otherwise
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(240);
    // Style sheets would reach the text boxes inside; the area stays transparent by its palette.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    layout_->addWidget(scroll, 1);

    // Connected only after the fields have their initial values, so filling them in above does not
    // trigger refresh().
    connect(name_->field(), &TextField::textChanged, this, [this] { refresh(); });
    connect(maxPlayers_, &MaxPlayers::changed, this, [this] { refresh(); });
    connect(grid_, &ScreenShotsView::changed, this, [this] { refresh(); });
}

SpaceInfoForm::~SpaceInfoForm() {
    // The fields outlive this part of the dialog while they are torn down; their last signals
    // must not reach the Save rule.
    disconnect(name_->field(), nullptr, this, nullptr);
    disconnect(maxPlayers_, nullptr, this, nullptr);
    disconnect(grid_, nullptr, this, nullptr);
}

void SpaceInfoForm::setFooter(QWidget* footer) {
    footer->setFixedHeight(92);
    // The scroll area has the only stretch factor, so the footer keeps its 92 pixels and the
    // scroll area takes what is left: 673 - 64 - 92 = 517 at full panel height.
    layout_->addWidget(footer);
    refresh();
}

bool SpaceInfoForm::enableSave() const {
    const QString name = name_->text();
    const QString players = maxPlayers_->text();
    // Text that is not a whole number converts to 0 and is then judged by the range check below.
    const int count = players.toInt();
    // A name of spaces alone is refused. So is saving during an upload, because that entry's URLs
    // are still empty and would be stored as such.
    return !name.isEmpty() && name.size() <= kNameLength && !name.trimmed().isEmpty() && !players.isEmpty() &&
           count >= MaxPlayers::kMin && count <= MaxPlayers::kMax && !list_.isEmpty() &&
           !screen_shots::anyUploading(list_);
}

// The lists are complete only while enableSave() holds; an uploading entry would add an empty URL
// to each.
SpaceInfoValues SpaceInfoForm::values() const {
    return {name_->text(), description_->text(), maxPlayers_->text(), screen_shots::urls(list_)};
}

void SpaceInfoForm::writeInto(Game& game, const SpaceInfoValues& values) {
    game.set_name(values.name.toStdString());
    game.set_description(values.description.toStdString());
    game.set_maxplayer(values.maxPlayers.toDouble());
    // All three lists get one item per entry in the same order, so a later load() finds equal
    // lengths, pairs them by index and marks the first as featured.
    screen_shots::fillMedia(*game.mutable_defaultfeatured(), values.urls.defaultUrls);
    screen_shots::fillMedia(*game.mutable_featured(), values.urls.desktopUrls);
    screen_shots::fillMedia(*game.mutable_mobilefeatured(), values.urls.mobileUrls);
}

void SpaceInfoForm::closeDialog() { DialogRoute::pop(this); }

void SpaceInfoForm::screenShotsChanged() {
    // The grid emits changed() only from setThumbnail(), so a rebuild from here must be followed
    // by refresh() explicitly.
    grid_->rebuild();
    refresh();
}

void SpaceInfoForm::deleteScreenShot(const ScreenShotPtr& entry) {
    // An entry that has already left the list changes nothing, so the grid is not rebuilt.
    if (screen_shots::remove(list_, entry)) {
        screenShotsChanged();
    }
}

QCoro::Task<> SpaceInfoForm::addScreenShotsEntity(QString path) {
    const QPointer<SpaceInfoForm> self(this);
    MainPageStore* store = services_.store;
    // Holds the guarded pointer instead of `this`, so it can be called after an await and does
    // nothing once the dialog is gone.
    const auto failed = [self] {
        if (self) {
            Toast::toast(self, QStringLiteral("Upload image failed, please retry."),
                         NotificationType::warning, 275);
        }
    };
    bool valid = false;
    try {
        QCoro::Task<bool> checking = image_converter::isValidImage(path);
        valid = co_await std::move(checking);
    } catch (const std::exception& error) {
        logger::log(QStringLiteral("check image failed: ") +
                    logger::outside(QString::fromUtf8(error.what())));
        // A check that throws is reported as a failed upload; a check that completes with false
        // gets the message about dimensions below.
        failed();
        co_return;
    }
    // The dialog may have closed during the await, so members are touched only after this test.
    if (!self) {
        co_return;
    }
    if (!valid) {
        Toast::toast(this, QStringLiteral("Screenshots minimum dimensions should be: 1440*648."),
                     NotificationType::warning, 660, 4000);
        co_return;
    }
    auto entry = std::make_shared<ScreenShotEntity>();
    entry->uploading = true;
    entry->localPath = path;
    entry->progress = std::make_shared<ProgressStream>();
    // The entry joins the list before the upload starts: its card can show progress, it counts
    // towards the maximum, and it holds back Save until the upload ends.
    list_.append(entry);
    screenShotsChanged();

    // The callback holds the stream weakly, so it does not keep it alive, and values that come
    // after the stream is gone are ignored.
    const std::weak_ptr<ProgressStream> stream = entry->progress;
    std::optional<UploadedUrls> uploaded;
    try {
        QCoro::Task<std::optional<UploadedUrls>> uploading = store->uploadFiles(path, [stream](double value) {
            if (const auto live = stream.lock()) {
                live->add(value);
            }
        });
        uploaded = co_await std::move(uploading);
    } catch (const std::exception& error) {
        // A picture that no longer converts fails like a refused upload.
        logger::log(QStringLiteral("upload image failed: ") +
                    logger::outside(QString::fromUtf8(error.what())));
    }
    // The coroutine holds its own reference to the entry, so the stream can be closed even when
    // the dialog is gone.
    entry->progress->close();
    // A closed dialog has no use for the result.
    if (!self || !list_.contains(entry)) {
        co_return;
    }
    // Empty both when the store returned no URLs and when the upload threw, so the two failures
    // share one way out.
    if (!uploaded) {
        screen_shots::remove(list_, entry);
        screenShotsChanged();
        failed();
        co_return;
    }
    entry->isFeatured = list_.size() == 1;
    entry->defaultUrl = uploaded->defaultUrl;
    entry->desktopUrl = uploaded->desktopUrl;
    entry->mobileUrl = uploaded->mobileUrl;
    // Cleared only after the URLs are set: from here the entry no longer blocks Save, and the
    // refresh below may enable it.
    entry->uploading = false;
    entry->progress.reset();
    screenShotsChanged();
}

QString cutAtGrapheme(const QString& text, int maxLength) {
    // Lengths count UTF-16 units, not visible characters, so one emoji may use two or more.
    if (text.size() <= maxLength) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(maxLength);
    // A limit that falls inside a grapheme moves back to its start: "ab" plus a two-unit emoji cut
    // at 3 gives "ab". If the very first grapheme exceeds the limit, the result is empty.
    if (!finder.isAtBoundary()) {
        finder.toPreviousBoundary();
    }
    // The finder reports -1 when it has no position, which left() would take as the whole text;
    // the lower bound of 0 prevents that.
    return text.left(qMax<qsizetype>(0, finder.position()));
}

TextFormatter graphemeLimit(int maxLength) {
    return [maxLength](const QString& before, const QString& after) {
        if (after.size() <= maxLength) {
            return after;
        }
        // Typing into a full box is refused as a whole, since cutting would drop the end of the
        // text instead: at limit 5, "abcde" changed to "abXcde" stays "abcde". If there was still
        // room the result is cut to fit, so "abcd" with "XYZ" pasted at the end becomes "abcdX".
        if (before.size() >= maxLength && after.size() > before.size()) {
            return before;
        }
        return cutAtGrapheme(after, maxLength);
    };
}

} // namespace space_info
