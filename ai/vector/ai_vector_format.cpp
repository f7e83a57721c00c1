/*
 * Translates the words of vectorisation records into enums and back, picks one format's file out
 * of a result, and turns a key with numbers into screen text. Formats go through the word table in
 * the header, while stop reasons and check actions are matched against lists here; a word outside
 * them yields none, so callers decide what an unknown word means. No state is kept between calls.
 */
#include "ai_vector_format.h"

#include <QStringList>

#include "l10n.h"

namespace kelvane {

QString aiVectorFormatRaw(AIVectorFormat format) { return aijson::wordOf(format); }

std::optional<AIVectorFormat> parseAIVectorFormat(const QString& raw) { return aijson::parseWord<AIVectorFormat>(raw); }

QString aiVectorFormatSaveLabelKey(AIVectorFormat format) {
  return QStringLiteral("desktop.aiimage.vector.save.format.") + aiVectorFormatRaw(format);
}

// Returns a reference into `formats`, so the result must not outlive that argument. The ai case
// leaves the switch so that the function ends in a return on every path.
const std::optional<AIVectorFile>& vectorFile(const AIVectorFormats& formats, AIVectorFormat format) {
  switch (format) {
    case AIVectorFormat::svg: return formats.svg;
    case AIVectorFormat::pdf: return formats.pdf;
    case AIVectorFormat::eps: return formats.eps;
    case AIVectorFormat::ai: break;
  }
  return formats.ai;
}

std::vector<AIVectorFormat> availableFormats(const AIVectorFormats& formats) {
  std::vector<AIVectorFormat> out;
  for (AIVectorFormat format : kAllVectorFormats)
    if (vectorFile(formats, format)) out.push_back(format);
  return out;
}

std::optional<AIVectorStopReason> parseAIVectorStopReason(const QString& raw) {
  using R = AIVectorStopReason;
  static const std::array<std::pair<const char*, R>, 6> words{{{"threshold", R::threshold},
                                                               {"plateau", R::plateau},
                                                               {"max_rounds", R::maxRounds},
                                                               {"deadline", R::deadline},
                                                               {"token_cap", R::tokenCap},
                                                               {"upstream", R::upstream}}};
  for (const auto& [word, reason] : words)
    if (raw == QLatin1String(word)) return reason;
  return std::nullopt;
}

// An absent round count or stop word makes this false, as does a word such as "plateau": one round
// used and then stopped for another reason is not a one-pass success.
bool isOnePass(const AIVectorProgress& progress) {
  return progress.phase == AIVectorPhase::exporting && progress.roundsUsed == 1 && progress.stopReason &&
         parseAIVectorStopReason(*progress.stopReason) == AIVectorStopReason::threshold;
}

std::optional<AIVectorCheckAction> parseAIVectorCheckAction(const QString& raw) {
  if (raw == QLatin1String("allow")) return AIVectorCheckAction::allow;
  if (raw == QLatin1String("confirm")) return AIVectorCheckAction::confirm;
  if (raw == QLatin1String("block")) return AIVectorCheckAction::block;
  return std::nullopt;
}

QString AIVectorText::resolved() const {
  if (args.empty()) return l10n::localizedString(key);
  QStringList texts;
  for (qint64 arg : args) texts.push_back(QString::number(arg));
  return l10n::localizedString(key, texts);
}

}  // namespace kelvane
