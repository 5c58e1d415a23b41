// Reading records' fields from untrusted JSON, each checked against its rule.
#include "sweep/results/record_json.h"

#include <algorithm>
#include <sstream>

#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

using json_fields::refuse;

void readValue(const nlohmann::json& value, const std::string& where, std::string& text, const Rule& rule) {
  // The reverse of jsonOf, which writes an empty text as null under the same rule.
  if (value.is_null() && rule.null_when_absent) {
    text.clear();
    return;
  }
  // The lines after each refusal count on refuse not returning: get_ref below needs a string.
  if (!value.is_string()) refuse(where, "is not a text");
  const std::string& content = value.get_ref<const std::string&>();
  if (content.size() > json_fields::longest_text) {
    refuse(where, "is " + std::to_string(content.size()) + " characters long, more than " +
                      std::to_string(json_fields::longest_text));
  }
  // An empty list of allowed values admits every text within the length limit.
  if (!rule.allowed.empty() && std::find(rule.allowed.begin(), rule.allowed.end(), content) == rule.allowed.end()) {
    refuse(where, "is \"" + visible(content, 40) + "\", not one of the known values");
  }
  text = content;
}

void readValue(const nlohmann::json& value, const std::string& where, std::optional<std::string>& text,
               const Rule& rule) {
  if (value.is_null()) {
    text.reset();
    return;
  }
  std::string content;
  readValue(value, where, content, rule);
  text = content;
}

void readValue(const nlohmann::json& value, const std::string& where, bool& flag, const Rule&) {
  if (!value.is_boolean()) refuse(where, "is not true or false");
  flag = value.get<bool>();
}

void readValue(const nlohmann::json& value, const std::string& where, StopReason& reason, const Rule&) {
  if (!value.is_string() || !stopReasonFromName(value.get<std::string>(), reason))
    refuse(where, "is not a known reason");
}

void readValue(const nlohmann::json& value, const std::string& where, Verdict& verdict, const Rule&) {
  if (!value.is_string()) refuse(where, "is not a known verdict");
  const std::string name = value.get<std::string>();
  // Current names are tried first, so the older wordings below matter only for a name that is
  // otherwise unknown.
  if (verdictFromName(name, verdict)) return;
  // Comparisons written before "same" needed the whole interval within the threshold said
  // "same within noise" of what is now undecided, and gave the reason after "undecided: ".
  if (name != "same within noise" && name.rfind("undecided: ", 0) != 0) refuse(where, "is not a known verdict");
  verdict = Verdict::undecided;
}

void readValue(const nlohmann::json& value, const std::string& where, FileLabel& label, const Rule&) {
  if (value.is_string()) {
    // Finds the index by writing each label and comparing, so reading cannot drift from what
    // fileLabel writes. The search ends at index 25999, and a label beyond it is refused.
    for (size_t index = 0; index < 26 * 1000; ++index) {
      if (fileLabel(index) == value.get_ref<const std::string&>()) {
        label.index = index;
        return;
      }
    }
  }
  refuse(where, "is not a file's name (A, B, ...)");
}

namespace {

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

}  // namespace

void readValue(const nlohmann::json& value, const std::string& where, NamedValue& named, const Rule&) {
  if (value.is_string()) {
    const auto found = std::find(named.names.begin(), named.names.end(), value.get_ref<const std::string&>());
    if (found != named.names.end()) {
      named.value = static_cast<int>(found - named.names.begin());
      return;
    }
  }
  refuse(where, "is not one of " + listed(named.names));
}

void readValue(const nlohmann::json& value, const std::string& where, NamedValues& named, const Rule& rule) {
  if (!value.is_array()) refuse(where, "is not a list");
  named.values.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    int item = 0;
    NamedValue one{item, named.names};
    readValue(value[i], where + "[" + std::to_string(i) + "]", one, rule);
    named.values.push_back(item);
  }
}

double readNumber(const nlohmann::json& value, const std::string& where, const Rule& rule) {
  // Returns before the range check, so the absent value may lie outside the rule's range or be
  // NaN.
  if (value.is_null() && rule.null_when_absent) return rule.absent;
  if (!value.is_number()) refuse(where, "is not a number");
  const double number = value.get<double>();
  // NaN compares false with both bounds and would pass them, hence the test for finite numbers.
  // Both bounds themselves are accepted.
  if (!std::isfinite(number) || number < rule.low || number > rule.high) {
    std::ostringstream range;
    range << "is " << number << ", outside " << rule.low << " to " << rule.high;
    refuse(where, range.str());
  }
  // 3.0 passes as whole, 3.5 does not.
  if (rule.whole && number != std::floor(number)) refuse(where, "is not a whole number");
  return number;
}

}  // namespace sweep
}  // namespace filterbench
