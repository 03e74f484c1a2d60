#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// The remembered sign-in. The token lives only in the credential store, together with the id
// of the user it belongs to, so a restore never pairs one user's id with another's token.
namespace session {

struct RememberedSession {
    QString userId;
    QString token;
};

// Stores the user id under "USERID", then user id and token in the credential store.
// Returns false (logged, without the token) when the credential store refused the write.
QCoro::Task<bool> persistSession(QString userId, QString token);

// The remembered session, or nothing. A token left at the old preference location by an earlier
// installation is moved into the credential store; its clear-text copy is removed once the
// credential store holds it, and kept (for the next start) when the store refused the write.
QCoro::Task<std::optional<RememberedSession>> recoverSession();

// Starts reading the remembered session from the credential store now, for the next
// recoverSession to use; a persistSession or removeSession in between sets it aside.
void prefetchSession();

// Loads the credential store's client library (and the libraries under it) on a worker, so the
// first lookup on the application's thread finds them loaded, then starts prefetchSession there.
void preloadCredentialStore();

// Removes "USERID", the credential-store entry and any token at the old preference location.
QCoro::Task<> removeSession();

} // namespace session
