#pragma once

#include "app/chromium/chromium.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class MainPageStore;
class Template;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
struct DeploymentSettings;

namespace engine {
class WindowFrame;
}

namespace tutorial {

// "-stg" for "staging", "-int" for "integration", nothing for any other environment.
QString getPrefix(const QString& environment);

// The two pages of the section.
struct TutorialAddresses {
    QString tutorial;
    QString docs;

    // "https://" and the host with the environment's prefix on its first label, then
    // "/desktop/tutorial" or "/?from=desktop"; a development origin serves both instead.
    static TutorialAddresses from(const DeploymentSettings& settings, const QString& environment);
};

// The template chooser: shown over context; onClose runs when it closes, onCreate is awaited
// with the chosen template and answers whether the space was made.
using ShowChooseTemplate =
    std::function<void(QWidget* context, std::function<void()> onClose,
                       std::function<QCoro::Task<bool>(std::shared_ptr<Template>)> onCreate)>;

// What the page needs beyond the main page store.
struct TutorialContext {
    chromium::ChromiumServices web;
    TutorialAddresses addresses;
    engine::WindowFrame* windowFrame = nullptr;
    ShowChooseTemplate showChooseTemplate;
    // The pause between making a space and starting the creation tool on it.
    std::chrono::milliseconds launchDelay{1000};
    // Opens a web page in the user's browser.
    std::function<void(const QUrl&)> openUrl = {};
};

// The TUTORIAL section: the tabs "Video Tutorial" and "Docs" over one web view, and "Create
// Space". The page in the view reports "document_ready" and may ask for "launch_url_external".
class TutorialView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBandHeight = 67;
    static constexpr int kFadeMs = 240;

    TutorialView(MainPageStore& store, TutorialContext context, QWidget* parent = nullptr);

    QString tab() const { return tab_; }
    bool loaded() const { return loaded_; }
    chromium::ChromiumView* webView() const { return webView_; }

    void selectTab(const QString& tab);
    void createSpace();
    // The chooser's onCreate: makes the space, then after `delay` starts the creation tool on it
    // and, once it runs, minimises `window`.
    static QCoro::Task<bool> createFromTemplate(MainPageStore* store, QPointer<QWidget> window,
                                                std::chrono::milliseconds delay,
                                                std::shared_ptr<Template> chosen);

private:
    QWidget* buildBand();
    QWidget* buildContent();
    chromium::Handlers handlers();
    void setLoaded(bool loaded);
    void rebuildTabs();

    MainPageStore& store_;
    TutorialContext context_;
    QString tab_ = QStringLiteral("video");
    bool loaded_ = false;
    QWidget* tabs_ = nullptr;
    chromium::ChromiumView* webView_ = nullptr;
    QWidget* spinner_ = nullptr;
    QGraphicsOpacityEffect* webOpacity_ = nullptr;
    QGraphicsOpacityEffect* spinnerOpacity_ = nullptr;
    QPointer<QPropertyAnimation> webFade_;
    QPointer<QPropertyAnimation> spinnerFade_;
};

} // namespace tutorial
