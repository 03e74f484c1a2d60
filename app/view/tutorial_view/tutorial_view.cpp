/*
 * Builds the tutorial page: the navigation, a band with two tabs and a button, and one web view
 * under a spinner that serves both tabs. Selecting a tab fades the spinner in and sends the web
 * view's controller to the other address; the loaded page then reports "document_ready", which
 * fades the view back in. The controller reaches the shared store through a callback, so code that
 * uses it first checks that it is there. Creating a space goes through the template chooser, whose
 * callbacks hold the store and not the page, because the page may be destroyed before they run.
 */
#include "app/view/tutorial_view/tutorial_view.h"

#include "app/global/store/global_store.h"
#include "app/kestrane/proto/gateway.pb.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/settings.h"
#include "app/utils/spawn.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/program_starts.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/loading.h"
#include "platform/engine/window_frame.h"

#include <QCoroSignal>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

namespace tutorial {

namespace {

constexpr char kVideo[] = "video";
constexpr char kDocs[] = "docs";

// Puts the prefix before the first dot, so "a.b.c" with "-stg" becomes "a-stg.b.c". A host without
// a dot gets it at the end, and an empty prefix leaves the host as it was.
QString withPrefix(const QString& host, const QString& prefix) {
    const qsizetype dot = host.indexOf('.');
    return dot < 0 ? host + prefix : host.left(dot) + prefix + host.mid(dot);
}

// Marks that a tab was opened, once from the constructor and once for each real change of tab. The
// separate "tutorial_loaded" event waits until the page itself reports that it is ready.
void sendPageLoaded(const QString& tab) {
    GAEvent().custom("page_loaded", {{"page_name", "tutorial"}, {"tab", tab}}).send();
}

// Flutter's ease-in: a cubic from (0.42, 0) to (1, 1).
QEasingCurve easeIn() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The spline starts at (0, 0) by itself, so the segment names only its two control points and
    // its end, which must be (1, 1).
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
}

// The band's contents sit at fixed distances from its bottom edge.
class Band : public QWidget {
public:
    Band(QWidget* tabs, QWidget* prompt, QWidget* button, QWidget* line, QWidget* parent)
        : QWidget(parent), tabs_(tabs), prompt_(prompt), button_(button), line_(line) {
        setFixedHeight(TutorialView::kBandHeight);
        for (QWidget* child : {tabs, prompt, button, line}) {
            // The widgets arrive without a parent; from here the band owns them and deletes them
            // with itself.
            child->setParent(this);
        }
    }

protected:
    // Only the width can vary, as the height is fixed at 67. That puts the tabs at 30 to 67, the
    // button at 8 to 48, the bottom of the prompt at 37 and the line at 63. In a band 1000 wide
    // the button starts at 782, and the prompt ends 20 before it.
    void resizeEvent(QResizeEvent*) override {
        const int bottom = height();
        tabs_->setGeometry(0, bottom - 37, tabs_->sizeHint().width(), 37);
        button_->setGeometry(width() - 80 - 138, bottom - 19 - 40, 138, 40);
        const QSize prompt = prompt_->sizeHint();
        prompt_->setGeometry(button_->x() - 20 - prompt.width(), bottom - 30 - prompt.height(),
                             prompt.width(), prompt.height());
        // As wide as the window minus the navigation's 180.
        const int lineWidth = window() != nullptr ? window()->width() - 180 : width();
        // A window narrower than 180 would give a negative width, which the lower bound turns into
        // 0.
        line_->setGeometry(0, 63, std::max(0, lineWidth), 1);
    }

private:
    QWidget* tabs_;
    QWidget* prompt_;
    QWidget* button_;
    QWidget* line_;
};

} // namespace

QString getPrefix(const QString& environment) {
    if (environment == "staging") {
        return QStringLiteral("-stg");
    }
    // The names are compared exactly, case included, so an unknown or differently written
    // environment gets the plain hosts.
    return environment == "integration" ? QStringLiteral("-int") : QString();
}

