/*
 * Turns the bytes of the two JSON documents into structs and applies the rules that decide what
 * may be installed from them. Bytes go through topObject into a Fields reader; nested readers
 * write to the same error string, so one failure anywhere stops the rest and the whole document is
 * refused. From a finished catalog, usableBuild drops revoked builds and lets selectBuild test the
 * others against the tables of formats, compressions and roles. Language choices go through
 * KVLanguageDetector, limited to a given set of codes. The remaining checks decide whether catalog
 * text may become a folder name, a file name or an address. The only changeable shared state is
 * the preferred-language override, kept under a mutex.
 */
#include "langpack_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <mutex>

#include "l10n.h"
#include "language_detector.h"

namespace kelvane {

// Underscores at either end are kept. Between them the first word stays as written and later words
// get a capital and a lower-case rest, so "_catalog_SHA256" becomes "_catalogSha256".
QString camelCaseKey(const QString& key) {
  if (!key.contains(QLatin1Char('_'))) return key;
  qsizetype first = 0;
  while (first < key.size() && key[first] == QLatin1Char('_')) ++first;
  qsizetype last = key.size();
  while (last > first && key[last - 1] == QLatin1Char('_')) --last;
  // A key made only of underscores has no words, and words.first() below needs at least one.
  if (first == last) return key;
  const QStringList words = key.mid(first, last - first).split(QLatin1Char('_'), Qt::SkipEmptyParts);
  QString out = key.left(first) + words.first();
  for (qsizetype i = 1; i < words.size(); ++i) out += words[i].left(1).toUpper() + words[i].mid(1).toLower();
  return out + key.mid(last);
}

namespace {

// One JSON object with its keys in camel case, read field by field; the first failure is kept
// with the path of the field, and every later read is skipped.
class Fields {
 public:
  Fields(const QJsonObject& object, QString path, QString* error) : path_(std::move(path)), error_(error) {
    // Two spellings of one name fall together here and the later one in key order wins: "min_abi"
    // sorts after "minAbi", so its value is the one kept.
    for (auto it = object.begin(); it != object.end(); ++it) values_.insert_or_assign(camelCaseKey(it.key()), *it);
  }

  // The error text doubles as the failure flag, so it must be empty when reading starts.
  bool failed() const { return !error_->isEmpty(); }

  std::optional<QJsonValue> optional(const char* name) {
    if (failed()) return std::nullopt;
    const auto found = values_.find(QString::fromLatin1(name));
    // A JSON null counts as absent, so a required field set to null is reported as missing, not as
    // a wrong type.
    if (found == values_.end() || found->second.isNull()) return std::nullopt;
    return found->second;
  }
  std::optional<QJsonValue> required(const char* name) {
    std::optional<QJsonValue> value = optional(name);
    if (!value && !failed()) fail(at(name), QStringLiteral("desktop.langpack.jsonMissing"));
    return value;
  }

  // The empty or zero value returned after a failure is only a placeholder; the document readers
  // return the error instead of the struct that holds it.
  QString string(const char* name) { return asString(required(name), name).value_or(QString()); }
  std::optional<QString> optionalString(const char* name) { return asString(optional(name), name); }
  int64_t integer(const char* name) { return asInteger(required(name), name).value_or(0); }
  std::optional<int64_t> optionalInteger(const char* name) { return asInteger(optional(name), name); }
  QStringList strings(const char* name) { return asStrings(required(name), name).value_or(QStringList()); }
  std::optional<QStringList> optionalStrings(const char* name) { return asStrings(optional(name), name); }

