#pragma once

// webengine_helper, beside the web engine module: starts the engine's own helper program under
// the descriptor limit the launcher was started with.
namespace panelweb {

inline constexpr char kWebEngineHelperName[] = "webengine_helper";

// The engine's own helper program, for webengine_helper to start.
inline constexpr char kWebEngineProcessVariable[] = "ZORVAN_WEBENGINE_PROCESS";

} // namespace panelweb
