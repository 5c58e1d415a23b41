// Reading an untrusted JSON document's fields, each checked and named by its path
// ("cells[3].rounds[0].samples_ns[7]"): a field that is missing, of the wrong type, too long or
// out of range throws NotASweep saying which and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/exit_status.h"

namespace filterbench {
namespace sweep {

// Thrown for a file that is not a sweep's (or a comparison's) JSON of a format this reads.
class NotASweep : public Problem {
 public:
  explicit NotASweep(const std::string& message) : Problem(message, status_usage) {}
};

namespace json_fields {

constexpr size_t longest_text = 4096;
constexpr std::int64_t longest_block_ns = 86'400'000'000'000;  // a day

[[noreturn]] void refuse(const std::string& where, const std::string& what);
std::string join(const std::string& where, const char* key);
const nlohmann::json& field(const nlohmann::json& object, const char* key, const std::string& where);
std::string text(const nlohmann::json& object, const char* key, const std::string& where, bool nullable = false);
// A text field that files of an earlier format may lack.
std::string optionalText(const nlohmann::json& object, const char* key, const std::string& where);
double number(const nlohmann::json& value, const std::string& where, double low, double high);
double number(const nlohmann::json& object, const char* key, const std::string& where, double low, double high);
double optionalNumber(const nlohmann::json& object, const char* key, const std::string& where, double low, double high,
                      double absent);
std::int64_t count(const nlohmann::json& object, const char* key, const std::string& where, double low, double high);
bool flag(const nlohmann::json& object, const char* key, const std::string& where);
const nlohmann::json& array(const nlohmann::json& object, const char* key, const std::string& where);
std::vector<std::string> texts(const nlohmann::json& object, const char* key, const std::string& where);
std::vector<std::int64_t> samples(const nlohmann::json& object, const char* key, const std::string& where);

}  // namespace json_fields
}  // namespace sweep
}  // namespace filterbench