  // Each element of an array of objects, read by `read` with its own Fields.
  template <class T, class Read>
  std::optional<std::vector<T>> objects(std::optional<QJsonValue> value, const char* name, Read read) {
    if (!value || failed()) return std::nullopt;
    return objectsAt<T>(*value, at(name), read);
  }
  template <class T, class Read>
  std::optional<std::vector<T>> objectsAt(const QJsonValue& value, const QString& path, Read read) {
    if (failed()) return std::nullopt;
    if (!value.isArray()) return fail(path, QStringLiteral("desktop.langpack.jsonType")), std::nullopt;
    std::vector<T> out;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size() && !failed(); ++i) {
      const QString itemPath = path + QStringLiteral("[%1]").arg(i);
      if (!array[i].isObject()) return fail(itemPath, QStringLiteral("desktop.langpack.jsonType")), std::nullopt;
      // The child shares error_ and carries its full path, so a message can name a place such as
      // directions["en-de"][0].files[2].pack.size.
      Fields fields(array[i].toObject(), itemPath, error_);
      out.push_back(read(fields));
    }
    // An element that failed has already been pushed with placeholder values, so the whole list is
    // dropped.
    if (failed()) return std::nullopt;
    return out;
  }
  template <class T, class Read>
  std::optional<T> object(std::optional<QJsonValue> value, const char* name, Read read) {
    if (!value || failed()) return std::nullopt;
    if (!value->isObject()) return wrongType(name), std::nullopt;
    Fields fields(value->toObject(), at(name), error_);
    T out = read(fields);
    if (failed()) return std::nullopt;
    return out;
  }
  // A string-keyed map whose keys are data: never converted.
  template <class T, class Read>
  std::optional<std::map<QString, T>> map(std::optional<QJsonValue> value, const char* name, Read read) {
    if (!value || failed()) return std::nullopt;
    if (!value->isObject()) return wrongType(name), std::nullopt;
    std::map<QString, T> out;
    const QJsonObject object = value->toObject();
    for (auto it = object.begin(); it != object.end() && !failed(); ++it) {
      // The callback gets this object for reporting errors, plus the raw value and its ready-made
      // path, because a map value may be an object (basePolicy) or an array (directions).
      std::optional<T> item = read(*this, *it, at(name) + QStringLiteral("[\"%1\"]").arg(it.key()));
      if (item) out.insert_or_assign(it.key(), std::move(*item));
    }
    if (failed()) return std::nullopt;
    return out;
  }

  QString at(const char* name) const {
    return path_.isEmpty() ? QString::fromLatin1(name) : path_ + QLatin1Char('.') + QString::fromLatin1(name);
  }
  void fail(const QString& path, const QString& key) {
    // Later failures must not overwrite the first, which is the one nearest the cause.
    if (!failed()) *error_ = l10n::localizedString(key, {path});
  }
  void wrongType(const char* name) { fail(at(name), QStringLiteral("desktop.langpack.jsonType")); }
  QString* error() const { return error_; }

 private:
  std::optional<QString> asString(const std::optional<QJsonValue>& value, const char* name) {
    if (!value || failed()) return std::nullopt;
    if (!value->isString()) return wrongType(name), std::nullopt;
    return value->toString();
  }
  std::optional<int64_t> asInteger(const std::optional<QJsonValue>& value, const char* name) {
    if (!value || failed()) return std::nullopt;
    // The reader keeps integer literals as exact 64-bit values; a number with a fraction, or one
    // beyond 64 bits, is no integer.
    const QVariant variant = value->toVariant();
    // Taking the integer directly keeps 9007199254740993 exact; going through a double would round
    // it to 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    if (value->isDouble()) {
      const double d = value->toDouble();
      // A number held as a double passes only when it is whole and at most 2^53 in size, the range
      // in which doubles represent every integer. 5.5 is reported as a wrong type.
      if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) return static_cast<int64_t>(d);
    }
    return wrongType(name), std::nullopt;
  }
  std::optional<QStringList> asStrings(const std::optional<QJsonValue>& value, const char* name) {
    if (!value || failed()) return std::nullopt;
    if (!value->isArray()) return wrongType(name), std::nullopt;
    QStringList out;
    for (const QJsonValue& item : value->toArray()) {
      // One element that is not a string fails the whole list, and the message names the list, not
      // the element.
      if (!item.isString()) return wrongType(name), std::nullopt;
      out << item.toString();
    }
    return out;
  }

  std::map<QString, QJsonValue> values_;
  QString path_;
  QString* error_;
};

