/*
 * Shows a logo and a file counter while a chain of coroutines decides which screen comes next. The
 * constructor starts the file count, its result starts the manifest request, and handleManifest
 * then switches to the update screen, restores a session or falls back to the account screen. Each
 * coroutine holds the widget through a QPointer and tests it after an await, because the screen
 * may be deleted while the work is suspended. The stores are held by reference and must outlive
 * that work.
 */
#include "app/view/loading_view/loading_view.h"

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/picture_assets.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/widgets/colored_icon.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Distance in pixels from the counter's lower edge to the foot of the screen.
constexpr int kCounterBottom = 40;

// The manifest handler. It outlives the screen when the screen goes away meanwhile; the screen
// itself is reached only while it lives.
QCoro::Task<> handleManifest(QPointer<LoadingView> view, AccountStore* accounts, GlobalStore* global,
                             LoadingView::Surroundings surroundings, std::function<void()> fileHashed,
                             std::function<void()> retry) {
    QCoro::Task<std::optional<LoadingView::Manifest>> loading = surroundings.loadUpdatingInfo();
    const std::optional<LoadingView::Manifest> manifest = co_await std::move(loading);
    if (!view) {
        co_return;
    }
    // The failed run ends here. The dialog's retry starts a new run through loadManifest().
    if (!manifest) {
        surroundings.showLoadingErrorAlert(view, std::move(retry));
        co_return;
    }
    // The planner reports progress through fileHashed while this coroutine is suspended, which is
    // what moves the counter.
    QCoro::Task<bool> planning = surroundings.planUpdate(*manifest, std::move(fileHashed));
    const bool needUpdate = co_await std::move(planning);
    if (!view) {
        co_return;
    }
    if (needUpdate) {
        logger::log(QStringLiteral("After calculation, Zorvan need to update."));
        global->switchTo(Current::update);
        co_return;
    }
    logger::log(QStringLiteral("After calculation, Zorvan does not need to update."));
    QCoro::Task<bool> restoring = accounts->recoverGlobalState();
    const bool restored = co_await std::move(restoring);
    // The restore may itself have moved the application on while it was awaited. The account
    // screen is chosen only if the restore failed and the current screen is still the loading one,
    // so a later choice is not overwritten.
    if (!restored && observable::untracked([&] { return global->current.get(); }) == Current::loading) {
        global->switchTo(Current::account);
    }
}

} // namespace

LoadingView::LoadingView(AccountStore& accounts, GlobalStore& global, Surroundings surroundings,
                         QWidget* parent)
    : QWidget(parent), accounts_(accounts), global_(global), surroundings_(std::move(surroundings)) {
    setObjectName(QStringLiteral("LoadingView"));

    // The logo column is centred in the whole screen; the counter sits apart, near the foot.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    auto* logo = new ColoredIcon(70, 1.5, ColoredIcons::logo_colored());
    logo->setObjectName(QStringLiteral("logo"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* lettering = new QLabel;
    lettering->setObjectName(QStringLiteral("logoText"));
    lettering->setPixmap(
        QPixmap::fromImage(picture_assets::load(QStringLiteral("./assets/images/logo_text.png"))));
    column->addWidget(lettering, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // A child outside the layout: resizeEvent() places it, so it does not shift the centred logo.
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setFont(rubikFont(14));
    QPalette palette = counter_->palette();
    palette.setColor(QPalette::WindowText, QColor(colors::kWhite));
    counter_->setPalette(palette);
    counter_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    counter_->setText(counterText());

    // The coroutine gets a guarded pointer and its own copy of the function, so neither depends on
    // this object living until the count is done.
    spawn(countThenLoad(QPointer<LoadingView>(this), surroundings_.calculateTotalFiles),
          QStringLiteral("LoadingView"));
}

QCoro::Task<> LoadingView::countThenLoad(QPointer<LoadingView> view,
                                         std::function<QCoro::Task<int>()> calculateTotalFiles) {
    QCoro::Task<int> counting = calculateTotalFiles();
    const int total = co_await std::move(counting);
    if (view) {
        view->setTotalFiles(total);
    }
}

// Runs once the count is known. Until then the counter reads 0/0; with 120 files it now reads
// 0/120.
void LoadingView::setTotalFiles(int total) {
    totalFiles_ = total;
    counter_->setText(counterText());
    // From the event loop: by then the screen sits in its window, where its dialog shows.
    QTimer::singleShot(0, this, [this] { loadManifest(); });
}

QString LoadingView::counterText() const {
    return QStringLiteral("Building the ZORVAN universe... %1/%2").arg(progress_).arg(totalFiles_);
}

void LoadingView::fileHashed() {
    ++progress_;
    counter_->setText(counterText());
}

// The retry asks for the manifest again; the file count stays as counted at set-up.
void LoadingView::loadManifest() {
    // Both callbacks may be called after the screen has gone, so they go through the guarded
    // pointer and then do nothing. A retry follows a run that never reached the planner, so that
    // run has hashed nothing and progress_ needs no reset.
    QPointer<LoadingView> self(this);
    auto hashed = [self] {
        if (self) {
            self->fileHashed();
        }
    };
    auto retry = [self] {
        if (self) {
            self->loadManifest();
        }
    };
    spawn(handleManifest(self, &accounts_, &global_, surroundings_, hashed, retry),
          QStringLiteral("LoadingView"));
}

void LoadingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The height comes from the font, the place from the foot: in a screen 760 high, a counter 17
    // high starts at 760 - 40 - 17 = 703.
    const int counterHeight = counter_->sizeHint().height();
    counter_->setGeometry(0, height() - kCounterBottom - counterHeight, width(), counterHeight);
}

void LoadingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::kBackgroundDark));
}