TutorialAddresses TutorialAddresses::from(const DeploymentSettings& settings, const QString& environment) {
    // A development origin wins over the environment: no prefix is applied, and it has to bring
    // its own scheme because none is put before it.
    if (!settings.webDevelopmentOrigin.isEmpty()) {
        return {settings.webDevelopmentOrigin + "/desktop/tutorial",
                settings.webDevelopmentOrigin + "/?from=desktop"};
    }
    const QString prefix = getPrefix(environment);
    return {"https://" + withPrefix(settings.webPagesHost, prefix) + "/desktop/tutorial",
            "https://" + withPrefix(settings.webDocsHost, prefix) + "/?from=desktop"};
}

TutorialView::TutorialView(MainPageStore& store, TutorialContext context, QWidget* parent)
    : QWidget(parent), store_(store), context_(std::move(context)) {
    setObjectName(QStringLiteral("TutorialView"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildBand());
    column->addWidget(buildContent(), 1);
    auto* frame = new TwoPartTitleBar(new NavLeft(Menu::Tutorial, store, app::globalStore()), body);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    // Names the video tab because tab_ starts as "video" and the web view is first built with the
    // tutorial address; the three have to agree.
    sendPageLoaded(kVideo);
}

QWidget* TutorialView::buildBand() {
    tabs_ = new QWidget;
    tabs_->setObjectName(QStringLiteral("TutorialTabs"));
    rebuildTabs();
    auto* prompt = new QLabel(QStringLiteral("Ready to create?"));
    prompt->setObjectName(QStringLiteral("ReadyToCreate"));
    prompt->setFont(rubikFont(14, 700));
    prompt->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colors::styleSheet(colors::kTextMuted)));
    auto* button = new ConfirmButton(
        138, 40, 50, true, QStringLiteral("Create Space"), [this] { createSpace(); },
        text_styles::kConfirmLabel);
    button->setObjectName(QStringLiteral("CreateSpaceButton"));
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("TutorialLine"));
    // A plain child widget does not paint its palette's background by itself, so without this the
    // line would be invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::kDivider));
    line->setPalette(palette);
    return new Band(tabs_, prompt, button, line, nullptr);
}

void TutorialView::rebuildTabs() {
    // A widget holds one layout at a time, and a new one is refused while the old one is set.
    // Deleting the layout leaves its widgets alive, so the loop below removes them. On the first
    // call there is neither a layout nor a child.
    delete tabs_->layout();
    for (QWidget* old : tabs_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Deletion is deferred because a click on one of these tabs leads here through selectTab,
        // so its callback is still running. Until they go, the old tabs are outside the new layout
        // and do not count in its size.
        old->deleteLater();
    }
    auto* row = new QHBoxLayout(tabs_);
    row->setContentsMargins(80, 0, 0, 0);
    row->setSpacing(80);
    auto* video =
        new Tab(37, tab_ == kVideo, QStringLiteral("Video Tutorial"), [this] { selectTab(kVideo); });
    auto* docs = new Tab(37, tab_ == kDocs, QStringLiteral("Docs"), [this] { selectTab(kDocs); });
    video->setObjectName(QStringLiteral("VideoTutorialTab"));
    docs->setObjectName(QStringLiteral("DocsTab"));
    row->addWidget(video, 0, Qt::AlignBottom);
    row->addWidget(docs, 0, Qt::AlignBottom);
    // A layout leaves hidden widgets out of its size, and new children of a shown band would
    // stay hidden until the next pass of the event loop: the band would shrink to its margin.
    video->show();
    docs->show();
    tabs_->adjustSize();
    // The band places the tabs only when it is resized, which a change of tab does not cause, so
    // the new width is set here. On the first call the tabs have no parent yet, and the band
    // places them later.
    if (tabs_->parentWidget() != nullptr) {
        tabs_->resize(tabs_->sizeHint().width(), 37);
    }
}