// Broken syntax is reported with its offset; valid JSON with something else at the top, such as an
// array, gets its own message.
std::expected<QJsonObject, QString> topObject(const QByteArray& bytes) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return std::unexpected(
        l10n::localizedString(QStringLiteral("desktop.langpack.jsonSyntax"), {QString::number(parseError.offset)}));
  if (!document.isObject())
    return std::unexpected(l10n::localizedString(QStringLiteral("desktop.langpack.jsonNotObject")));
  return document.object();
}

// Like the other struct readers, this needs no failure check: after a bad field the later reads
// return placeholders, and the Fields method that called it discards the result.
LangPackCatalog::Pack readPack(Fields& f) {
  LangPackCatalog::Pack pack;
  pack.compression = f.string("compression");
  pack.path = f.string("path");
  pack.size = f.integer("size");
  pack.sha256 = f.string("sha256");
  return pack;
}

// The sha256 and size at this level go to gunzipVerify for the unpacked file, while pack.sha256 is
// compared with the downloaded file before unpacking. The two digests must not be swapped.
LangPackCatalog::File readFile(Fields& f) {
  LangPackCatalog::File file;
  file.role = f.string("role");
  file.upstreamName = f.optionalString("upstreamName");
  file.size = f.integer("size");
  file.sha256 = f.string("sha256");
  if (auto pack = f.object<LangPackCatalog::Pack>(f.required("pack"), "pack", readPack)) file.pack = *pack;
  return file;
}

// An empty "files" array is accepted here; selectBuild passes over such a build later.
LangPackCatalog::Build readBuild(Fields& f) {
  LangPackCatalog::Build build;
  build.build = f.string("build");
  build.upstreamVersion = f.optionalString("upstreamVersion");
  build.format = f.string("format");
  build.minAbi = f.integer("minAbi");
  build.minAppVersion = f.optionalString("minAppVersion");
  build.platforms = f.optionalStrings("platforms");
  if (auto files = f.objects<LangPackCatalog::File>(f.required("files"), "files", readFile)) build.files = *files;
  return build;
}

LangPackCatalog::Language readLanguage(Fields& f) {
  LangPackCatalog::Language language;
  language.code = f.string("code");
  language.nameEn = f.optionalString("nameEn");
  language.directions = f.strings("directions");
  language.rank = f.optionalInteger("rank");
  return language;
}

}  // namespace

// Checks presence and type only; the values themselves, such as the schema number, are not
// compared with anything here.
std::expected<LangPackPointer, QString> readLangPackPointer(const QByteArray& bytes) {
  auto object = topObject(bytes);
  if (!object) return std::unexpected(object.error());
  QString error;
  // Fields keeps a pointer to error, so the string must outlive it and every nested reader.
  Fields f(*object, QString(), &error);
  LangPackPointer pointer;
  pointer.schema = f.integer("schema");
  pointer.serial = f.integer("serial");
  pointer.catalog = f.string("catalog");
  pointer.catalogSha256 = f.string("catalogSha256");
  pointer.catalogSig = f.string("catalogSig");
  pointer.keyId = f.string("keyId");
  pointer.fileBases = f.strings("fileBases");
  if (f.failed()) return std::unexpected(error);
  return pointer;
}

