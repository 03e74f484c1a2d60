#pragma once

#include <QString>
#include <functional>

class DeeplinkListener;

namespace engine {
class WindowFrame;
}

// Links of the form "zorvan://vesprin/game/<space id>" and "zorvan://vesprin/draft/<space id>"
// that the runner hands over; they open the shared-space page while somebody is signed in.
namespace deep_link {

// Opens the shared-space page for the space with "PUBLISHED" or "DRAFT".
using SharePageOpener = std::function<void(const QString& spaceId, const QString& status)>;

// Registers parseUrl with the listener and logs "Deep link been initialized.". `startLink` is the
// argument the process was started with (empty: none), which the runner hands over as the first
// link: it comes before the remembered session is restored, so it is held until the start-up has
// signed the user in (then it is acted on) or shown the sign-in screen (then it is dropped).
void initDeepLink(DeeplinkListener& listener, SharePageOpener openSharePage, QString startLink = {});

// Logs the link; acts on it only while an access token is held, and only when its space id
// has the gateway's form. Links are never kept for a later sign-in.
void parseUrl(const QString& link, const SharePageOpener& openSharePage);

// Opens the main page's shared-space page, which moves on to the space's detail.
void openSharedSpace(const QString& spaceId, const QString& status);

// openSharedSpace, then the launcher's window in front: a link may reach it minimised.
SharePageOpener sharedSpaceOpener(engine::WindowFrame& frame);

// The gateway's ids: 1 to 128 ASCII letters, digits, '-' and '_'.
bool isSpaceId(const QString& id);

} // namespace deep_link
