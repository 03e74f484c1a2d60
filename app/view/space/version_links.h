#pragma once

#include <QCoroTask>
#include <QString>

// The links a version card copies to the clipboard.
namespace space_state_card {

// The creation-tool link that opens the space from outside the launcher, with a fresh
// creation-tool token; empty when the token request failed. Every value is percent-encoded.
// The link carries a token: it must never reach a log.
QCoro::Task<QString> generateUrl(QString gameId, QString userId, QString region, QString environment,
                                 QString sceneId);

// The public page of a published space on the web site of the current environment.
QString publishedLink(const QString& webSite, const QString& gameId);

} // namespace space_state_card
