// Starts the web engine's own helper program (its zygote, renderers, GPU and utility processes)
// under the descriptor limit the launcher was started with: the launcher names this program as
// the engine's helper while the engine starts, and the helper's path in ZORVAN_WEBENGINE_PROCESS
// (without it, Qt's own helper).
#include "panelweb_plugin/webengine_helper.h"
#include "platform/common/descriptor_limit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int, char** argv) {
    const char* chosen = std::getenv(panelweb::kWebEngineProcessVariable);
    const std::string helper(chosen != nullptr && *chosen != '\0' ? chosen : PANELWEB_QT_WEBENGINE_PROCESS);
    descriptor_limit::takeBackStartLimit();
    ::unsetenv(panelweb::kWebEngineProcessVariable);
    argv[0] = const_cast<char*>(helper.c_str());
    ::execv(helper.c_str(), argv);
    std::fprintf(stderr, "webengine_helper: cannot start %s: %s\n", helper.c_str(), std::strerror(errno));
    return 127;
}
