// The language-pack pointer and catalog: the two JSON documents the pack storage serves, their
// strict readers, and the pure rules over them (build choice, versions, base language, translation
// target), with the checks that keep catalog values from naming places they must not.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kelvane {

struct LangPackPointer {
  int64_t schema = 0;
  int64_t serial = 0;
  QString catalog;
  QString catalogSha256;
  QString catalogSig;
  QString keyId;
  QStringList fileBases;
  bool operator==(const LangPackPointer&) const = default;
};

struct LangPackCatalog {
  struct Source {
    std::optional<QString> name;
    std::optional<QString> license;
    std::optional<QString> upstream;
    bool operator==(const Source&) const = default;
  };
  struct BasePolicy {
    QString mode;
    QString language;
    bool operator==(const BasePolicy&) const = default;
  };
  struct Language {
    QString code;
    std::optional<QString> nameEn;
    QStringList directions;
    std::optional<int64_t> rank;
    bool operator==(const Language&) const = default;
  };
  struct Pack {
    QString compression;
    QString path;
    int64_t size = 0;
    QString sha256;
    bool operator==(const Pack&) const = default;
  };
  struct File {
    QString role;
    std::optional<QString> upstreamName;
    int64_t size = 0;
    QString sha256;
    Pack pack;
    bool operator==(const File&) const = default;
  };
  struct Build {
    QString build;
    std::optional<QString> upstreamVersion;
    QString format;
    int64_t minAbi = 0;
    std::optional<QString> minAppVersion;
    std::optional<QStringList> platforms;
    std::vector<File> files;
    bool operator==(const Build&) const = default;
  };

  int64_t schema = 0;
  int64_t serial = 0;
  std::optional<QString> createdAt;
  std::optional<Source> source;
  std::optional<QString> pivot;
  std::optional<std::map<QString, BasePolicy>> basePolicy;
  std::optional<QStringList> revokedBuilds;
  std::vector<Language> languages;
  std::map<QString, std::vector<Build>> directions;
  bool operator==(const LangPackCatalog&) const = default;

  // The build of `direction` that this program would install: the first usable one (selectBuild
  // with this program's interface version, version and platform) that "revoked_builds" does not
  // name; none when the direction is absent or has no such build.
  std::optional<Build> usableBuild(const QString& direction) const;

  // The language whose pack is installed on its own: the region's policy, else "zh-Hans".
  static QString baseLanguage(const std::optional<LangPackCatalog>& catalog, const QString& region,
                              const QStringList& preferredLanguages);
};

// Strict readers: object keys are taken from snake_case to camel case before matching (map keys
// are data and stay), unknown keys are ignored, a missing required field or a wrong type fails
// the document, integers are exact 64-bit values. The error names the field.
std::expected<LangPackPointer, QString> readLangPackPointer(const QByteArray& bytes);
std::expected<LangPackCatalog, QString> readLangPackCatalog(const QByteArray& bytes);

// "catalog_sha256" -> "catalogSha256"; a key without "_" stays as it is.
QString camelCaseKey(const QString& snakeCaseKey);

const std::set<QString>& supportedPackFormats();
const std::set<QString>& supportedPackCompressions();
// Role -> installed file name ("model" -> "model.intgemm.alphas.bin", ...).
const std::map<QString, QString>& modelFileNames();

// The translation-kernel interface version the program supports, and the platform word.
inline constexpr int64_t kLangPackAbi = 1;
inline constexpr const char* kLangPackPlatform = "linux-x64";

// The first build usable here, in list order; none when no build qualifies.
std::optional<LangPackCatalog::Build> selectBuild(const std::vector<LangPackCatalog::Build>& builds, int64_t abi,
                                                  const QString& appVersion, const QString& platform);
std::vector<int64_t> versionComponents(const QString& version);
// -1, 0 or 1; a missing component counts as 0 (1.2 = 1.2.0, 1.10 > 1.9).
int compareVersions(const QString& a, const QString& b);
// The program's version (the application's version text), "0.0.0" when it has none.
QString currentAppShortVersion();

// The saved target when known, else the first preferred language known, else "en".
QString resolveTranslateTarget(const std::optional<QString>& saved, std::set<QString> known,
                               const QStringList& preferredLanguages);
// The system's preferred languages in the user's order; tests may put their own in place.
QStringList systemPreferredLanguages();
void setPreferredLanguagesForTesting(std::optional<QStringList> languages);

// Whether a direction identifier may name a folder: "code-en" or "en-code", the code made of
// ASCII letters and digits in hyphen-separated groups.
bool isSafeDirectionId(const QString& direction);
// Whether a pack's "sha256" text may name a download file: exactly 64 hexadecimal digits.
bool isPackDigestName(const QString& digest);
// The address of a pack below a file base: the path must be relative, with no "..", no empty or
// "." segment, no scheme, query, fragment, backslash or percent-encoded slash or dot, and the result
// must stay below the base. None otherwise.
std::optional<QUrl> packUrl(const QUrl& fileBase, const QString& path);

}  // namespace kelvane
