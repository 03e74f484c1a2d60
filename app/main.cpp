// Entry point of the application module data/app.so, called once by the engine.
#include "app/startup/startup.h"
#include "app/transport/transport.h"
#include "platform/engine/app_context.h"

#include <QFileInfo>
#include <dlfcn.h>

namespace {

// Any object of this module tells dladdr which file the module was loaded from.
const char anchor = 0;

// data/transport.so beside this module.
QString transportModulePath() {
    Dl_info self{};
    if (dladdr(&anchor, &self) == 0 || self.dli_fname == nullptr) {
        return QStringLiteral("transport.so");
    }
    return QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath() + QStringLiteral("/transport.so");
}

} // namespace

extern "C" void zorvan_app_main(engine::AppContext* context) {
    transport::setSource(transport::moduleSource(transportModulePath()));
    startup::main(*context, startup::StartupFiles::besideExecutable());
}
