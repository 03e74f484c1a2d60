#pragma once

#include <QString>

namespace panelweb {

// Installed in the page's own world of the main frame: defines window._invoke_(method, args,
// callback), which hands the call to the bridge world as a DOM event and calls back when the
// answer comes the same way.
QString pageWorldScript();

// Installed in a world the page cannot reach, in the main frame only: carries calls and answers
// between those events and the plug-in's web channel. Each document gets its own token, so an
// answer meant for an earlier page never reaches a later one.
QString bridgeWorldScript();

} // namespace panelweb
