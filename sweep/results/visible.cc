// Text that came from outside, as it may be shown.
#include "sweep/results/visible.h"

#include <cstdio>

namespace filterbench {
namespace sweep {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when it is not one: no overlong
// form, no surrogate, nothing past U+10FFFF, as JSON readers and writers require.
size_t utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  // Checked before the loop reads ahead, so a sequence cut off by the end of the text counts as
  // malformed: E2 82 as the last two bytes asks for 3 and gives 0.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // The second byte alone settles the remaining cases: after E0 or F0 a low one makes an overlong
  // form, after ED a high one a surrogate, after F4 a high one a value past U+10FFFF.
  const unsigned char second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

std::string escaped(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string shellWord(const std::string& text) {
  // An empty word fails this test too and comes out as '', so that it still counts as an argument.
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+@") ==
                           std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  // A quote cannot stand inside single quotes, so each one closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'. The cut to 200 comes first and never splits such a
  // group.
  for (char c : visible(text, 200)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string validUtf8(const std::string& text) {
  std::string valid;
  valid.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : utf8Length(text, i);
    if (length == 0) {
      valid += escaped("\\x%02x", c);
      // Only one byte is given up, so the next is tried as a start of its own: E2 41 becomes
      // \xe2A.
      ++i;
      continue;
    }
    valid.append(text, i, length);
    i += length;
  }
  return valid;
}

// True exactly where validUtf8 would return the text unchanged.
bool isValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string visible(const std::string& text, size_t longest) {
  std::string shown;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Tabs and line breaks are escaped as well, which keeps the result on one line.
      shown += c < 0x20 || c == 0x7f ? escaped("\\x%02x", c) : std::string(1, static_cast<char>(c));
      ++i;
      continue;
    }
    // A terminal takes the C1 controls (U+0080 to U+009F, such as U+009B, CSI) and stray bytes
    // as commands too.
    const size_t length = utf8Length(text, i);
    if (length == 0) {
      shown += escaped("\\x%02x", c);
      ++i;
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      shown += escaped("\\u%04x", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      shown += text.substr(i, length);
      i += length;
    }
  }
  // Counted in bytes after escaping, the "..." included: at 80, up to 77 bytes are kept. `longest`
  // must be at least 3.
  if (shown.size() > longest) {
    size_t cut = longest - 3;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return shown;
}

std::string markdownText(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') {
      // An entity in the text, such as &lt;, is thus shown as typed.
      escaped += "&amp;";
      continue;
    }
    if (std::string("\\`*_<>[]|").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string plural(long count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string pictureLabel(const std::string& name, const std::string& size) {
  // Without a "/", npos + 1 wraps to 0 and the whole name is taken.
  const std::string file = name.substr(name.rfind('/') + 1);
  return file == size ? visible(size, 20) : visible(size, 20) + " " + visible(file, 40);
}

}  // namespace sweep
}  // namespace filterbench
