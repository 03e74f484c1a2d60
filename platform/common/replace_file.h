#pragma once

#include "platform/common/file_descriptor.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

// Replaces a file so that a crash leaves either the old or the new one: the new contents go into
// a temporary file beside it, which is flushed to disk and renamed over the file; then the folder
// is flushed, so that the rename itself survives a crash.
namespace replace_file {

enum class Step { openFolder, create, write, flush, rename, flushFolder };

struct Options {
    // The temporary file's name in the same folder, truncated when it exists. A trailing
    // "XXXXXXXX" is replaced by random hex digits to pick a name that no file has yet.
    std::string temporaryName;
    mode_t mode = 0600; // the new file's permissions, whatever the umask
};

struct Outcome {
    // The step that failed, if any. Up to the rename the old file is untouched and the temporary
    // file is gone; when only flushing the folder failed, the new file is in place.
    std::optional<Step> failedStep;
    int error = 0; // errno of the failed step
    // The new file, open for reading and writing, once it is in place.
    FileDescriptor file;

    bool replaced() const { return file.isValid(); }
    bool succeeded() const { return !failedStep; }
};

// Fills the open temporary file; returns false with errno set when it cannot. An exception
// leaves as from the other failed steps, and is passed on.
using Writer = std::function<bool(int fd)>;

// folder: an open folder (an O_PATH descriptor will do); name: a single name in it.
Outcome replace(int folder, const std::string& name, const Options& options, const Writer& write);
// path: the file's path; its folder is opened for the call.
Outcome replace(const std::string& path, const Options& options, const Writer& write);

// Writes all bytes at the file's position, through short writes and interruptions; false with
// errno set when it cannot (ENOSPC when the file takes no more).
bool writeAll(int fd, const void* bytes, size_t size);

} // namespace replace_file
