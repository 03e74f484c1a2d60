/*
 * Reports which messages a damaged message box has lost and then trims the file. settleDamagedEnd
 * works out a start time from the last whole record, awaits tell so that the handler can note the
 * loss, and only then cuts the end.
 */
#include "app/persistence/lost_messages.h"

#include "app/persistence/box/box_error.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_access.h"
#include "app/utils/logger.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

namespace lost_messages {

QCoro::Task<> tell(Handler handler, QString channelId, std::int64_t sinceMs) {
    if (!handler) {
        co_return;
    }
    QCoro::Task<> noting = handler(channelId, sinceMs);
    co_await noting;
    logger::log(QStringLiteral("The messages of the channel %1 %2 are fetched again from the chat service")
                    .arg(logger::outside(channelId),
                         sinceMs == 0 ? QStringLiteral("from its start")
                                      : "after " + QDateTime::fromMSecsSinceEpoch(sinceMs, Qt::UTC)
                                                       .toString(Qt::ISODateWithMs)));
}

QCoro::Task<> settleDamagedEnd(std::shared_ptr<box::Box> box, QString channelId, Handler handler) {
    // The size has to be read before the cut: a file of 1000 bytes whose damage starts at 900 lost
    // 100. damagedEnd must hold a value, so this is only for a box opened with a damaged end.
    const qint64 lost = QFileInfo(box->folder() + "/" + box->name() + ".box").size() - *box->damagedEnd();
    // Records are appended as messages come, so those lost came after the last whole one;
    // messages of its own millisecond may be among them.
    std::int64_t sinceMs = 0;
    try {
        if (const std::optional<std::size_t> last = box->lastWrittenPlace()) {
            // The handler's bound is exclusive, hence the minus 1: a last record created at 5000
            // gives 4999, which includes messages of 5000 itself. The result is kept from going
            // below 0, which stands for the whole channel.
            sinceMs = std::max<std::int64_t>(
                record_access::as<MessageBox>(box->valueCopiesAt({*last}).front(), *box)->createdMs - 1, 0);
        }
    } catch (const box::BoxError&) {
        // Without a readable last record there is no time to start from, so the whole channel is
        // told as lost.
        sinceMs = 0;
    }
    logger::log(
        QStringLiteral("The box \"%1\" lost its end: %2 bytes after its last whole record are cut off")
            .arg(box->name())
            .arg(lost),
        LogLevel::error);
    QCoro::Task<> telling = tell(std::move(handler), channelId, sinceMs);
    co_await telling;
    if (!box->isOpen()) {
        co_return;
    }
    try {
        box->cutDamagedEnd();
    } catch (const box::BoxError& error) {
        // The next append cuts it before writing.
        logger::log(QString::fromUtf8(error.what()), LogLevel::warning);
    }
}

} // namespace lost_messages
