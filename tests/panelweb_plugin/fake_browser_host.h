/*
 * Replaces the browser library in tests, so that a test can watch what the plug-in asks for and
 * can itself play the page. The host logs library calls, and its browsers add their page loads and
 * their destruction to the same log, so one comparison covers the order across both. Input events,
 * frame requests and geometry stay on the browser object. A browser sits in a shared list while it
 * lives, which is how a test reaches objects that it does not own.
 */
#pragma once

#include "panelweb_plugin/browser_host.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <string>
#include <vector>

// One input event as a fake browser received it.
struct ReceivedInput {
    QEvent::Type type;
    QPointF position; // for pointer events
    QString text;     // key text or committed input-method text
};

// A browser that records what it is asked to do and lets the test play the page.
class FakeBrowser : public panelweb::Browser {
public:
    // The log, the client and the list are held by reference. The log and the list must outlive
    // the browser, because its destructor still uses both.
    FakeBrowser(std::vector<std::string>& log, QString url, panelweb::BrowserGeometry geometry,
                panelweb::BrowserClient& client, std::vector<FakeBrowser*>& live)
        : log_(log), url_(std::move(url)), geometry_(geometry), client_(client), live_(live) {
        live_.push_back(this);
    }
    ~FakeBrowser() override {
        // The entry names the url held at destruction, so after a later load it shows the later
        // page.
        log_.push_back("browser closed " + url_.toStdString());
        std::erase(live_, this);
    }

    void resize(QSize size) override { geometry_.size = size; }
    void setDevicePixelRatio(double dpr) override { geometry_.dpr = dpr; }
    void loadUrl(const QString& url) override {
        url_ = url;
        log_.push_back("load " + url.toStdString());
    }
    void sendInput(QEvent& event) override {
        // The parts that tests compare are copied out, because the event belongs to the caller.
        // Events that match no branch, such as a Leave, keep a position of (0, 0) and an empty
        // text.
        ReceivedInput input{event.type(), {}, {}};
        if (event.isPointerEvent()) {
            input.position = static_cast<QSinglePointEvent&>(event).position();
        } else if (event.type() == QEvent::KeyPress || event.type() == QEvent::KeyRelease) {
            input.text = static_cast<QKeyEvent&>(event).text();
        } else if (event.type() == QEvent::InputMethod) {
            input.text = static_cast<QInputMethodEvent&>(event).commitString();
        }
        inputs.push_back(input);
    }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
        // A fixed caret in page coordinates. For a view at (200, 100) the window should see it at
        // (210, 104), with the size unchanged. Other queries give an invalid value.
        return query == Qt::ImCursorRectangle ? QVariant(QRectF(10, 4, 8, 16)) : QVariant();
    }
    void requestFrame() override { ++framesRequested; }
    bool hasPopup() const override { return popup; }
    void closePopup() override { popup = false; }

    const QString& url() const { return url_; }
    QSize size() const { return geometry_.size; }
    double dpr() const { return geometry_.dpr; }
    panelweb::BrowserClient& client() { return client_; }

    std::vector<ReceivedInput> inputs;
    int framesRequested = 0;
    // The page's drop-down list is open.
    bool popup = false;

private:
    std::vector<std::string>& log_;
    QString url_;
    panelweb::BrowserGeometry geometry_;
    panelweb::BrowserClient& client_;
    std::vector<FakeBrowser*>& live_;
};

// A browser library that records what the plug-in asks of it, in order, into a log the test
// keeps (the plug-in owns the host), and makes fake browsers.
class FakeBrowserHost : public panelweb::BrowserHost {
public:
    // Without a list from the test, the host uses its own. Browsers made that way must be
    // destroyed before the host, because they erase themselves from that list.
    FakeBrowserHost(std::vector<std::string>& log, int executeResult,
                    std::vector<FakeBrowser*>* browsers = nullptr)
        : log_(log), executeResult_(executeResult),
          browsers_(browsers != nullptr ? *browsers : ownBrowsers_) {}

    int executeProcess() override {
        log_.push_back("execute");
        return executeResult_;
    }
    void initialize(const panelweb::BrowserSettings& settings) override {
        log_.push_back("initialize " + settings.localesDirPath.toStdString());
    }
    std::unique_ptr<panelweb::Browser> createBrowser(const QString& url,
                                                     const panelweb::BrowserGeometry& geometry,
                                                     panelweb::BrowserClient& client) override {
        log_.push_back("create " + url.toStdString());
        // The caller owns the browser; the list entry is a plain pointer that the browser's
        // destructor takes out.
        return std::make_unique<FakeBrowser>(log_, url, geometry, client, browsers_);
    }
    void closeAllBrowsers() override { log_.push_back("close"); }
    void doMessageLoopWork() override { log_.push_back("work"); }
    void shutDown() override { log_.push_back("shut down"); }

private:
    std::vector<std::string>& log_;
    int executeResult_;
    std::vector<FakeBrowser*> ownBrowsers_;
    std::vector<FakeBrowser*>& browsers_;
};
