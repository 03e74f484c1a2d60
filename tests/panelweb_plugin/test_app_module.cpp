// The application module of the plug-in tests: an empty root widget; the test reaches the
// application's end of the messenger through the exported context.
#include "platform/engine/engine.h"

#include <QWidget>

namespace {
engine::AppContext* theContext = nullptr;
} // namespace

extern "C" Q_DECL_EXPORT engine::AppContext* panelweb_test_context() { return theContext; }

extern "C" void zorvan_app_main(engine::AppContext* context) {
    theContext = context;
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("TestRoot"));
    context->view().setRootWidget(root);
}
