// A language as the translation engines name it: an identifier with its minimal and maximal forms
// (likely subtags removed or added), its explicit language code, script and region, and its name
// in the interface language. Two languages are the same language when their minimal identifiers
// are equal. Everything is worked out through ICU's locale data, never through QLocale, which
// folds unknown languages into "C".
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvane {

class KVLanguage {
 public:
  KVLanguage() = default;
  // Any BCP 47 tag or ICU locale identifier ("zh-Hant", "pt_BR"); kept in BCP 47 form.
  explicit KVLanguage(const QString& identifier);

  const QString& identifier() const { return identifier_; }
  // "zh-Hant" → "zh-TW", "en-Latn-US" → "en"; an identifier ICU cannot reduce stays as it is.
  const QString& minimalIdentifier() const { return minimal_; }
  // "zh" → "zh-Hans-CN", "en" → "en-Latn-US".
  const QString& maximalIdentifier() const { return maximal_; }
  // The parts given in the identifier itself (no likely subtags); none when absent.
  const std::optional<QString>& languageCode() const { return code_; }
  const std::optional<QString>& script() const { return script_; }
  const std::optional<QString>& region() const { return region_; }

  bool sameLanguage(const KVLanguage& other) const { return minimal_ == other.minimal_; }
  bool operator==(const KVLanguage& other) const { return identifier_ == other.identifier_; }

 private:
  QString identifier_;
  QString minimal_;
  QString maximal_;
  std::optional<QString> code_;
  std::optional<QString> script_;
  std::optional<QString> region_;
};

// ICU's name of an identifier (BCP 47) in the given display locale; the identifier itself when ICU
// knows no name.
QString languageDisplayName(const QString& identifier, const QString& displayLocale);
// ICU's name of a bare language code in the display locale; the code itself when unknown.
QString languageCodeDisplayName(const QString& code, const QString& displayLocale);

// The user's preferred languages, most preferred first: the system locale's interface languages
// without "C" and "POSIX".
QStringList preferredLanguageIdentifiers();
// The same list with the placeholders dropped, for a given list (what the one above reads).
QStringList withoutPlaceholderLocales(const QStringList& identifiers);

}  // namespace kelvane