QWidget* TutorialView::buildContent() {
    auto* content = new QWidget;
    auto* stack = new QStackedLayout(content);
    // Both widgets must be visible at once to fade across each other; the default mode shows just
    // the current one.
    stack->setStackingMode(QStackedLayout::StackAll);
    webView_ = chromium::Chromium::buildChromiumView(
        context_.web, context_.addresses.tutorial, handlers(),
        [this](chromium::ChromiumController controller) {
            // Until this callback has run the store may hold no controller, hence the null checks
            // in selectTab and createSpace.
            store_.controller.set(std::make_shared<chromium::ChromiumController>(controller));
        });
    webOpacity_ = new QGraphicsOpacityEffect(webView_);
    // The start matches loaded_ being false: the page is transparent and the spinner opaque until
    // "document_ready" arrives.
    webOpacity_->setOpacity(0);
    webView_->setGraphicsEffect(webOpacity_);

    spinner_ = new QWidget;
    // The spinner covers the whole web view, so it has to let mouse events through to what lies
    // below.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* centre = new QVBoxLayout(spinner_);
    centre->addWidget(new Loading, 0, Qt::AlignCenter);
    spinnerOpacity_ = new QGraphicsOpacityEffect(spinner_);
    spinnerOpacity_->setOpacity(1);
    spinner_->setGraphicsEffect(spinnerOpacity_);

    stack->addWidget(webView_);
    stack->addWidget(spinner_);
    // In this stacking mode the first widget added stays current and later ones go beneath it, so
    // the spinner has to be raised explicitly.
    spinner_->raise();
    return content;
}

// The first handler works on its own copy of openUrl and never touches the page; the second
// reaches it through a guarded pointer and does nothing but answer once the page is gone.
chromium::Handlers TutorialView::handlers() {
    QPointer<TutorialView> self(this);
    return {
        {"launch_url_external",
         [openUrl = context_.openUrl](
             const engine::EncodableMap& arguments) -> std::optional<engine::EncodableMap> {
             const engine::EncodableValue* url = arguments.find("url");
             if (url == nullptr || !url->holds<std::string>()) {
                 throw std::invalid_argument("launch_url_external needs a text url");
             }
             // Only web pages go to the system's browser; other schemes could start programs.
             const QUrl target(QString::fromStdString(*url->getIf<std::string>()), QUrl::StrictMode);
             // An address without a host, such as "https:page", is dropped, as is any address when
             // no openUrl was given, since calling an empty function would throw. The caller gets
             // the same empty answer either way; only a missing or non-text url raises an error.
             if (target.isValid() && (target.scheme() == "http" || target.scheme() == "https") &&
                 !target.host().isEmpty() && openUrl) {
                 openUrl(target);
             }
             return engine::EncodableMap{};
         }},
        {"document_ready",
         [self](const engine::EncodableMap&) -> std::optional<engine::EncodableMap> {
             if (self) {
                 GAEvent().custom("tutorial_loaded", {{"tab", self->tab_}}).send();
                 self->setLoaded(true);
             }
             return engine::EncodableMap{};
         }},
    };
}

// Cross-fades the page and the spinner in opposite directions.
void TutorialView::setLoaded(bool loaded) {
    loaded_ = loaded;
    const auto fade = [](QGraphicsOpacityEffect* effect, QPointer<QPropertyAnimation>& running, qreal to) {
        if (running) {
            running->stop();
        }
        // No start value is set, so the animation begins at the current opacity: a page stopped at
        // 0.6 fades from 0.6 to its new end, without a jump. The animation deletes itself when it
        // stops, which also clears the guarded pointer.
        running = new QPropertyAnimation(effect, "opacity", effect);
        running->setDuration(kFadeMs);
        running->setEasingCurve(easeIn());
        running->setEndValue(to);
        running->start(QAbstractAnimation::DeleteWhenStopped);
        return running.data();
    };
    fade(webOpacity_, webFade_, loaded ? 1 : 0);
    if (!loaded) {
        // An earlier load may have ended by hiding the spinner, and fading in a hidden widget
        // would show nothing.
        spinner_->show();
    }
    QPropertyAnimation* spinnerFade = fade(spinnerOpacity_, spinnerFade_, loaded ? 0 : 1);
    if (loaded) {
        // A faded spinner still turns, and each of its frames repaints the page beneath; hidden,
        // it stops. A fade interrupted by a new load is stopped, not finished, and hides nothing.
        connect(spinnerFade, &QPropertyAnimation::finished, spinner_, &QWidget::hide);
    }
}

