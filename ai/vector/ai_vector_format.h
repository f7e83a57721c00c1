// The words of the vectorisation records that the rules recognise: the four vector formats (always
// listed svg, pdf, eps, ai), the stop reasons of a run and the verdict actions of a precheck, and
// the text of the feature's screens as a key with integer arguments.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "ai_json.h"
#include "ai_vector_records.h"

namespace kelvane {

enum class AIVectorFormat { svg, pdf, eps, ai };

inline constexpr std::array<AIVectorFormat, 4> kAllVectorFormats{AIVectorFormat::svg, AIVectorFormat::pdf,
                                                                 AIVectorFormat::eps, AIVectorFormat::ai};

// "svg", "pdf", "eps", "ai": the raw word, also the file extension.
QString aiVectorFormatRaw(AIVectorFormat format);
// Exact, case-sensitive: "SVG" is none.
std::optional<AIVectorFormat> parseAIVectorFormat(const QString& raw);
// "desktop.aiimage.vector.save.format." followed by the raw word.
QString aiVectorFormatSaveLabelKey(AIVectorFormat format);

// The file of one format, absent when the result has none.
const std::optional<AIVectorFile>& vectorFile(const AIVectorFormats& formats, AIVectorFormat format);
// The formats whose file is present, in the order svg, pdf, eps, ai whatever order the JSON had.
std::vector<AIVectorFormat> availableFormats(const AIVectorFormats& formats);

enum class AIVectorStopReason { threshold, plateau, maxRounds, deadline, tokenCap, upstream };
std::optional<AIVectorStopReason> parseAIVectorStopReason(const QString& raw);

// A run that stopped after its first pass because the result was already good enough.
bool isOnePass(const AIVectorProgress& progress);

// Any other action word is unknown, never "allow".
enum class AIVectorCheckAction { allow, confirm, block };
std::optional<AIVectorCheckAction> parseAIVectorCheckAction(const QString& raw);

// A text of the vectorisation screens: a string-table key and its integer arguments, in order.
struct AIVectorText {
  QString key;
  std::vector<qint64> args;

  // The table text (the key when the table lacks it) with the arguments filled in as plain
  // decimal numbers.
  QString resolved() const;
  bool operator==(const AIVectorText&) const = default;
};

}  // namespace kelvane

template <>
struct kelvane::aijson::EnumWords<kelvane::AIVectorFormat> {
  static constexpr std::array<std::pair<kelvane::AIVectorFormat, const char*>, 4> words{
      {{kelvane::AIVectorFormat::svg, "svg"},
       {kelvane::AIVectorFormat::pdf, "pdf"},
       {kelvane::AIVectorFormat::eps, "eps"},
       {kelvane::AIVectorFormat::ai, "ai"}}};
};
