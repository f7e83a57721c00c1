/*
 * Turns a language identifier in BCP 47 or ICU spelling into the tag, the maximal and minimal
 * forms and the explicit parts a KVLanguage holds, and looks up display names. Input first goes
 * through icuIdentifier, because the ICU calls after it work on ICU identifiers; languageTag
 * brings the stored forms back to BCP 47. ICU failures don't surface as errors: each helper falls
 * back to its input or to no value.
 */
#include "language_identity.h"

#include <QLocale>

#include <unicode/uloc.h>

#include <array>

namespace kelvane {
namespace {

constexpr int kCapacity = ULOC_FULLNAME_CAPACITY;

// A BCP 47 tag (or an ICU identifier) in ICU's own form; empty when ICU refuses it.
QByteArray icuIdentifier(const QString& identifier) {
  const QByteArray tag = identifier.toUtf8();
  std::array<char, kCapacity> out{};
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  // ICU can take just the leading part of a tag without setting an error, so the parsed length,
  // compared in UTF-8 bytes, is what shows that the whole tag was accepted.
  uloc_forLanguageTag(tag.constData(), out.data(), kCapacity, &parsed, &status);
  // A tag with "_" is not BCP 47 but is already ICU's form.
  if (U_FAILURE(status) || parsed != tag.size()) return tag;
  return QByteArray(out.data());
}

QString languageTag(const QByteArray& icu) {
  std::array<char, kCapacity> out{};
  UErrorCode status = U_ZERO_ERROR;
  uloc_toLanguageTag(icu.constData(), out.data(), kCapacity, false, &status);
  if (U_FAILURE(status)) return QString::fromUtf8(icu).replace(QLatin1Char('_'), QLatin1Char('-'));
  return QString::fromUtf8(out.data());
}

using Transform = int32_t (*)(const char*, char*, int32_t, UErrorCode*);

QByteArray transformed(const QByteArray& icu, Transform transform) {
  std::array<char, kCapacity> out{};
  UErrorCode status = U_ZERO_ERROR;
  transform(icu.constData(), out.data(), kCapacity, &status);
  // Output that exactly fills the buffer has no terminating zero, and ICU reports that as a mere
  // warning. The QByteArray built below reads up to a zero, so this case has to leave here too.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return icu;
  return QByteArray(out.data());
}

using Part = int32_t (*)(const char*, char*, int32_t, UErrorCode*);

// ICU gives length 0 for a part the identifier lacks, so "zh-Hant" yields a script but no region.
std::optional<QString> part(const QByteArray& icu, Part get) {
  std::array<char, kCapacity> out{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = get(icu.constData(), out.data(), kCapacity, &status);
  if (U_FAILURE(status) || length <= 0) return std::nullopt;
  return QString::fromUtf8(out.data(), length);
}

using DisplayFunction = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);

QString display(const QString& identifier, const QString& displayLocale, DisplayFunction function) {
  const QByteArray icu = icuIdentifier(identifier);
  const QByteArray locale = icuIdentifier(displayLocale);
  std::array<UChar, 256> out{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = function(icu.constData(), locale.constData(), out.data(), out.size(), &status);
  // The default warning means ICU found no name in its data. A name too long for the 256 units
  // sets a failure status and also ends in the identifier.
  if (U_FAILURE(status) || length <= 0 || status == U_USING_DEFAULT_WARNING) return identifier;
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(out.data()), length);
}

}  // namespace

KVLanguage::KVLanguage(const QString& identifier) {
  const QByteArray icu = icuIdentifier(identifier.trimmed());
  identifier_ = languageTag(icu);
  maximal_ = languageTag(transformed(icu, uloc_addLikelySubtags));
  minimal_ = languageTag(transformed(icu, uloc_minimizeSubtags));
  // Read from the identifier as given, not from the maximal form, so "zh" has no script although
  // its maximal form carries "Hans".
  code_ = part(icu, uloc_getLanguage);
  if (code_ == QLatin1String("und")) code_.reset();
  script_ = part(icu, uloc_getScript);
  region_ = part(icu, uloc_getCountry);
}

QString languageDisplayName(const QString& identifier, const QString& displayLocale) {
  return display(identifier, displayLocale, uloc_getDisplayName);
}

QString languageCodeDisplayName(const QString& code, const QString& displayLocale) {
  return display(code, displayLocale, uloc_getDisplayLanguage);
}

QStringList withoutPlaceholderLocales(const QStringList& identifiers) {
  QStringList kept;
  for (const QString& identifier : identifiers)
    if (identifier != QLatin1String("C") && identifier != QLatin1String("POSIX")) kept << identifier;
  return kept;
}

QStringList preferredLanguageIdentifiers() { return withoutPlaceholderLocales(QLocale::system().uiLanguages()); }

}  // namespace kelvane