void TutorialView::selectTab(const QString& tab) {
    // Without this, a click on the selected tab would fade out a loaded page and send its event
    // again.
    if (tab == tab_) {
        return;
    }
    // Has to come before rebuildTabs, which reads tab_ to decide which tab is drawn as selected.
    tab_ = tab;
    sendPageLoaded(tab);
    setLoaded(false);
    rebuildTabs();
    if (const std::shared_ptr<chromium::ChromiumController> controller = store_.controller.get()) {
        controller->changeUrl(tab == kVideo ? context_.addresses.tutorial : context_.addresses.docs);
    }
}

void TutorialView::createSpace() {
    // Both refusals come before the page's events are disabled, because only the chooser's closing
    // callback enables them again.
    if (store_.studioRunning.get()) {
        Toast::toast(this, QStringLiteral("Studio is running."), NotificationType::warning, 175);
        return;
    }
    if (!context_.showChooseTemplate) {
        return;
    }
    // The chooser covers the page, so the page must not take the mouse meanwhile.
    if (const std::shared_ptr<chromium::ChromiumController> controller = store_.controller.get()) {
        controller->disableEvents();
    }
    MainPageStore* store = &store_;
    // Taken now: the page may be gone before the chooser answers, the window and the store not.
    const QPointer<QWidget> top(context_.windowFrame != nullptr ? context_.windowFrame->window() : window());
    const std::chrono::milliseconds delay = context_.launchDelay;
    context_.showChooseTemplate(
        this,
        [store] {
            // The controller is looked up when the chooser closes, not captured beforehand, so the
            // call goes to the one the store holds by then.
            if (const std::shared_ptr<chromium::ChromiumController> controller = store->controller.get()) {
                controller->enableEvents();
            }
        },
        [store, top, delay](std::shared_ptr<Template> chosen) {
            return createFromTemplate(store, top, delay, std::move(chosen));
        });
}

QCoro::Task<bool> TutorialView::createFromTemplate(MainPageStore* store, QPointer<QWidget> window,
                                                   std::chrono::milliseconds delay,
                                                   std::shared_ptr<Template> chosen) {
    // Everything this needs is in its own frame: the page may be gone after any wait, and the
    // space it made is still opened, unless the user signed out meanwhile.
    const quint64 session = store->session();
    // The template is passed without being moved, as its id is still needed after the waits.
    QCoro::Task<std::optional<QString>> creating = store->createDraftGames(chosen);
    const std::optional<QString> id = co_await std::move(creating);
    // Without an id the chooser is told false. With an id but an ended session it is told true,
    // because the space does exist, and nothing is opened.
    if (!id || store->sessionEnded(session)) {
        co_return id.has_value();
    }
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(delay);
    // The timer fires only from the event loop, so starting it before this wait cannot lose the
    // signal, even with a delay of 0.
    co_await qCoro(&wait, &QTimer::timeout);
    if (store->sessionEnded(session)) {
        co_return true;
    }
    // The start is not awaited, so the chooser hears true for the space that was made, however the
    // start turns out.
    spawn(program_starts::openStudio(*store, window, *id, QString(), QString::fromStdString(chosen->id())),
          QStringLiteral("launchStudio"));
    co_return true;
}

} // namespace tutorial
