// Text that came from outside (a file, a driver, a command line) as it may be shown on a
// terminal: never as commands to it.
#pragma once

#include <string>

namespace filterbench {
namespace sweep {

// Control characters made visible (\x1b, \u009b), and cut to `longest` characters with "..."
// when longer.
std::string visible(const std::string& text, size_t longest = 80);

// Text as UTF-8 that any JSON reader takes: each byte that is not part of a well-formed
// sequence (a file name in ISO-8859-2, say) written as \xNN, the rest as it is.
std::string validUtf8(const std::string& text);
bool isValidUtf8(const std::string& text);

// Text as Markdown shows it, not as Markdown or HTML: punctuation that would start a format, a
// tag, a link or a table's next cell is escaped.
std::string markdownText(const std::string& text);

// A word (a file name, a store's URI) as a shell takes it back: as it is where it holds only
// plain characters, else in single quotes (and visible).
std::string shellWord(const std::string& text);

// A count and its noun, the noun in the plural but for one: "1 round", "3 rounds".
std::string plural(long count, const std::string& noun);

// A picture as every table names it: its size, then its file name without folders where that
// says more ("512x512 Slunce.jpg").
std::string pictureLabel(const std::string& name, const std::string& size);

}  // namespace sweep
}  // namespace filterbench
