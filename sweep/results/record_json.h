// Records as JSON objects, by their field lists (fields.h): one writer and one reader for every
// record, in the sweep's files, the comparison's and the round protocol. The reader takes the
// document as untrusted: every field is checked against its rule and named by its path when it
// is refused.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/results/fields.h"
#include "sweep/results/json_fields.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

using Json = nlohmann::ordered_json;

// --- Writing -------------------------------------------------------------------------------

// Texts from outside (a file name, a host name, a driver's) are written as valid UTF-8.
inline Json jsonOf(const std::string& text, const Rule& rule) {
  return rule.null_when_absent && text.empty() ? Json() : Json(validUtf8(text));
}
inline Json jsonOf(const std::optional<std::string>& text, const Rule&) {
  return text ? Json(validUtf8(*text)) : Json();
}

// A document as text. The records' texts are valid UTF-8 already; anything else that is not (a
// damaged store's row, say) is written with U+FFFD in its place, never an abort.
template <typename Document>
std::string dumped(const Document& document, int indent = -1) {
  return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline Json jsonOf(bool value, const Rule&) { return value; }
inline Json jsonOf(StopReason reason, const Rule&) { return stopReasonName(reason); }
inline Json jsonOf(Verdict verdict, const Rule&) { return verdictName(verdict); }
inline Json jsonOf(const FileLabel& label, const Rule&) { return fileLabel(label.index); }
inline Json jsonOf(const NamedValue& named, const Rule&) { return named.names.at(static_cast<size_t>(named.value)); }
inline Json jsonOf(const NamedValues& named, const Rule&) {
  Json list = Json::array();
  for (int value : named.values) list.push_back(named.names.at(static_cast<size_t>(value)));
  return list;
}

// Leaves bool to its own overload, so that a flag is written as true or false and never weighed
// against the rule's absent number.
template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>, int> = 0>
Json jsonOf(Number value, const Rule& rule) {
  const double as_double = static_cast<double>(value);
  // NaN does not equal itself, so a rule whose absent value is NaN needs its own test.
  const bool absent = std::isnan(rule.absent) ? std::isnan(as_double) : as_double == rule.absent;
  if (rule.null_when_absent && absent) return Json();
  // Returned in its own type, not as the double used for the test, so a large integer keeps all
  // its digits.
  return value;
}

// Declared ahead of its definition because the two depend on each other: a record is written
// through JsonWriter, which calls jsonOf for each field, and that field may be a record or a list
// of them.
template <typename Record, std::enable_if_t<std::is_class_v<Record>, int> = 0>
Json jsonOf(const Record& record, const Rule& rule);

template <typename Item>
Json jsonOf(const std::vector<Item>& items, const Rule& rule) {
  // The rule is applied to each item, not to the list, and an empty list is written as [] rather
  // than null.
  Json list = Json::array();
  for (const Item& item : items) list.push_back(jsonOf(item, rule));
  return list;
}

template <typename Value>
Json jsonOf(const Maybe<Value>& maybe, const Rule& rule) {
  // An absent value is null whatever the rule says, and JsonReader turns that null back into
  // absent.
  return maybe.present ? jsonOf(maybe.value, rule) : Json();
}

template <typename Value>
struct IsList : std::false_type {};
template <typename Item>
struct IsList<std::vector<Item>> : std::true_type {};

// Writes the fields it is shown into an object.
class JsonWriter {
 public:
  explicit JsonWriter(Json& object) : object_(object) {}
  template <typename Value>
  void operator()(const char* name, Value&& value, const Rule& rule) {
    using Plain = std::decay_t<Value>;
    if constexpr (std::is_arithmetic_v<Plain>) {
      if (rule.omitted_when_absent && static_cast<double>(value) == rule.absent) return;
    } else if constexpr (std::is_same_v<Plain, NamedValue>) {
      if (rule.omitted_when_absent && static_cast<double>(value.value) == rule.absent) return;
    } else if constexpr (IsList<Plain>::value) {
      if (rule.omitted_when_absent && value.empty()) return;
    }
    object_[name] = jsonOf(value, rule);
  }

 private:
  Json& object_;
};

template <typename Record, std::enable_if_t<std::is_class_v<Record>, int>>
Json jsonOf(const Record& record, const Rule&) {
  Json object = Json::object();
  // The one field list serves reader and writer and so takes a record it may change. The cast
  // holds only as long as JsonWriter does nothing but read the values.
  fields(const_cast<Record&>(record), JsonWriter(object));
  return object;
}

// --- Reading -------------------------------------------------------------------------------

void readValue(const nlohmann::json& value, const std::string& where, std::string& text, const Rule& rule);
void readValue(const nlohmann::json& value, const std::string& where, std::optional<std::string>& text,
               const Rule& rule);
void readValue(const nlohmann::json& value, const std::string& where, bool& flag, const Rule& rule);
void readValue(const nlohmann::json& value, const std::string& where, StopReason& reason, const Rule& rule);
void readValue(const nlohmann::json& value, const std::string& where, Verdict& verdict, const Rule& rule);
void readValue(const nlohmann::json& value, const std::string& where, FileLabel& label, const Rule& rule);
void readValue(const nlohmann::json& value, const std::string& where, NamedValue& named, const Rule& rule);
void readValue(const nlohmann::json& value, const std::string& where, NamedValues& named, const Rule& rule);
// A number within its rule; null where the rule writes an absent value as null.
double readNumber(const nlohmann::json& value, const std::string& where, const Rule& rule);

template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>, int> = 0>
void readValue(const nlohmann::json& value, const std::string& where, Number& number, const Rule& rule) {
  // Whole numbers as JSON holds them, so that a 64-bit seed survives; others through a double.
  if (rule.whole && value.is_number_unsigned() && std::is_integral_v<Number>) {
    // Called for its checks alone, readNumber's result is dropped here: a double holds whole
    // numbers exactly only up to 2^53, so 9007199254740993 would come back as 9007199254740992.
    const auto exact = value.get<std::uint64_t>();
    readNumber(value, where, rule);
    number = static_cast<Number>(exact);
    return;
  }
  // Negative whole numbers, fractions and nulls come this way, a null becoming the rule's absent
  // value.
  number = static_cast<Number>(readNumber(value, where, rule));
}

template <typename Record, std::enable_if_t<std::is_class_v<Record>, int> = 0>
void readValue(const nlohmann::json& value, const std::string& where, Record& record, const Rule& rule);

template <typename Item>
void readValue(const nlohmann::json& value, const std::string& where, std::vector<Item>& items, const Rule& rule) {
  if (!value.is_array()) json_fields::refuse(where, "is not a list");
  items.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    // A fresh item each time, so a field that an older file lacks keeps its type's default and not
    // the previous item's value.
    Item item{};
    // The index goes into the path, so a refusal in the third item of "rounds" names "rounds[2]".
    readValue(value[i], where + "[" + std::to_string(i) + "]", item, rule);
    items.push_back(std::move(item));
  }
}

