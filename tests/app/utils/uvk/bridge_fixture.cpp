/*
 * Gives the bridge tests one running bridge per process and a view of the log file by byte offset.
 * A test notes the log's end first and later reads from there, which leaves out what came before.
 */
#include "tests/app/utils/uvk/bridge_fixture.h"

#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/uvk/uvk.h"
#include "app/uvk_zorvan/bindings.h"

#include <QFile>
#include <QFileInfo>

namespace bridge_test {

engine::MessageBus& startBridge(uvk::BridgeMethods methods) {
    // Set up on the first call; methods passed to later calls are ignored. The bus is never
    // deleted.
    static engine::MessageBus* bus = [&methods] {
        path::initialize();
        auto* made = new engine::MessageBus();
        uvk::initialize(made->application(), std::move(methods));
        return made;
    }();
    return *bus;
}

QString pipePath(int32_t pipe) { return bindings::contextGet(QString("uvk.pipes.beta.%1.name").arg(pipe)); }

namespace {

QString logPath() { return path::applicationSupportDirectory() + "/log.txt"; }

} // namespace

qint64 logEnd() {
    // Lines still buffered would otherwise land after the offset returned here.
    logger::flush();
    return QFileInfo(logPath()).size();
}

QString logFrom(qint64 offset) {
    logger::flush();
    QFile file(logPath());
    // A log that cannot be opened or positioned reads as an empty text.
    return file.open(QIODevice::ReadOnly) && file.seek(offset) ? QString::fromUtf8(file.readAll())
                                                               : QString();
}

} // namespace bridge_test
