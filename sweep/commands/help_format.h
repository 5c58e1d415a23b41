// --help that fits an 80-column terminal: descriptions wrapped at word boundaries.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace filterbench {
namespace sweep {

// `text` broken at spaces into lines of at most `width` characters (a longer word stands alone).
std::string wrapped(const std::string& text, size_t width);

class WrappedHelp : public CLI::Formatter {
 public:
  WrappedHelp() { column_width(column); }
  std::string make_option_desc(const CLI::Option* option) const override {
    return wrapped(option->get_description(), line - column);
  }
  std::string make_subcommand(const CLI::App* command) const override {
    std::string shown = "  " + command->get_display_name(true);
    shown.resize(column, ' ');
    std::string description = wrapped(command->get_description(), line - column);
    for (size_t at = description.find('\n'); at != std::string::npos; at = description.find('\n', at + 1)) {
      description.insert(at + 1, column, ' ');
    }
    return shown + description + "\n";
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string description = app->get_description();
    return description.empty() ? "" : wrapped(description, line) + "\n";
  }

 private:
  static constexpr size_t line = 80;
  static constexpr size_t column = 30;
};

}  // namespace sweep
}  // namespace filterbench
