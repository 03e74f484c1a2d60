#include "bench/support/chat_bench.h"

#include "app/global/wemble/wemble_session.h"
#include "devserver/chat/chat_server.h"

#include <QCoreApplication>
#include <chrono>

namespace chat_bench {

TemporaryHome::TemporaryHome() {
    qputenv("HOME", folder_.path().toUtf8());
    qputenv("XDG_DATA_HOME", (folder_.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder_.path() + "/config").toUtf8());
}

void connectTo(const devserver::chat::ChatServer& server) {
    wemble_session::setEndpoint(wemble_client::Endpoint{QStringLiteral("127.0.0.1"), server.port(),
                                                        QByteArray::fromStdString(devserver::tls::caPem())});
    wemble_session::setFirstPushWaitLimit(std::chrono::minutes(1));
}

void runUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

} // namespace chat_bench
