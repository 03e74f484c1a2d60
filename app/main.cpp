// Entry point of the application module data/app.so, called once by the engine.
#include "app/startup/startup.h"
#include "platform/engine/app_context.h"

extern "C" void zorvan_app_main(engine::AppContext* context) {
    startup::main(*context, startup::StartupFiles::besideExecutable());
}
