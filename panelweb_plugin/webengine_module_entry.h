#pragma once

// The entry of libpanelweb_webengine.so, the part of the web-view plug-in that links the web
// engine. The plug-in loads it when the first web view needs a browser.

#define PANELWEB_WEBENGINE_MODULE "libpanelweb_webengine.so"

namespace panelweb {
class BrowserHost;
}

extern "C" {
// A new browser library over the web engine, owned by the caller.
__attribute__((visibility("default"))) panelweb::BrowserHost* panelweb_webengine_host();
}
