/*
 * Finds the catalog language of a text, and handles the language codes, direction names and
 * readable names that go with it. A text's letters are first counted by script; a script that
 * settles the language answers at once, otherwise enough Latin or Han letters send the text to the
 * recogniser. Both ways end in catalogCode, which folds aliases and spellings into the catalog's
 * codes and gives none for a language the catalog lacks. The functions at the end take names from
 * ICU and lead a pair without English through English.
 */
#include "language_detector.h"

#include <QByteArray>
#include <QHash>

// CLD2's header uses FILE without including <cstdio>.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/uchar.h>
#include <unicode/uldnames.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>

#include "text_units.h"

namespace kelvane {

namespace {

// Lower-case keys; built once, read-only afterwards.
const QHash<QString, QString>& aliases() {
  // The keys are lower-case because catalogCode lowers its input before the lookup; the values
  // keep the spelling of the codes used elsewhere, such as "zh-Hans".
  static const QHash<QString, QString> table = {
      {QStringLiteral("iw"), QStringLiteral("he")},           {QStringLiteral("in"), QStringLiteral("id")},
      {QStringLiteral("ji"), QStringLiteral("yi")},           {QStringLiteral("no"), QStringLiteral("nb")},
      {QStringLiteral("nn"), QStringLiteral("nb")},           {QStringLiteral("tl"), QStringLiteral("fil")},
      {QStringLiteral("zh-cn"), QStringLiteral("zh-Hans")},   {QStringLiteral("zh-sg"), QStringLiteral("zh-Hans")},
      {QStringLiteral("zh-tw"), QStringLiteral("zh-Hant")},   {QStringLiteral("zh-hk"), QStringLiteral("zh-Hant")},
      {QStringLiteral("zh-mo"), QStringLiteral("zh-Hant")},   {QStringLiteral("zh-hans"), QStringLiteral("zh-Hans")},
      {QStringLiteral("zh-hant"), QStringLiteral("zh-Hant")},
  };
  return table;
}

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Hiragana and katakana, the small phonetic extensions and the half-width forms. The range also
// covers the middle dot U+30FB, which scriptCounts skips before asking.
bool isKana(char32_t c) { return in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF) || in(c, 0xFF66, 0xFF9F); }
bool isHangul(char32_t c) { return in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xAC00, 0xD7AF); }
// The last range lies beyond U+FFFF, so it can match only after a surrogate pair has been joined.
bool isHan(char32_t c) {
  return in(c, 0x4E00, 0x9FFF) || in(c, 0x3400, 0x4DBF) || in(c, 0xF900, 0xFAFF) || in(c, 0x20000, 0x2FA1F);
}
// The ranges also hold signs such as × (U+00D7), so this is meaningful only for a character
// already known to be alphabetic.
bool isLatinRange(char32_t c) {
  return in(c, 0x41, 0x5A) || in(c, 0x61, 0x7A) || in(c, 0xC0, 0x24F) || in(c, 0x1E00, 0x1EFF);
}

// Each code here and in the Arabic set is also in nonLatinLanguages(). A code added to only one of
// them would make isCompatible treat the language as Latin.
const std::set<QString> kCyrillicLanguages = {QStringLiteral("ru"), QStringLiteral("uk"), QStringLiteral("be"),
                                              QStringLiteral("bg"), QStringLiteral("sr"), QStringLiteral("mk"),
                                              QStringLiteral("kk")};
const std::set<QString> kArabicLanguages = {QStringLiteral("ar"), QStringLiteral("fa"), QStringLiteral("ur")};

// Holds no state of its own, which is why one shared instance can serve all detectors.
class Cld2Recognizer final : public LanguageRecognizer {
 public:
  std::vector<LanguageHypothesis> hypotheses(const QString& text) const override {
    const QByteArray utf8 = text.toUtf8();
    CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    // No hints: neither a page language, a domain, an encoding nor an expected language sways the
    // result.
    const CLD2::CLDHints hints = {nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    // The checking entry point: a text that is not valid UTF-8 gives no answer instead of a
    // read past a broken sequence.
    CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8.constData(), static_cast<int>(utf8.size()), true, &hints,
                                            CLD2::kCLDFlagBestEffort, languages, percents, scores, nullptr, &textBytes,
                                            &reliable, &validPrefix);
    // Slots CLD2 leaves unfilled stay unknown and are skipped, so there are between zero and three
    // hypotheses. Percentages become fractions: 87 gives 0.87.
    std::vector<LanguageHypothesis> result;
    for (int i = 0; i < 3; ++i) {
      if (languages[i] == CLD2::UNKNOWN_LANGUAGE || languages[i] == CLD2::TG_UNKNOWN_LANGUAGE || percents[i] <= 0)
        continue;
      // CLD2 uses some older codes, such as "iw" for Hebrew; catalogCode maps them through the
      // alias table.
      result.push_back({QString::fromLatin1(CLD2::LanguageCode(languages[i])), percents[i] / 100.0});
    }
    return result;
  }
};

}  // namespace