std::expected<LangPackCatalog, QString> readLangPackCatalog(const QByteArray& bytes) {
  auto object = topObject(bytes);
  if (!object) return std::unexpected(object.error());
  QString error;
  Fields f(*object, QString(), &error);
  LangPackCatalog catalog;
  catalog.schema = f.integer("schema");
  catalog.serial = f.integer("serial");
  catalog.createdAt = f.optionalString("createdAt");
  // All parts of the source are optional: an absent object leaves source unset, while an empty one
  // gives a Source with no values.
  catalog.source = f.object<LangPackCatalog::Source>(f.optional("source"), "source", [](Fields& s) {
    return LangPackCatalog::Source{s.optionalString("name"), s.optionalString("license"), s.optionalString("upstream")};
  });
  catalog.pivot = f.optionalString("pivot");
  catalog.basePolicy = f.map<LangPackCatalog::BasePolicy>(
      f.optional("basePolicy"), "base_policy",
      [](Fields& parent, const QJsonValue& value, const QString& path) -> std::optional<LangPackCatalog::BasePolicy> {
        if (!value.isObject()) return parent.fail(path, QStringLiteral("desktop.langpack.jsonType")), std::nullopt;
        // Passing on the parent's error string is what makes a bad policy entry fail the whole
        // catalog.
        Fields p(value.toObject(), path, parent.error());
        LangPackCatalog::BasePolicy policy{p.string("mode"), p.string("language")};
        if (p.failed()) return std::nullopt;
        return policy;
      });
  catalog.revokedBuilds = f.optionalStrings("revokedBuilds");
  if (auto languages = f.objects<LangPackCatalog::Language>(f.required("languages"), "languages", readLanguage))
    catalog.languages = *languages;
  // Each direction maps to an array of builds whose order is kept, because selectBuild takes the
  // first one that fits.
  auto directions = f.map<std::vector<LangPackCatalog::Build>>(
      f.required("directions"), "directions", [](Fields& parent, const QJsonValue& value, const QString& path) {
        return parent.objectsAt<LangPackCatalog::Build>(value, path, readBuild);
      });
  if (directions) catalog.directions = std::move(*directions);
  if (f.failed()) return std::unexpected(error);
  return catalog;
}

// A build whose format is not listed here is skipped by selectBuild, so a catalog may offer other
// formats without becoming unreadable.
const std::set<QString>& supportedPackFormats() {
  static const std::set<QString> formats{QStringLiteral("bergamot-intgemm8-alphas")};
  return formats;
}

// The compression is tested per file, and one file packed in another way rules out its whole
// build.
const std::set<QString>& supportedPackCompressions() {
  static const std::set<QString> compressions{QStringLiteral("gzip")};
  return compressions;
}

// Serves two steps: selectBuild accepts only roles that are keys here, and the installer takes the
// file name from the value, so catalog text does not name an installed file.
const std::map<QString, QString>& modelFileNames() {
  static const std::map<QString, QString> names{
      {QStringLiteral("model"), QStringLiteral("model.intgemm.alphas.bin")},
      {QStringLiteral("lex"), QStringLiteral("lex.s2t.bin")},
      {QStringLiteral("vocab"), QStringLiteral("vocab.spm")},
      {QStringLiteral("srcvocab"), QStringLiteral("srcvocab.spm")},
      {QStringLiteral("trgvocab"), QStringLiteral("trgvocab.spm")},
  };
  return names;
}

// Reads the leading digits of each dot-separated part: "1.2.3-beta" gives 1, 2, 3 and "v2.1" gives
// 0, 1. Empty parts are dropped, so "1..2" gives 1, 2.
std::vector<int64_t> versionComponents(const QString& version) {
  std::vector<int64_t> out;
  for (const QString& part : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    qsizetype digits = 0;
    while (digits < part.size() && part[digits] >= QLatin1Char('0') && part[digits] <= QLatin1Char('9')) ++digits;
    const QByteArray run = part.left(digits).toLatin1();
    int64_t value = 0;
    const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
    // A part without leading digits counts as 0, and so does a number too large for 64 bits.
    out.push_back(digits > 0 && error == std::errc() && end == run.data() + run.size() ? value : 0);
  }
  return out;
}

