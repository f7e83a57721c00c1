// Which language a piece of recognised text is written in, and language identifiers of any origin
// (a locale, a recogniser's answer, a setting, a catalog entry) turned into the codes the
// language-pack catalog writes ("zh-Hans", "nb", "fil"). A direction identifier is the source code,
// "-" and the target code ("ja-en", "en-zh-Hans"); English is the pivot of two-step translations.
//
// Detection counts letters per script first: kana, Hangul, Thai, Hebrew and Greek decide at once.
// Only enough Latin or Han text goes to the statistical recogniser (CLD2 here), whose answers are
// kept only within the detector's catalog. Everything is pure and may run on any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kelvane {

// One answer of a statistical recogniser: its language identifier and probability (0 to 1).
struct LanguageHypothesis {
  QString identifier;
  double probability = 0;
  bool operator==(const LanguageHypothesis&) const = default;
};

// A statistical language recogniser: its best few hypotheses for a text, best first. It is never
// restricted: the detector filters the answers by its catalog.
class LanguageRecognizer {
 public:
  virtual ~LanguageRecognizer() = default;
  virtual std::vector<LanguageHypothesis> hypotheses(const QString& text) const = 0;
};

// CLD2 over its base tables, in best-effort mode, its top three results with percent/100 as the
// probability. Shared, stateless.
std::shared_ptr<const LanguageRecognizer> cld2Recognizer();

class KVLanguageDetector {
 public:
  enum class ScriptClass { latin, han, kana, hangul, cyrillic, arabic, other, none };

  struct ScriptCounts {
    int64_t letters = 0;
    int64_t latin = 0;
    int64_t han = 0;
    int64_t kana = 0;
    int64_t hangul = 0;
    int64_t thai = 0;
    int64_t hebrew = 0;
    int64_t greek = 0;
    int64_t cyrillic = 0;
    int64_t arabic = 0;
    bool operator==(const ScriptCounts&) const = default;
  };

  // The recogniser reads at most this many characters (grapheme clusters) of a text.
  static constexpr qsizetype kRecognizerCharacters = 2000;
  static constexpr double kMinimumProbability = 0.5;

  // `catalog`: the codes the detector may answer; empty accepts any code.
  explicit KVLanguageDetector(std::set<QString> catalog = {},
                              std::shared_ptr<const LanguageRecognizer> recognizer = cld2Recognizer());

  const std::set<QString>& catalog() const { return catalog_; }

  // The code as the catalog writes it, or none (blank input, only separators, not in the catalog).
  std::optional<QString> catalogCode(QStringView identifier) const;
  // The language of a whole document, its lines joined with "\n".
  std::optional<QString> detectLanguage(const QStringList& lines) const;
  static ScriptCounts scriptCounts(QStringView text);
  static ScriptClass dominantScript(const ScriptCounts& counts);
  // Whether any kana, Hangul, Thai, Hebrew or Greek letter decides the language by itself.
  static bool hasDecisiveScript(const ScriptCounts& counts);
  // The language a decisive script names (kana, Hangul, Thai, Hebrew, Greek), within the catalog.
  std::optional<QString> scriptLanguage(const ScriptCounts& counts) const;
  // The recogniser's answer within the catalog, when its probability is at least 0.5.
  std::optional<QString> recognizeLanguage(const QString& text) const;
  // Whether text in `script` can plausibly be in `language` (codes compared exactly).
  static bool isCompatible(ScriptClass script, const QString& language);

 private:
  std::set<QString> catalog_;
  std::shared_ptr<const LanguageRecognizer> recognizer_;
};

// The languages of non-Latin script (33 codes).
const std::set<QString>& nonLatinLanguages();

// A name to show for `code` in the display locale `locale` (a BCP 47 tag such as "zh"): the
// locale data's name of the whole code, else of its language, else `fallback`, else the code.
QString languageDisplayName(const QString& code, const QString& locale, const std::optional<QString>& fallback = {});
// The language's name in its own language, else the code.
QString nativeLanguageName(const QString& code);
// The non-English code among `codes` whose direction to or from English is `direction`.
std::optional<QString> languageCode(const QString& direction, const QStringList& codes);
// The directions that take `source` to `target`: none, one, or two through English.
QStringList pivotDirections(const QString& source, const QString& target);
// "ja" and "en" joined into "ja-en".
QString directionIdentifier(const QString& source, const QString& target);

}  // namespace kelvane
