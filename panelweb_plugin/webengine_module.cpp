/*
 * Builds the host without a policy, so its first browser loads one.
 */
#include "panelweb_plugin/webengine_browser_host.h"
#include "panelweb_plugin/webengine_module_entry.h"

panelweb::BrowserHost* panelweb_webengine_host() { return new panelweb::WebEngineBrowserHost(); }
