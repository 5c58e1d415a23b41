// --help that fits an 80-column terminal.
#include "sweep/commands/help_format.h"

#include <sstream>

namespace filterbench {
namespace sweep {

// Fills lines greedily, wrapping each input line by itself, so existing line breaks stay, while
// runs of spaces shrink to one.
std::string wrapped(const std::string& text, size_t width) {
  std::string result;
  std::istringstream paragraphs(text);
  std::string paragraph;
  bool first_paragraph = true;
  while (std::getline(paragraphs, paragraph)) {
    if (!first_paragraph) result += '\n';
    first_paragraph = false;
    std::istringstream words(paragraph);
    std::string word, line;
    while (words >> word) {
      // The 1 is the joining space: at width 10, "hello" and "word" make exactly 10 and share a
      // line.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        result += line + '\n';
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    result += line;
  }
  return result;
}

}  // namespace sweep
}  // namespace filterbench