// Suffixes play no part, since versionComponents drops them: "1.2.0-beta" becomes 1, 2, 0 and
// equals "1.2".
int compareVersions(const QString& a, const QString& b) {
  const std::vector<int64_t> x = versionComponents(a);
  const std::vector<int64_t> y = versionComponents(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const int64_t p = i < x.size() ? x[i] : 0;
    const int64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

// Counting as 0.0.0 makes selectBuild skip every build that asks for a minimum version above zero.
QString currentAppShortVersion() {
  const QString version = QStringLiteral(KELVANE_LANGPACK_APP_VERSION);
  return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

// List order is the order of preference: the first build to pass every test wins, even if a later
// one has a higher version.
std::optional<LangPackCatalog::Build> selectBuild(const std::vector<LangPackCatalog::Build>& builds, int64_t abi,
                                                  const QString& appVersion, const QString& platform) {
  for (const LangPackCatalog::Build& build : builds) {
    if (!supportedPackFormats().contains(build.format)) continue;
    if (build.minAbi > abi) continue;
    if (build.minAppVersion && compareVersions(appVersion, *build.minAppVersion) < 0) continue;
    // No platform list means every platform, but an empty list matches none.
    if (build.platforms && !build.platforms->contains(platform)) continue;
    if (build.files.empty()) continue;
    std::set<QString> roles;
    bool usable = true;
    for (const LangPackCatalog::File& file : build.files) {
      // A single unknown role or compression spoils the build, because installing needs all of its
      // files and stops at a role without a file name.
      usable =
          usable && modelFileNames().contains(file.role) && supportedPackCompressions().contains(file.pack.compression);
      roles.insert(file.role);
    }
    if (!usable || !roles.contains(QStringLiteral("model"))) continue;
    // Either "vocab" or both "srcvocab" and "trgvocab" must be there: model, lex and srcvocab
    // alone are not enough. "lex" is not demanded.
    if (!roles.contains(QStringLiteral("vocab")) &&
        !(roles.contains(QStringLiteral("srcvocab")) && roles.contains(QStringLiteral("trgvocab"))))
      continue;
    return build;
  }
  return std::nullopt;
}

std::optional<LangPackCatalog::Build> LangPackCatalog::usableBuild(const QString& direction) const {
  const auto found = directions.find(direction);
  if (found == directions.end()) return std::nullopt;
  // A revoked build must never be installed again, so it is not offered to the choice at all.
  std::vector<Build> candidates;
  // With revoked builds removed before the choice, the next fitting build in the list takes their
  // place. The comparison is on the exact build text.
  for (const Build& build : found->second)
    if (!revokedBuilds || !revokedBuilds->contains(build.build)) candidates.push_back(build);
  return selectBuild(candidates, kLangPackAbi, currentAppShortVersion(), QString::fromLatin1(kLangPackPlatform));
}

// Without a catalog, a policy table or an entry for the region, the answer is the fallback, which
// is not checked against the catalog's languages.
QString LangPackCatalog::baseLanguage(const std::optional<LangPackCatalog>& catalog, const QString& region,
                                      const QStringList& preferredLanguages) {
  const QString fallback = QStringLiteral("zh-Hans");
  if (!catalog || !catalog->basePolicy) return fallback;
  const auto entry = catalog->basePolicy->find(region);
  if (entry == catalog->basePolicy->end()) return fallback;
  std::set<QString> codes;
  for (const Language& language : catalog->languages) codes.insert(language.code);
  if (entry->second.mode == QStringLiteral("system_preferred")) {
    const KVLanguageDetector detector(codes, nullptr);
    for (const QString& preferred : preferredLanguages) {
      const std::optional<QString> code = detector.catalogCode(preferred);
      // English is passed over because a direction pairs "en" with another language; preferences
      // that resolve to "en" and then "de" give "de".
      if (code && *code != QStringLiteral("en")) return *code;
    }
  }
  // Reached for any other mode, or when no preference fits. The policy's language counts only if
  // the catalog lists it.
  return codes.contains(entry->second.language) ? entry->second.language : fallback;
}

QString resolveTranslateTarget(const std::optional<QString>& saved, std::set<QString> known,
                               const QStringList& preferredLanguages) {
  // English is a valid target even when the caller's set lacks it. The set is taken by value, so
  // the caller's own copy does not change.
  known.insert(QStringLiteral("en"));
  const KVLanguageDetector detector(known, nullptr);
  // A saved target that is no longer known is no error; the search moves on to the preferences.
  // The detector's code is returned, not the saved text.
  if (saved)
    if (const auto code = detector.catalogCode(*saved)) return *code;
  for (const QString& preferred : preferredLanguages)
    if (const auto code = detector.catalogCode(preferred)) return *code;
  return QStringLiteral("en");
}

namespace {
// Guards preferredOverride, which a test may set while another thread reads it.
std::mutex preferredLock;
std::optional<QStringList> preferredOverride;
}  // namespace

QStringList systemPreferredLanguages() {
  {
    // The lock is held only while the override is copied and is released before the system is
    // asked.
    std::lock_guard guard(preferredLock);
    if (preferredOverride) return *preferredOverride;
  }
  return QLocale::system().uiLanguages();
}

// Passing nullopt brings the system's list back, while an empty list is an override that means no
// preferences at all.
void setPreferredLanguagesForTesting(std::optional<QStringList> languages) {
  std::lock_guard guard(preferredLock);
  preferredOverride = std::move(languages);
}

// The pattern must match the whole text and admits no dot or slash, so the identifier stays a
// single path segment in the staging and models folders. "en-zh-Hans" and "zh-Hans-en" pass;
// "de-fr" and "en-" do not.
bool isSafeDirectionId(const QString& direction) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("en-[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*|[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*-en")));
  return direction.size() <= 64 && form.match(direction).hasMatch();
}

