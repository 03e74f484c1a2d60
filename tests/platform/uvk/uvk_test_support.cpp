/*
 * Sets the library up for the test process and turns its C strings into owned ones. The settings
 * go in before uvk_initialize, and call_once keeps the setup to a single run.
 */
#include "tests/platform/uvk/uvk_test_support.h"

#include <mutex>

namespace uvk_test {

void initializeLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        uvk_context_set("uvk.pipes.beta.host", "true");
        uvk_context_set("uvk.pipes.beta.amount", std::to_string(pipeCount).c_str());
        uvk_context_set("uvk.pipes.beta.send_timeout_ms", std::to_string(kSendTimeoutMs).c_str());
        uvk_context_set("uvk.pipes.id.range.begin", std::to_string(kFirstId).c_str());
        // The end is exclusive: 1000 + 3 leaves the ids 1000 to 1002.
        uvk_context_set("uvk.pipes.id.range.end", std::to_string(kFirstId + kIdCount).c_str());
        uvk_initialize();
    });
}

std::string take(char* text) {
    // The marker keeps null distinguishable from an empty text.
    std::string copy = text == nullptr ? std::string("<null>") : std::string(text);
    uvk_release(text);
    return copy;
}

QString pipeName(int32_t pipe) {
    initializeLibrary();
    const std::string key = "uvk.pipes.beta." + std::to_string(pipe) + ".name";
    return QString::fromStdString(take(uvk_context_get(key.c_str())));
}

} // namespace uvk_test
