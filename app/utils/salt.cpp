/*
 * Looks each switch up in the process environment on every call and keeps nothing, so a changed
 * variable counts from the next call.
 */
#include "app/utils/salt.h"

#include <QByteArray>
#include <QtGlobal>

namespace salt {
namespace {

bool switchOn(const char* name) { return qgetenv(name) == QByteArrayLiteral("TRUE"); }

} // namespace

bool skipStudioUpdate() { return switchOn("ZORVAN_DESKTOP_FORCE_SKIP_STUDIO_UPDATE"); }

bool skipLauncherUpdate() { return switchOn("ZORVAN_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE"); }

bool showGameCopyLinkButton() { return switchOn("ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON"); }

} // namespace salt
