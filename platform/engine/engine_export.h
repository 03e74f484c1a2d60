#pragma once

// The engine library is built with hidden visibility; what its users (the runner, the
// application module, the plug-ins) call is marked with this.
#define ZORVAN_ENGINE_EXPORT __attribute__((visibility("default")))
