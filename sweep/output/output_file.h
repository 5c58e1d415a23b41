// Output files written whole or not at all, and checked as writable before a long sweep.
#pragma once

#include <string>

namespace filterbench {
namespace sweep {

// Why `path` could not be written later, or "" when it can: its folder must exist and take
// a new file, and the path must not be a folder.
std::string whyNotWritable(const std::string& path);

// Writes `content` into a temporary file beside `path` and renames it over `path`, so that
// the file is either the old one or the whole new one. Returns "" or what went wrong.
std::string writeWhole(const std::string& path, const std::string& content);

}  // namespace sweep
}  // namespace filterbench
