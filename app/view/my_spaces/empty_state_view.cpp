/*
 * Shows the prompt of a space without content and carries a tap on its button through to the start
 * of the creation tool. chooseTemplate turns away taps that cannot be served and opens the chooser
 * with two callbacks, one for its closing and one for the chosen template. The second runs
 * startWith, which pauses and then opens the existing space with that template. startWith is
 * static and gets what it needs as arguments, because the view may be destroyed during the pause;
 * choosing_ is touched through a guarded pointer.
 */
#include "app/view/my_spaces/empty_state_view.h"

#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/program_starts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/toast.h"

#include <QCoroSignal>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

EmptyStateView::EmptyStateView(MainPageStore& store, double leftInset, GamePtr game, MySpacesContext context,
                               QWidget* parent)
    : QWidget(parent), store_(store), game_(std::move(game)), context_(std::move(context)) {
    setObjectName(QStringLiteral("EmptyStateView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 40, 0, 0);
    column->setSpacing(0);
    auto* heading =
        page_states::plainLabel(QStringLiteral("SPACE STATE"), text_styles::kSectionHeading, this);
    heading->setContentsMargins(qRound(leftInset + 16), 0, 0, 0);
    column->addWidget(heading);
    column->addStretch();
    column->addWidget(page_states::plainLabel(QStringLiteral("Choose a template to start editing Space."),
                                              text_styles::kHeading, this),
                      0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* choose = new ConfirmButton(
        233, 48, 50, true, QStringLiteral("Choose a Template"), [this] { chooseTemplate(); },
        text_styles::kLargeConfirmLabel, this);
    choose->setObjectName(QStringLiteral("ChooseTemplate"));
    column->addWidget(choose, 0, Qt::AlignHCenter);
    // These 30 pixels lie between two equal stretches, so the block of text and button sits 15
    // pixels above the middle of the area under the heading.
    column->addSpacing(30);
    column->addStretch();
}

void EmptyStateView::chooseTemplate() {
    if (store_.studioRunning.get()) {
        Toast::toast(this, QStringLiteral("Studio is running."), NotificationType::warning, 175);
        return;
    }
    if (choosing_ || !context_.showChooseTemplate) {
        return;
    }
    // Set before the chooser is called, so that a close callback running during that call still
    // has the last word and clears it.
    choosing_ = true;
    const QPointer<EmptyStateView> self(this);
    MainPageStore* store = &store_;
    const QPointer<QWidget> window(this->window());
    context_.showChooseTemplate(
        this,
        [self] {
            if (self) {
                self->choosing_ = false;
            }
        },
        [self, store, window, game = game_, delay = context_.launchDelay](std::shared_ptr<Template> templ) {
            return startWith(self, store, window, game, std::move(templ), delay);
        });
}

// The creation tool opens the existing space a moment after the choice.
QCoro::Task<bool> EmptyStateView::startWith(QPointer<EmptyStateView> view, MainPageStore* store,
                                            QPointer<QWidget> window, GamePtr game,
                                            std::shared_ptr<Template> templ,
                                            std::chrono::milliseconds delay) {
    // Left before choosing_ is set, so a missing template or space cannot leave the button
    // blocked.
    if (!templ || !game) {
        co_return false;
    }
    // The close callback may have cleared the flag already; it is set again so that taps during
    // the pause are ignored.
    if (view) {
        view->choosing_ = true;
    }
    const quint64 session = store->session();
    // The timer lives in the coroutine and is not a child of the view, so the wait ends normally
    // even if the view is destroyed meanwhile.
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(delay);
    co_await qCoro(&pause, &QTimer::timeout);
    // Cleared before the session check, so both ways out leave the button usable.
    if (view) {
        view->choosing_ = false;
    }
    if (store->sessionEnded(session)) {
        co_return true;
    }
    // The start is not awaited: the chooser gets its answer without waiting for the tool to open.
    spawn(program_starts::openStudio(*store, window, QString::fromStdString(game->id()), QString(),
                                     QString::fromStdString(templ->id())),
          QStringLiteral("launchStudio"));
    co_return true;
}
