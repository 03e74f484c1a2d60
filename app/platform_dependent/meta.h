#pragma once

#include <QString>

// Per-user markers kept in the preferences.
namespace meta {

// True when the user's chat cache was filled from the server at least once on this machine.
bool hasUserWembleInitialized(const QString& userId);

void markUserWembleInitialized(const QString& userId);

} // namespace meta
