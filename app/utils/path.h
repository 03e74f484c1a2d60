#pragma once

#include <QString>

// The folders in which the application keeps its files, fixed once initialised.
namespace path {

// Resolves (and creates, user-only) the temporary and application-support folders, then
// derives "studio" and "launcher" from the latter without creating them. Throws
// std::runtime_error when a folder cannot be made private to this user.
bool initialize();

// Reading a folder before initialize() is a programming error (std::logic_error).
const QString& temporaryDirectory();
const QString& applicationSupportDirectory();
const QString& studioDirectory();
const QString& launcherDirectory();

// Creates the folder (and its parents) and makes it user-only; throws std::runtime_error
// when it cannot be created or belongs to another user.
void ensurePrivateDirectory(const QString& folder);

} // namespace path
