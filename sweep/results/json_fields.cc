// Reading an untrusted JSON document's fields, each checked and named by its path.
#include "sweep/results/json_fields.h"

#include <cmath>
#include <sstream>

namespace filterbench {
namespace sweep {
namespace json_fields {

// Each reader here finds its value through field, checks its type and then its length or range,
// and passes any failure to refuse, which throws, so a value that is returned has passed its
// checks. The path travels down as `where` and is extended by join, and the list readers add an
// index to it. Because refuse never returns, the callers go straight on to use the value after a
// check.
[[noreturn]] void refuse(const std::string& where, const std::string& what) { throw NotASweep(where + ": " + what); }

std::string join(const std::string& where, const char* key) {
  // An empty `where` stands for the document's root: "" with "cells" gives "cells", while
  // "cells[3]" with "unit" gives "cells[3].unit".
  return where.empty() ? std::string(key) : where + "." + key;
}

const nlohmann::json& field(const nlohmann::json& object, const char* key, const std::string& where) {
  if (!object.is_object()) refuse(where, "is not an object");
  const auto found = object.find(key);
  if (found == object.end()) refuse(join(where, key), "is missing");
  // The reference points into the caller's document, so it is good only while that document lives
  // unchanged.
  return *found;
}

std::string text(const nlohmann::json& object, const char* key, const std::string& where, bool nullable) {
  const nlohmann::json& value = field(object, key, where);
  // Nullable excuses a null, not a missing key, which field has already refused. The caller cannot
  // tell a null from an empty text.
  if (nullable && value.is_null()) return "";
  if (!value.is_string()) refuse(join(where, key), "is not a text");
  const std::string& content = value.get_ref<const std::string&>();
  if (content.size() > longest_text) {
    refuse(join(where, key),
           "is " + std::to_string(content.size()) + " characters long, more than " + std::to_string(longest_text));
  }
  return content;
}

// A text field that files of the earlier format may lack.
std::string optionalText(const nlohmann::json& object, const char* key, const std::string& where) {
  // Anything but an object also counts as lacking the field; a value that is there and not null
  // still gets text's full checks.
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return "";
  return text(object, key, where);
}

double number(const nlohmann::json& value, const std::string& where, double low, double high) {
  if (!value.is_number()) refuse(where, "is not a number");
  const double result = value.get<double>();
  // Both bounds are inclusive. NaN compares false with either one, so it would pass without the
  // isfinite test.
  if (!std::isfinite(result) || result < low || result > high) {
    std::ostringstream range;
    range << "is " << result << ", outside " << low << " to " << high;
    refuse(where, range.str());
  }
  return result;
}

double number(const nlohmann::json& object, const char* key, const std::string& where, double low, double high) {
  return number(field(object, key, where), join(where, key), low, high);
}

double optionalNumber(const nlohmann::json& object, const char* key, const std::string& where, double low, double high,
                      double absent) {
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return absent;
  return number(object, key, where, low, high);
}

std::int64_t count(const nlohmann::json& object, const char* key, const std::string& where, double low, double high) {
  const double value = number(object, key, where, low, high);
  // The value decides, not its spelling: 3.0 passes as 3 and 3.5 is refused.
  if (value != std::floor(value)) refuse(join(where, key), "is not a whole number");
  // The bounds must lie within int64's range, since casting a double beyond it is undefined.
  return static_cast<std::int64_t>(value);
}

bool flag(const nlohmann::json& object, const char* key, const std::string& where) {
  const nlohmann::json& value = field(object, key, where);
  if (!value.is_boolean()) refuse(join(where, key), "is not true or false");
  return value.get<bool>();
}

const nlohmann::json& array(const nlohmann::json& object, const char* key, const std::string& where) {
  const nlohmann::json& value = field(object, key, where);
  if (!value.is_array()) refuse(join(where, key), "is not a list");
  return value;
}

std::vector<std::string> texts(const nlohmann::json& object, const char* key, const std::string& where) {
  std::vector<std::string> values;
  const nlohmann::json& list = array(object, key, where);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = join(where, key) + "[" + std::to_string(i) + "]";
    // The type is tested first because get_ref throws the library's own exception on a value that
    // is not a string.
    if (!list[i].is_string() || list[i].get_ref<const std::string&>().size() > longest_text)
      refuse(at, "is not a short text");
    values.push_back(list[i].get<std::string>());
  }
  return values;
}

std::vector<std::int64_t> samples(const nlohmann::json& object, const char* key, const std::string& where) {
  std::vector<std::int64_t> values;
  const nlohmann::json& list = array(object, key, where);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = join(where, key) + "[" + std::to_string(i) + "]";
    // Doubles hold whole numbers exactly up to 2^53, about 9.0e15, so a day's 8.64e13 ns loses
    // nothing on the way through.
    const double value = number(list[i], at, 1, static_cast<double>(longest_block_ns));
    // The cast drops any fraction, 1500.7 becoming 1500; the lower bound of 1 keeps the result
    // from being 0.
    values.push_back(static_cast<std::int64_t>(value));
  }
  return values;
}

}  // namespace json_fields
}  // namespace sweep
}  // namespace filterbench
