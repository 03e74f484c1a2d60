/*
 * Builds the confirmation panel for deleting a space and runs the deletion once it is confirmed.
 * The constructor stacks the question, a warning and two buttons, then fixes the panel's size from
 * that layout. The panel deletes nothing itself: its "Delete" button pops the dialog and calls the
 * callback it was given. deleteConfirmed is a separate coroutine that asks the store to delete the
 * space, waits for the answer, and then either switches the page or shows a toast.
 */
#include "app/view/my_spaces/delete_project_alert.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/widgets/elided_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 460;
// Text gets 460 - 2 * 40 = 380 pixels. The question is cut into lines at this width and its label
// is sized with it, so both places must keep using the same value.
constexpr int kSidePadding = 40;
constexpr int kQuestionLines = 4;

QLabel* centredText(const QString& content, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(parent);
    // A space name reaches this label, so the format is fixed to plain text: a name such as
    // "<b>x</b>" shows its characters instead of turning bold.
    label->setTextFormat(Qt::PlainText);
    label->setText(content);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(style.font());
    label->setFixedWidth(kWidth - 2 * kSidePadding);
    // Long names wrap: the label is as high as its wrapped text, and the panel follows.
    label->setFixedHeight(label->heightForWidth(kWidth - 2 * kSidePadding));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(style.color).name(QColor::HexArgb)));
    return label;
}

} // namespace

DeleteProjectAlert::DeleteProjectAlert(GamePtr game, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("DeleteProjectAlert"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 46, 0, 46);
    column->setSpacing(0);
    // A null game is accepted and gives an empty name, so the question then shows an empty pair of
    // quotes.
    const QString name = QString::fromStdString(game ? game->name() : std::string());
    // A name can be of any length: the question keeps to a few lines, as laid out from a prefix.
    const QStringList lines =
        elided_text::wrapLines(QStringLiteral("Are you sure you want to delete \"%1\"?").arg(name),
                               text_styles::kDialogTitle.font(), kWidth - 2 * kSidePadding, kQuestionLines);
    auto* question = centredText(lines.join(QChar('\n')), text_styles::kDialogTitle, this);
    question->setObjectName(QStringLiteral("Question"));
    column->addWidget(question, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(
        centredText(
            QStringLiteral("When you delete this space, the published space will no longer be available."),
            text_styles::kNote, this),
        0, Qt::AlignHCenter);
    column->addSpacing(25);

    // Each button closes the dialog before anything else happens.
    const QPointer<QWidget> self(this);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(110, 0, 0, 0);
    row->setSpacing(20);
    auto* cancel = new CancelButton(
        110, 40, 60, true, QStringLiteral("Cancel"),
        [self] {
            if (self) {
                DialogRoute::pop(self);
            }
        },
        text_styles::kCancelLabel, this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    row->addWidget(cancel);
    auto* confirm = new ConfirmButton(
        110, 40, 99, true, QStringLiteral("Delete"),
        [self, onDelete = std::move(onDelete)] {
            if (self) {
                DialogRoute::pop(self);
            }
            if (onDelete) {
                onDelete();
            }
        },
        text_styles::kConfirmLabelBlack, this);
    confirm->setObjectName(QStringLiteral("Delete"));
    row->addWidget(confirm);
    row->addStretch();
    column->addLayout(row);

    // Runs after the last row is added, because the height depends on how many lines the question
    // took.
    setFixedSize(kWidth, column->totalSizeHint().height());
}

void DeleteProjectAlert::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The one pixel pen is centred on the path. Moving the path in by half a pixel keeps the whole
    // border inside the widget and on full pixels.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillPath(panel, QColor(colors::kBackground));
    painter.setPen(QPen(QColor(colors::kFrameBorder), 1));
    painter.drawPath(panel);
}

namespace delete_project_alert {

DialogRoute* showDeleteProjectAlert(QWidget* context, GamePtr game, std::function<void()> onDelete) {
    return showDialog(context, new DeleteProjectAlert(std::move(game), std::move(onDelete)));
}

// The origin and the id are taken by value, so the coroutine has its own copies after the wait,
// when the dialog that started it is closed.
QCoro::Task<> deleteConfirmed(ActionOrigin origin, QString id) {
    MainPageStore& store = origin.store();
    QCoro::Task<bool> deleting = store.deleteGame(id);
    const bool deleted = co_await std::move(deleting);
    // Checked before either outcome is handled: if the session ended during the wait, there is
    // neither a toast nor a page switch.
    if (origin.sessionEnded()) {
        co_return;
    }
    if (!deleted) {
        origin.toast(QStringLiteral("Delete game failed, please retry."), NotificationType::warning, 275);
    } else if (origin.page() != nullptr) {
        store.switchTo(PageEnum::mySpace);
    } else {
        origin.toast(QStringLiteral("Delete successfully."), NotificationType::success, 200);
    }
}

} // namespace delete_project_alert