std::shared_ptr<const LanguageRecognizer> cld2Recognizer() {
  static const auto shared = std::make_shared<const Cld2Recognizer>();
  return shared;
}

const std::set<QString>& nonLatinLanguages() {
  static const std::set<QString> codes = [] {
    std::set<QString> set;
    for (const char* code : {"zh-Hans", "zh-Hant", "ja", "ko", "ru", "uk", "be", "bg", "sr", "mk", "kk",
                             "ar",      "fa",      "ur", "he", "el", "th", "hi", "bn", "ta", "te", "kn",
                             "ml",      "gu",      "mr", "pa", "si", "ka", "hy", "am", "km", "lo", "my"})
      set.insert(QString::fromLatin1(code));
    return set;
  }();
  return codes;
}

// Both arguments may be empty: without a catalog catalogCode accepts any language, and without a
// recogniser only the decisive scripts can be detected.
KVLanguageDetector::KVLanguageDetector(std::set<QString> catalog, std::shared_ptr<const LanguageRecognizer> recognizer)
    : catalog_(std::move(catalog)), recognizer_(std::move(recognizer)) {}

// Reduces a tag to one code, then looks it up in the catalog. "zh_TW" becomes "zh-tw" and, by
// alias, "zh-Hant"; "pt_BR" has no alias and is cut to "pt".
std::optional<QString> KVLanguageDetector::catalogCode(QStringView identifier) const {
  QString text = text::trimmedWhitespaceAndNewlines(identifier);
  text.replace(QLatin1Char('_'), QLatin1Char('-'));
  if (text.isEmpty()) return std::nullopt;
  text = text.toLower();

  QString candidate;
  if (const auto alias = aliases().constFind(text); alias != aliases().constEnd()) {
    candidate = *alias;
  } else {
    const QStringList pieces = text.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    // Reached by input made only of separators, such as "-".
    if (pieces.isEmpty()) return std::nullopt;
    // The first piece gets its own alias lookup, so "no-NO" still becomes "nb".
    candidate = aliases().value(pieces.first(), pieces.first());
    if (candidate == QStringLiteral("zh")) {
      // Catches longer tags that the table lacks, such as "zh-hant-hk". Chinese with no sign of
      // the traditional script, plain "zh" included, counts as simplified.
      const bool traditional = pieces.contains(QStringLiteral("hant")) || pieces.contains(QStringLiteral("tw")) ||
                               pieces.contains(QStringLiteral("hk")) || pieces.contains(QStringLiteral("mo"));
      candidate = traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
    }
  }

  // With an empty catalog the function only normalises.
  if (catalog_.empty() || catalog_.contains(candidate)) return candidate;
  // The second search ignores case and returns the catalog's own spelling, so callers can use the
  // result as a key.
  for (const QString& code : catalog_)
    if (code.compare(candidate, Qt::CaseInsensitive) == 0) return code;
  return std::nullopt;
}

// Counts each character in at most one script. Letters of no named script raise only the total,
// which lets dominantScript tell "other" from "none".
KVLanguageDetector::ScriptCounts KVLanguageDetector::scriptCounts(QStringView text) {
  ScriptCounts counts;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    // Joins a surrogate pair into one character. A lone surrogate is kept as it is, falls in no
    // range and isn't alphabetic, so it is not counted.
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
      ++i;
    }
    // The katakana middle dot separates words in any script.
    if (c == 0x30FB) continue;
    // Stays null outside the ranges below. Inside them everything counts as a letter, marks and
    // digits too, with no further check.
    int64_t* script = nullptr;
    if (isKana(c)) {
      script = &counts.kana;
    } else if (isHangul(c)) {
      script = &counts.hangul;
    } else if (isHan(c)) {
      script = &counts.han;
    } else if (in(c, 0x0E00, 0x0E7F)) {
      script = &counts.thai;
    } else if (in(c, 0x0590, 0x05FF)) {
      script = &counts.hebrew;
    } else if (in(c, 0x0370, 0x03FF)) {
      script = &counts.greek;
    } else if (in(c, 0x0400, 0x04FF)) {
      script = &counts.cyrillic;
    } else if (in(c, 0x0600, 0x06FF) || in(c, 0x0750, 0x077F)) {
      script = &counts.arabic;
    }
    if (script != nullptr) {
      ++*script;
      ++counts.letters;
      continue;
    }
    // Only scalars outside every counted range pay for the property lookup.
    if (!u_isUAlphabetic(static_cast<UChar32>(c))) continue;
    ++counts.letters;
    if (isLatinRange(c)) ++counts.latin;
  }
  return counts;
}

