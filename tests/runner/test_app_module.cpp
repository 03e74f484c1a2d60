// A stand-in application module for the runner's tests.
//  - In a test process it hands the test the context the engine gave it.
//  - Started by a real vesprin with VESPRIN_TEST_APP_RECORD naming a file, it behaves like the
//    application's deep-link listener: it keeps one "listen_next_deeplink" call outstanding
//    and appends each answer to that file ("link <text>", "null", or "ended <kind>"); the link
//    "zorvan://test/close" closes the main window. It writes "shown" once it has shown the
//    window at the engine's first frame. The link "zorvan://test/web-view" makes a web view of
//    a red page ("view <id>", or "view refused <code>"), and "painted" follows once the view's
//    texture shows the page.
//  - With VESPRIN_TEST_APP_FAIL set it refuses to start; with VESPRIN_TEST_APP_RAISE_LIMIT set it
//    raises its descriptor limit as the application's start-up does; with
//    VESPRIN_TEST_APP_WEB_VIEW_AT_START set it makes that web view before it shows the window.
#include "platform/common/descriptor_limit.h"
#include "platform/engine/engine.h"
#include "platform/engine/method_channel.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <stdexcept>

using namespace engine;

namespace {

constexpr char kCloseLink[] = "zorvan://test/close";
constexpr char kWebViewLink[] = "zorvan://test/web-view";
constexpr char kRedPage[] = "data:text/html,<body style=margin:0;background:red></body>";

AppContext*& currentContext() {
    static AppContext* context = nullptr;
    return context;
}

void record(const QByteArray& line) {
    QFile file(qEnvironmentVariable("VESPRIN_TEST_APP_RECORD"));
    if (file.open(QIODevice::Append)) {
        file.write(line + "\n");
    }
}

QByteArray describe(const MethodResponse& response) {
    switch (response.kind()) {
    case MethodResponse::Kind::success:
        if (const auto text = response.value().stringValue()) {
            return "link " + text->toUtf8();
        }
        return response.value().isNull() ? "null" : "ended unexpected value";
    case MethodResponse::Kind::error: return "ended error";
    case MethodResponse::Kind::notImplemented: return "ended not implemented";
    case MethodResponse::Kind::abandoned: return "ended abandoned";
    }
    return "ended unknown";
}

void showRedPage(AppContext* context) {
    const EncodableMap arguments{{"url", kRedPage}, {"width", 200}, {"height", 100},
                                 {"left", 0},       {"top", 0},     {"dpr", 1.0}};
    MethodChannel(context->messenger(), "zorvan/chromium")
        .invokeMethod("chromium_view", EncodableValue(arguments), [context](const MethodResponse& response) {
            const auto* id = response.value().getIf<std::int64_t>();
            if (!response.isSuccess() || id == nullptr) {
                record("view refused " + QByteArray::fromStdString(response.error().code));
                return;
            }
            record("view " + QByteArray::number(*id));
            TextureRegistrar& textures = context->engine().textureRegistrar();
            auto* painted = new QObject(&textures);
            QObject::connect(&textures, &TextureRegistrar::frameReady, painted,
                             [&textures, painted, view = *id](qint64 ready) {
                                 const QImage frame = textures.frame(view);
                                 if (ready == view && !frame.isNull() &&
                                     frame.pixelColor(frame.width() / 2, frame.height() / 2) ==
                                         QColor(Qt::red)) {
                                     record("painted");
                                     painted->deleteLater();
                                 }
                             });
        });
}

void listenForDeepLinks(AppContext* context) {
    MethodChannel(context->messenger(), "vesprin/concomitance")
        .invokeMethod("listen_next_deeplink", EncodableValue(), [context](const MethodResponse& response) {
            const QByteArray line = describe(response);
            record(line);
            if (line == QByteArray("link ") + kCloseLink) {
                context->windowFrame().close();
            } else if (line == QByteArray("link ") + kWebViewLink) {
                showRedPage(context);
                listenForDeepLinks(context);
            } else if (!line.startsWith("ended")) {
                listenForDeepLinks(context);
            }
        });
}

} // namespace

extern "C" Q_DECL_EXPORT AppContext* runner_test_app_context() { return currentContext(); }

extern "C" void zorvan_app_main(AppContext* context) {
    if (qEnvironmentVariableIsSet("VESPRIN_TEST_APP_FAIL")) {
        throw std::runtime_error("asked not to start");
    }
    currentContext() = context;
    if (qEnvironmentVariableIsSet("VESPRIN_TEST_APP_RAISE_LIMIT")) {
        descriptor_limit::raiseForLauncher(descriptor_limit::kLauncherNeed);
    }
    auto* root = new QLabel(QStringLiteral("runner test app"));
    root->setObjectName(QStringLiteral("RunnerTestAppRoot"));
    context->view().setRootWidget(root);

    if (!qEnvironmentVariableIsSet("VESPRIN_TEST_APP_RECORD")) {
        return;
    }
    listenForDeepLinks(context);
    if (qEnvironmentVariableIsSet("VESPRIN_TEST_APP_WEB_VIEW_AT_START")) {
        showRedPage(context);
    }
    WindowFrame* frame = &context->windowFrame();
    frame->doWhenWindowReady([frame] {
        frame->setSize(QSize(600, 500));
        frame->show();
        record("shown");
    });
}
