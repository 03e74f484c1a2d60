#pragma once

namespace uvk {

// A function exported by a module that ships beside this library (named by its file name), loaded
// on first use and kept for the life of the process; null when the module or the function cannot
// be loaded (the reason goes to standard error).
void* moduleFunction(const char* moduleFile, const char* function);

} // namespace uvk
