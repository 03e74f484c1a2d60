// The application module of the benchmark: an empty root; the benchmark reaches the
// application's end of the messenger through the exported context.
#include "platform/engine/engine.h"

#include <QWidget>

namespace {
engine::AppContext* theContext = nullptr;
} // namespace

extern "C" Q_DECL_EXPORT engine::AppContext* webview_bench_context() { return theContext; }

extern "C" void zorvan_app_main(engine::AppContext* context) {
    theContext = context;
    context->view().setRootWidget(new QWidget);
}
