#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

class DeeplinkListener;

namespace engine {
class WindowFrame;
}

// Links of the form "zorvan://vesprin/game/<space id>" and "zorvan://vesprin/draft/<space id>"
// that the runner hands over; they open the shared-space page while somebody is signed in.
namespace deep_link {

// Opens the shared-space page for the space with "PUBLISHED" or "DRAFT".
using SharePageOpener = std::function<void(const QString& spaceId, const QString& status)>;

// Registers the link handler with the listener and logs "Deep link been initialized.". Links that
// arrive before the start-up has decided whether somebody is signed in (the loading and update
// screens: the link the launcher was started with, and those handed over meanwhile) are logged
// and held, in order, in heldLinks(); once the start-up has signed the user in they are acted on
// one after the other, as if they had come then, and when it shows the sign-in screen they are
// dropped. Links that come after the decision, before the held ones were acted on, queue behind
// them. Later links go to parseUrl.
void initDeepLink(DeeplinkListener& listener, SharePageOpener openSharePage);

// The links held while the start-up decides, up to kMaxHeld: past that the oldest goes, with a
// warning in the log, so that a flood during a long update cannot grow the list without end.
class HeldLinks {
public:
    static constexpr qsizetype kMaxHeld = 64;

    void hold(const QString& link);
    // The held links, in the order they came; none are held afterwards.
    QStringList take();
    bool isEmpty() const;
    // The last held link that opens a page: the one whose page the start would show. The update's
    // hand-over passes it through the updater to the launcher it starts again. Its text is the
    // prefix and a space id only (never a character that needs escaping); empty when there is none.
    QString lastOpening() const;

private:
    QStringList links_;
};

// The process's held links.
HeldLinks& heldLinks();

// The launcher hands over to the updater: the runner takes no more links (their starts wait for
// the launcher the updater starts again), and every link held or still on its way from the runner
// is taken, in the order they came, to go through the hand-over. None are held afterwards.
QCoro::Task<QStringList> handOverLinks();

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
