// A sweep's answer as a fleet shows it.
#include "sweep/output/sweep_answer.h"

#include "sweep/output/report_json.h"
#include "sweep/output/report_summary.h"
#include "sweep/results/record_json.h"

namespace filterbench {
namespace sweep {
namespace {

// Raised when what an answer holds changes, beside the program's version, which changes it too.
constexpr int answer_format = 1;

}  // namespace

SweepAnswer answerOf(const SweepResult& result) {
  SweepAnswer answer;
  answer.context = result.context;
  answer.lines = summaryLines(result, false);
  answer.lines.erase(answer.lines.begin());  // how firm the figures are: the sweep's own report says it
  answer.summary = sweepSummaryJson(result);
  return answer;
}

std::string answerText(const SweepAnswer& answer) {
  const Json text = {{"format", answer_format},
                     {"program_version", FILTERBENCH_VERSION},
                     {"context", jsonOf(answer.context, Rule())},
                     {"lines", answer.lines},
                     {"summary", answer.summary}};
  return dumped(text);
}

bool answerFromText(const std::string& text, SweepAnswer& answer) {
  const Json stored = Json::parse(text, nullptr, false);
  if (!stored.is_object() || stored.value("format", Json()) != answer_format ||
      stored.value("program_version", Json()) != FILTERBENCH_VERSION || !stored.contains("context") ||
      !stored.contains("lines") || !stored["lines"].is_array() || !stored.contains("summary") ||
      !stored["summary"].is_object())
    return false;
  SweepAnswer read;
  try {
    readValue(nlohmann::json::parse(stored["context"].dump()), "context", read.context, Rule());
  } catch (const std::exception&) {
    return false;
  }
  for (const Json& line : stored["lines"]) {
    if (!line.is_string()) return false;
    read.lines.push_back(validUtf8(line.get<std::string>()));
  }
  read.summary = stored["summary"];
  answer = std::move(read);
  return true;
}

}  // namespace sweep
}  // namespace filterbench