template <typename Value>
void readValue(const nlohmann::json& value, const std::string& where, Maybe<Value>& maybe, const Rule& rule) {
  // When null, maybe.value keeps whatever it held, so callers must look at present first.
  maybe.present = !value.is_null();
  if (maybe.present) readValue(value, where, maybe.value, rule);
}

// Reads the fields it is shown from an object.
class JsonReader {
 public:
  JsonReader(const nlohmann::json& object, std::string where) : object_(object), where_(std::move(where)) {
    // Checked before any field is looked up. The outermost record may have an empty path, which
    // would leave the message without a subject.
    if (!object_.is_object()) json_fields::refuse(where_.empty() ? "the document" : where_, "is not an object");
  }
  template <typename Value>
  void operator()(const char* name, Value&& value, const Rule& rule) {
    // Fields are looked up by name, so their order in the document does not matter and keys that
    // the list does not know are ignored.
    const auto found = object_.find(name);
    // A missing key is not the same as null: null goes on to readValue, where the field's type and
    // rule decide.
    if (found == object_.end()) {
      if (!rule.older_files_lack) json_fields::refuse(json_fields::join(where_, name), "is missing");
      absent(value, rule);
      return;
    }
    readValue(*found, json_fields::join(where_, name), value, rule);
  }

 private:
  template <typename Value>
  static void absent(Value& value, const Rule& rule) {
    if constexpr (std::is_arithmetic_v<Value>)
      value = static_cast<Value>(rule.absent);
    else if constexpr (std::is_same_v<Value, std::string>)
      value = rule.absent_text;
    // Records and lists keep what they were made with: a setting's default list, say.
  }
  template <typename Value>
  static void absent(Maybe<Value>& maybe, const Rule&) {
    maybe.present = false;
  }
  static void absent(NamedValue& named, const Rule& rule) { named.value = static_cast<int>(rule.absent); }
  static void absent(NamedValues&, const Rule&) {}

  // Held by reference, so the document must outlive the reader.
  const nlohmann::json& object_;
  std::string where_;
};

template <typename Record, std::enable_if_t<std::is_class_v<Record>, int>>
void readValue(const nlohmann::json& value, const std::string& where, Record& record, const Rule&) {
  // Nested records come back here through JsonReader, each with a longer path. Fields are set as
  // they are read, so a refusal midway leaves the earlier ones already changed.
  fields(record, JsonReader(value, where));
}

}  // namespace sweep
}  // namespace filterbench
