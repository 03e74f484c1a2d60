/*
 * Sets the binding library up once for the whole test process, on the first call of
 * initializeBinding or pipeName, and lets tests write raw bytes to a pipe.
 */
#include "tests/app/uvk_zorvan/binding_test_support.h"

#include "app/uvk_zorvan/bindings.h"
#include "tests/support/test_env.h"

#include <mutex>

namespace binding_test {

void initializeBinding() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The settings go in before initialize is called.
        bindings::contextSet("uvk.pipes.id.range.begin", "0");
        bindings::contextSet("uvk.pipes.id.range.end", "1048576");
        bindings::contextSet("uvk.pipes.beta.host", "true");
        bindings::contextSet("uvk.pipes.beta.amount", "3");
        bindings::contextSet("uvk.crash.log_file_path", test_env::freshDir("support") + "/crash.log");
        bindings::contextSet("uvk.crash.recovered", "true");
        bindings::initialize();
    });
}

QString pipeName(int32_t pipe) {
    initializeBinding();
    return bindings::contextGet(QString("uvk.pipes.beta.%1.name").arg(pipe));
}

// Does not set the library up itself, so initializeBinding or pipeName has to come first.
void exhale(int32_t pipe, const QByteArray& bytes) {
    bindings::exhale(pipe, bytes.constData(), static_cast<int32_t>(bytes.size()));
}

} // namespace binding_test
