/*
 * Builds a MessageUnion whose two halves describe the same chat message: postMessage is filled
 * first, then message takes its channel, nonce and content from it. The shared nonce lets the two
 * be matched.
 */
#include "app/wemble/message_util.h"

#include <QUuid>

MessageUnion MessageUtil::createPlainMessage(const QString& channelId, const QString& memberId,
                                             const QString& nonce, const QString& text) {
    MessageUnion result;
    Wemble::PostMessage& post = result.postMessage;
    post.set_type(Wemble::PLAIN);
    post.set_channelid(channelId.toStdString());
    post.set_nonce(nonce.toStdString());
    post.set_text(text.toStdString());

    Wemble::Message& local = result.message;
    // The member id is set on this half alone.
    local.set_memberid(memberId.toStdString());
    local.set_type(Wemble::PLAIN);
    local.set_channelid(post.channelid());
    local.set_nonce(post.nonce());
    local.set_content(post.text());
    return result;
}

MessageUnion MessageUtil::createMediaMessage(const QString& channelId, const QString& memberId,
                                             const Wemble::MessageMeta& meta) {
    MessageUnion result;
    Wemble::PostMessage& post = result.postMessage;
    post.set_type(Wemble::MEDIA);
    post.set_channelid(channelId.toStdString());
    // Unlike createPlainMessage, which takes the caller's nonce, this makes a new one per call, so
    // two calls with equal arguments give different messages.
    post.set_nonce(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    *post.mutable_meta() = meta;

    Wemble::Message& local = result.message;
    local.set_memberid(memberId.toStdString());
    local.set_type(Wemble::MEDIA);
    local.set_channelid(post.channelid());
    local.set_nonce(post.nonce());
    *local.mutable_meta() = post.meta();
    return result;
}
