#include "app/view/main_view/updating_view.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/utils/logger.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/scrolling.h"

#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtMath>
#include <chrono>
#include <cmath>

namespace {
constexpr int kListInsetLeft = 60;

qint64 steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QLabel* plainLabel(const QString& text, qreal size, int weight, QRgb color) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(rubikFont(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(color).name(QColor::HexArgb)));
    return label;
}

} // namespace

UpdatingLogo::UpdatingLogo(QWidget* parent, Clock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock(steadyMilliseconds)), startedMs_(clock_()) {
    setObjectName(QStringLiteral("UpdatingLogo"));
    setFixedSize(90, 90);
    frameTicker_.setInterval(16);
    connect(&frameTicker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    frameTicker_.start();
}

double UpdatingLogo::angleAt(qint64 elapsedMs) {
    constexpr qint64 turnMs = 5000;
    return 2 * M_PI * static_cast<double>(elapsedMs % turnMs) / turnMs;
}

void UpdatingLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.translate(45, 45);
    painter.rotate(qRadiansToDegrees(angleAt(clock_() - startedMs_)));
    painter.translate(-45, -45);
    icon_painting::paintColored(painter, ColoredIcons::logo_colored(), 90, 1.5);
}

UpdateProgressBar::UpdateProgressBar(QWidget* parent)
    : QWidget(parent), animation_(new QPropertyAnimation(this, "shown", this)) {
    setObjectName(QStringLiteral("UpdateProgressBar"));
    setFixedHeight(18);
    animation_->setDuration(240);
}

void UpdateProgressBar::setProgress(double fraction) {
    target_ = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    animation_->stop();
    animation_->setStartValue(shown_);
    animation_->setEndValue(target_);
    animation_->start();
}

void UpdateProgressBar::setShown(double fraction) {
    shown_ = fraction;
    update();
}

void UpdateProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::kProgressTrack));
    painter.fillRect(QRectF(0, 0, width() * shown_, height()), QColor(colors::kBrandYellow));
}

QStringList UpdatingView::buildUpdatedContent(const UpdateContent& content) {
    QStringList logs;
    for (const UpdateContent::Tree* tree : {&content.desktop, &content.studio, &content.launcher}) {
        if (!tree->changeLog.isEmpty() && tree->needsFiles) {
            logs << tree->changeLog;
        }
    }
    return logs;
}

UpdatingView::UpdatingView(UpdatingViewServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("UpdatingView"));
    auto* body = new QWidget;
    body->setAutoFillBackground(true);
    QPalette palette = body->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::kBackground));
    body->setPalette(palette);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(40);
    column->addWidget(new UpdatingLogo, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(kListInsetLeft, 0, 0, 0);
    QLabel* title = plainLabel(QStringLiteral("Updated Content"), 20, 700, colors::kWhite);
    title->setObjectName(QStringLiteral("UpdatedContentTitle"));
    title->setFixedSize(172, 29);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    column->addSpacing(8);

    list_ = new QScrollArea;
    list_->setObjectName(QStringLiteral("ChangeLogList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 18px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
            .arg(colors::styleSheet(colors::kSeparator)));
    auto* items = new QWidget;
    auto* itemColumn = new QVBoxLayout(items);
    itemColumn->setContentsMargins(kListInsetLeft, 0, 0, 0);
    itemColumn->setSpacing(8);
    const QStringList logs = buildUpdatedContent(services_.content);
    for (qsizetype i = 0; i < logs.size(); ++i) {
        QLabel* item = plainLabel(QString::number(i + 1) + ". " + logs[i], 14, 400, colors::kTextPrimary);
        item->setObjectName(QStringLiteral("ChangeLogItem"));
        item->setWordWrap(true);
        itemColumn->addWidget(item);
    }
    itemColumn->addStretch(1);
    list_->setWidget(items);
    // The list scrolls only through the wheel, by the launcher's own step.
    list_->viewport()->installEventFilter(this);
    auto* listRow = new QHBoxLayout;
    listRow->setContentsMargins(0, 0, 20, 0);
    listRow->addWidget(list_);
    column->addLayout(listRow);
    column->addStretch(1);
    bar_ = new UpdateProgressBar;
    column->addWidget(bar_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SingleBodyTitleBar(body, colors::kBackground));

    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        if (session_ != nullptr) {
            session_->resume(false);
        }
    });

    const QPointer<UpdatingView> self(this);
    UpdateRunEvents events;
    events.progress = [self](double fraction) {
        if (self != nullptr) {
            self->onProgress(fraction);
        }
    };
    events.finished = [] {
        logger::log(QStringLiteral("Totally download completed."));
    };
    events.failed = [self] {
        if (self != nullptr) {
            self->onFailed();
        }
    };
    events.goOn = [self] {
        if (self != nullptr && self->services_.startWithoutUpdate) {
            self->services_.startWithoutUpdate();
        }
    };
    if (services_.makeSession) {
        session_ = services_.makeSession(std::move(events));
        session_->startTask();
    }
}

double UpdatingView::calculateUpdatedContentHeight() const { return height() - 270.0; }

std::chrono::milliseconds UpdatingView::nextRetryDelay() const {
    const int doublings = std::min(failuresInARow_ - 1, 16);
    const auto delay = services_.firstRetryDelay * (1LL << std::max(doublings, 0));
    return std::min<std::chrono::milliseconds>(delay, services_.maxRetryDelay);
}

void UpdatingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    list_->setFixedHeight(std::max(0, static_cast<int>(calculateUpdatedContentHeight())));
    for (QLabel* item : list_->widget()->findChildren<QLabel*>(QStringLiteral("ChangeLogItem"))) {
        item->setFixedWidth(std::max(0, width() - 90));
    }
}

bool UpdatingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Wheel) {
        scrolling::scrollBy(*list_, *static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void UpdatingView::onProgress(double fraction) {
    bar_->setProgress(fraction);
    // Bytes never had before: the run moves on, so its failures so far were passing ones. A
    // file fetched again after a bad check only climbs back to where the run had been.
    if (fraction > furthestProgress_) {
        furthestProgress_ = fraction;
        failuresInARow_ = 0;
    }
}

void UpdatingView::onFailed() {
    ++failuresInARow_;
    if (failuresInARow_ >= services_.dialogAfterFailures) {
        // A run that keeps failing while the host answers (a missing file, a checksum that never
        // matches) goes to the user instead of looping for ever.
        logger::log(QStringLiteral("Download failed %1 times in a row").arg(failuresInARow_));
        showFailedDialog();
        return;
    }
    const QPointer<UpdatingView> self(this);
    if (!services_.testConnectivity) {
        showFailedDialog();
        return;
    }
    services_.testConnectivity(this, [self](bool reachable) {
        if (self == nullptr) {
            return;
        }
        if (reachable) {
            self->resumeAutomatically();
        } else {
            self->showFailedDialog();
        }
    });
}

void UpdatingView::resumeAutomatically() { retryTimer_.start(nextRetryDelay()); }

void UpdatingView::showFailedDialog() {
    const QPointer<UpdatingView> self(this);
    download_failed_alert::showDownloadFailedAlert(this, [self] {
        if (self != nullptr && self->session_ != nullptr) {
            self->failuresInARow_ = 0;
            self->session_->resume(true);
        }
    });
}
