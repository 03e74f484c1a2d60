// A tiny application module for the engine tests: it installs a root widget, answers calls on
// "test/app" with what the engine gave it, and shows the window once the first frame is drawn.
#include "platform/engine/engine.h"
#include "platform/engine/method_channel.h"

#include <QLabel>

using namespace engine;

namespace {

EncodableValue argumentsOf(const AppContext& context) {
    EncodableList list;
    for (const QString& argument : context.arguments()) {
        list.emplace_back(argument);
    }
    return EncodableValue(std::move(list));
}

// Calls the platform end and answers the original call with what came back.
QCoro::Task<void> relayToPlatform(BinaryMessenger* messenger, std::unique_ptr<MethodResult> result) {
    const MethodResponse response = co_await MethodChannel(*messenger, "test/platform").invoke("ping", 41);
    if (response.isSuccess()) {
        result->success(response.value());
    } else {
        result->error("relay_failed");
    }
}

void handleCall(AppContext& context, const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "arguments") {
        result->success(argumentsOf(context));
    } else if (call.method == "asset") {
        const auto bytes = context.assets().read(*call.arguments.stringValue());
        result->success(bytes ? EncodableValue(bytes->toStdString()) : EncodableValue());
    } else if (call.method == "relay") {
        relayToPlatform(&context.messenger(), std::move(result));
    } else {
        result->notImplemented();
    }
}

} // namespace

extern "C" void zorvan_app_main(AppContext* context) {
    auto* root = new QLabel(QStringLiteral("test app"));
    root->setObjectName(QStringLiteral("TestAppRoot"));
    context->view().setRootWidget(root);

    MethodChannel(context->messenger(), "test/app")
        .setMethodCallHandler([context](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            handleCall(*context, call, std::move(result));
        });

    WindowFrame* frame = &context->windowFrame();
    frame->doWhenWindowReady([frame] {
        frame->setMinimumSize(QSize(600, 500));
        frame->setSize(QSize(600, 500));
        frame->centre();
        frame->show();
    });
}
