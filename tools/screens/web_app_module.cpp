// The application module of the gallery's web-view engine: an empty root; the gallery reaches
// the application's end of the messenger through the exported context.
#include "platform/engine/engine.h"

#include <QWidget>

namespace {
engine::AppContext* theContext = nullptr;
} // namespace

extern "C" Q_DECL_EXPORT engine::AppContext* screens_web_context() { return theContext; }

extern "C" void zorvan_app_main(engine::AppContext* context) {
    theContext = context;
    context->view().setRootWidget(new QWidget);
}
