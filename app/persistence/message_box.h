#pragma once

#include "app/persistence/box/record.h"

#include <QCoroTask>

#include <optional>
#include <vector>

// A chat message, in the per-user box "message-" followed by its channel id (one box per
// channel, opened on first use), keyed by the message id.
class MessageBox final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 6;
    static constexpr int kDefaultLimit = 50;

    QString id;
    std::int64_t type = 0; // number of the message type
    QString channelId;
    QString memberId;
    QString content;
    QString nonce;
    std::int64_t createdMs = 0;
    QString meta;      // the message's metadata as field-number JSON
    QString richSpans; // its rich spans, wrapped in one message, as field-number JSON
    QString notice;    // its notice as field-number JSON

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override;
    static MessageBox read(const box::FieldReader& fields);

    // Each fails with box::BoxNotFoundError while the per-user database is not open.
    // Stores the message unless one is stored under its id already; yields whether it stored.
    static QCoro::Task<bool> insert(MessageBox message);
    // The channel's messages created strictly before `before` (when given), newest first, at
    // most limit of them.
    static QCoro::Task<std::vector<MessageBox>> get(QString ofChannel, std::optional<std::int64_t> before = {},
                                                    int limit = kDefaultLimit);
};