// Both letter cases pass, so code that compares digests or looks up a download must lower the text
// first, as the installer does.
bool isPackDigestName(const QString& digest) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{64}")));
  return form.match(digest).hasMatch();
}

std::optional<QUrl> packUrl(const QUrl& fileBase, const QString& path) {
  // The base must name a host and carry no query or fragment, since the pack path is appended to
  // its path.
  if (path.isEmpty() || !fileBase.isValid() || fileBase.host().isEmpty() || fileBase.hasQuery() ||
      fileBase.hasFragment())
    return std::nullopt;
  // Spaces and control characters are refused along with the characters that would start a query,
  // a fragment or a scheme.
  for (const QChar c : path)
    if (c.unicode() < 0x21 || c.unicode() == 0x7f || c == QLatin1Char('?') || c == QLatin1Char('#') ||
        c == QLatin1Char('\\') || c == QLatin1Char(':'))
      return std::nullopt;
  static const QRegularExpression encodedSeparator(QStringLiteral("%(?:2f|5c|2e|00)"),
                                                   QRegularExpression::CaseInsensitiveOption);
  // Looked for in the raw text because the segment test below sees only plain characters:
  // "a/%2e%2e/b" would pass it.
  if (encodedSeparator.match(path).hasMatch()) return std::nullopt;
  // The split keeps empty parts, so "/a", "a//b" and "a/" are all refused.
  for (const QString& segment : path.split(QLatin1Char('/')))
    if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral("..")) return std::nullopt;

  QUrl base = fileBase;
  // Resolving replaces whatever follows the last slash: with base path "/packs", "x.gz" would
  // become "/x.gz" instead of "/packs/x.gz".
  if (!base.path().endsWith(QLatin1Char('/'))) base.setPath(base.path() + QLatin1Char('/'));
  const QUrl relative(path, QUrl::StrictMode);
  if (!relative.isValid() || !relative.isRelative()) return std::nullopt;
  const QUrl resolved = base.resolved(relative);
  // Tests the outcome as well as the input: the origin must be unchanged and the path must be
  // longer than the base path it starts with, so the base itself is never returned.
  if (!resolved.isValid() || resolved.scheme() != base.scheme() || resolved.host() != base.host() ||
      resolved.port() != base.port() || resolved.userInfo() != base.userInfo() ||
      !resolved.path().startsWith(base.path()) || resolved.path().size() <= base.path().size())
    return std::nullopt;
  return resolved;
}

}  // namespace kelvane