// Thai, Hebrew and Greek are not in the list, so text in those scripts alone gives "other"; text
// without letters gives "none".
KVLanguageDetector::ScriptClass KVLanguageDetector::dominantScript(const ScriptCounts& counts) {
  if (counts.letters <= 0) return ScriptClass::none;
  const std::array<std::pair<ScriptClass, int64_t>, 6> order = {{{ScriptClass::kana, counts.kana},
                                                                 {ScriptClass::hangul, counts.hangul},
                                                                 {ScriptClass::han, counts.han},
                                                                 {ScriptClass::latin, counts.latin},
                                                                 {ScriptClass::cyrillic, counts.cyrillic},
                                                                 {ScriptClass::arabic, counts.arabic}}};
  // Only a strictly larger count replaces the best, so 5 kana against 5 Han gives kana.
  auto best = order.front();
  // Ties go to the earlier entry.
  for (const auto& entry : order)
    if (entry.second > best.second) best = entry;
  return best.second <= 0 ? ScriptClass::other : best.first;
}

// One character is enough. The scripts named here must be the same as in scriptLanguage, or a
// decisive text would end without a language.
bool KVLanguageDetector::hasDecisiveScript(const ScriptCounts& counts) {
  return counts.kana > 0 || counts.hangul > 0 || counts.thai > 0 || counts.hebrew > 0 || counts.greek > 0;
}

// Kana comes first because Japanese mixes it with Han: one kana among many Han characters still
// means Japanese. The result is none if the catalog lacks the language.
std::optional<QString> KVLanguageDetector::scriptLanguage(const ScriptCounts& counts) const {
  if (counts.kana > 0) return catalogCode(u"ja");
  if (counts.hangul > 0) return catalogCode(u"ko");
  if (counts.thai > 0) return catalogCode(u"th");
  if (counts.hebrew > 0) return catalogCode(u"he");
  if (counts.greek > 0) return catalogCode(u"el");
  return std::nullopt;
}

std::optional<QString> KVLanguageDetector::recognizeLanguage(const QString& text) const {
  if (!recognizer_) return std::nullopt;
  const std::vector<qsizetype> bounds = text::graphemeBoundaries(text);
  // The boundaries include both ends of the text, one more than there are characters. Cutting at a
  // boundary keeps a combined character whole.
  const qsizetype characters = static_cast<qsizetype>(bounds.size()) - 1;
  const QString head = characters > kRecognizerCharacters ? text.left(bounds[kRecognizerCharacters]) : text;

  // The recogniser cannot be restricted, so its answers outside the catalog are dropped here.
  std::optional<QString> best;
  double bestProbability = -1;
  for (const LanguageHypothesis& hypothesis : recognizer_->hypotheses(head)) {
    const std::optional<QString> code = catalogCode(hypothesis.identifier);
    // Hypotheses that share a code are not added up: "no" at 0.4 and "nn" at 0.3 both mean "nb",
    // which keeps 0.4. On a tie the earlier one stays.
    if (code && hypothesis.probability > bestProbability) {
      best = code;
      bestProbability = hypothesis.probability;
    }
  }
  if (!best || bestProbability < kMinimumProbability) return std::nullopt;
  return best;
}

// The newline keeps the last word of one line from running into the next. A decisive script has
// the final word: if its language isn't in the catalog, the recogniser is not asked.
std::optional<QString> KVLanguageDetector::detectLanguage(const QStringList& lines) const {
  const QString joined = lines.join(QLatin1Char('\n'));
  const ScriptCounts counts = scriptCounts(joined);
  if (hasDecisiveScript(counts)) return scriptLanguage(counts);
  // At least 12 Latin or 4 Han letters are needed; shorter text gives the recogniser too little to
  // go on.
  if (counts.latin > 11 || counts.han > 3) return recognizeLanguage(joined);
  return std::nullopt;
}

