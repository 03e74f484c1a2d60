#pragma once

#include "app/persistence/box/record.h"
#include "app/wemble/proto/message.pb.h"

#include <QCoroTask>
#include <optional>
#include <vector>

// A chat message, in the per-user box of its channel (box_database::messageBoxName: one box per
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

    // An absent metadata or notice is stored as "{}".
    static MessageBox fromMessage(const Wemble::Message& message);
    // Throws box::BoxError for a type number the enumeration does not have, and
    // wemble::JsonFormError for a stored text that is not field-number JSON.
    Wemble::Message toMessage() const;

    // What a read means for the box it opens: a channel in use keeps its box open (its messages
    // come and go), the box of any other channel is closed again after the read.
    enum class ChannelUse { inUse, notInUse };

    // Each fails with box::BoxNotFoundError while the per-user database is not open.
    // Stores the message unless one is stored under its id already; yields whether it stored.
    // Given an owner, fails with box::BoxNotFoundError when another user's database is open.
    static QCoro::Task<bool> insert(Wemble::Message message, QString owner = {});
    // The channel's messages created strictly before `before` (milliseconds, when given),
    // newest first, at most limit of them; none, and no file made, for a channel without a box.
    static QCoro::Task<std::vector<Wemble::Message>> get(QString ofChannel,
                                                         std::optional<std::int64_t> before = {},
                                                         int limit = kDefaultLimit,
                                                         ChannelUse use = ChannelUse::notInUse);
};
