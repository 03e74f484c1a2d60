#pragma once

#include <cstddef>
#include <string>

// Where a download keeps a file's bytes until they are all in: beside the file, under its name
// followed by ".uvkpart". A name too long for that (the system takes names of kMaxNameBytes
// bytes) keeps its start and gets a digest of the whole name instead, so that every file that
// can be written has a partial file that can be written too, and the same one at every start.
namespace partial_file {

inline constexpr const char* kSuffix = ".uvkpart";
inline constexpr size_t kMaxNameBytes = 255;
// The longest path the system takes, without its NUL.
inline constexpr size_t kMaxPathBytes = 4095;

// The partial file of the file at `path` (absolute or relative).
std::string pathOf(const std::string& path);

// Whether the system can hold the file at `path` and its partial file.
bool fits(const std::string& path);

} // namespace partial_file