bool KVLanguageDetector::isCompatible(ScriptClass script, const QString& language) {
  switch (script) {
    // Latin is defined by exclusion: a code missing from nonLatinLanguages() passes as Latin.
    case ScriptClass::latin: return !nonLatinLanguages().contains(language);
    // Japanese is allowed because a short line may be written in kanji alone.
    case ScriptClass::han: return language.startsWith(QStringLiteral("zh")) || language == QStringLiteral("ja");
    case ScriptClass::kana: return language == QStringLiteral("ja");
    case ScriptClass::hangul: return language == QStringLiteral("ko");
    case ScriptClass::cyrillic: return kCyrillicLanguages.contains(language);
    case ScriptClass::arabic: return kArabicLanguages.contains(language);
    case ScriptClass::other:
    case ScriptClass::none: return false;
  }
  return false;
}

namespace {

// The ICU locale id of a BCP 47 tag ("zh-Hans" → "zh_Hans"); empty when ICU refuses it.
QByteArray icuLocale(const QString& tag) {
  char id[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  const QByteArray utf8 = tag.toUtf8();
  uloc_forLanguageTag(utf8.constData(), id, sizeof id, &parsed, &status);
  // ICU stops at the first malformed part without reporting an error, so a tag counts only if it
  // was read to its end.
  if (U_FAILURE(status) || parsed != utf8.size()) return {};
  return QByteArray(id);
}

// The name ICU's data gives `code` in `displayLocale`, with dialect names ("简体中文" rather than
// "中文（简体）"); none where the data has no name (no substitution by the code itself).
std::optional<QString> icuDisplayName(const QByteArray& displayLocale, const QString& code) {
  const QByteArray id = icuLocale(code);
  if (id.isEmpty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UDisplayContext contexts[] = {UDISPCTX_DIALECT_NAMES, UDISPCTX_NO_SUBSTITUTE};
  ULocaleDisplayNames* names = uldn_openForContext(displayLocale.constData(), contexts, 2, &status);
  if (U_FAILURE(status)) return std::nullopt;
  UChar buffer[256];
  const int32_t length = uldn_localeDisplayName(names, id.constData(), buffer, 256, &status);
  uldn_close(names);
  // A name longer than the buffer sets a failure status, so it is refused rather than cut short.
  if (U_FAILURE(status) || length <= 0 || length > 256) return std::nullopt;
  return QString(reinterpret_cast<const QChar*>(buffer), length);
}

// A name that merely repeats the code, in whatever case, tells the reader nothing and counts as
// missing.
bool usable(const std::optional<QString>& name, const QString& code) {
  return name && !name->isEmpty() && name->compare(code, Qt::CaseInsensitive) != 0;
}

}  // namespace

// Tries the name of the full code, then that of its first part, then the caller's fallback, and
// last the code itself, so there is always something to show.
QString languageDisplayName(const QString& code, const QString& locale, const std::optional<QString>& fallback) {
  const QByteArray display = icuLocale(locale);
  if (const auto whole = icuDisplayName(display, code); usable(whole, code)) return *whole;
  const QStringList pieces = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
  if (!pieces.isEmpty())
    if (const auto language = icuDisplayName(display, pieces.first()); usable(language, code)) return *language;
  return fallback.value_or(code);
}

// Asks for the language's name in its own locale: "de" gives "Deutsch". A tag ICU refuses comes
// back unchanged.
QString nativeLanguageName(const QString& code) {
  const QByteArray own = icuLocale(code);
  if (own.isEmpty()) return code;
  const auto name = icuDisplayName(own, code);
  return usable(name, code) ? *name : code;
}

QString directionIdentifier(const QString& source, const QString& target) { return source + QLatin1Char('-') + target; }

// Builds both identifiers for each code and compares them whole, since codes may contain hyphens
// themselves and "zh-Hans-en" can't simply be split. A pair without English matches nothing.
std::optional<QString> languageCode(const QString& direction, const QStringList& codes) {
  const QString english = QStringLiteral("en");
  for (const QString& code : codes) {
    if (code == english) continue;
    if (directionIdentifier(code, english) == direction || directionIdentifier(english, code) == direction) return code;
  }
  return std::nullopt;
}

// The steps come in the order they must run: "de" to "fr" gives "de-en", then "en-fr". With
// English on one side a single step is enough, and equal languages need none.
QStringList pivotDirections(const QString& source, const QString& target) {
  const QString english = QStringLiteral("en");
  if (source == target) return {};
  if (source == english || target == english) return {directionIdentifier(source, target)};
  return {directionIdentifier(source, english), directionIdentifier(english, target)};
}

}  // namespace kelvane
