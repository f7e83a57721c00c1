// The pointer and catalog readers (key rule, required fields, types, exact integers), versions,
// the build choice, the base language and translation target, and the checks that keep catalog
// values from naming folders, files or addresses they must not.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "langpack_catalog.h"

namespace kelvane {
namespace {

// Initialized at namespace scope, so it takes effect before main runs the tests. The environment
// is built on QCoreApplication, so no GUI application is involved.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// The tests below derive variants by replacing exact pieces of this text. If a piece is respelled
// here, its replace call finds nothing and the variant silently stays the valid pointer, so keep
// both in step.
const char* kPointer = R"({"schema":1,"serial":42,"catalog":"catalogs/42.json","catalog_sha256":"ab",
  "catalog_sig":"c2ln","key_id":"lp-2026-1","file_bases":["https://a.example/p/"]})";

// Extra members are inserted right before "languages" and must bring their own trailing comma, or
// the result is not valid JSON.
QByteArray catalogWith(const QByteArray& languages, const QByteArray& directions, const QByteArray& extra = {}) {
  return "{\"schema\":1,\"serial\":42," + extra + "\"languages\":" + languages + ",\"directions\":" + directions + "}";
}

TEST(LangPackCatalog, ReadsThePointerWithEitherKeySpellingAndRefusesMissingOrWrongFields) {
  auto pointer = readLangPackPointer(kPointer);
  ASSERT_TRUE(pointer) << pointer.error().toStdString();
  EXPECT_EQ(pointer->serial, 42);
  EXPECT_EQ(pointer->catalogSha256, QStringLiteral("ab"));
  EXPECT_EQ(pointer->keyId, QStringLiteral("lp-2026-1"));
  EXPECT_EQ(pointer->fileBases, QStringList{QStringLiteral("https://a.example/p/")});

  // Only this one key is respelled, so the object mixes both spellings and must still be read.
  QByteArray camel = kPointer;
  camel.replace("catalog_sha256", "catalogSha256");
  ASSERT_TRUE(readLangPackPointer(camel));
  EXPECT_EQ(readLangPackPointer(camel)->catalogSha256, QStringLiteral("ab"));

  // An empty list is accepted, whereas leaving the field out is refused in the table below.
  QByteArray emptyBases = kPointer;
  emptyBases.replace(R"(["https://a.example/p/"])", "[]");
  ASSERT_TRUE(readLangPackPointer(emptyBases));
  EXPECT_TRUE(readLangPackPointer(emptyBases)->fileBases.isEmpty());

  // Each case swaps one piece of the valid pointer, so just one thing is wrong at a time. Serials
  // given as a string, as a fraction or as 9223372036854775808, one above the int64_t maximum, are
  // refused, as is an explicit null for a required string. Errors use the camel-case field name
  // even though the input is spelled with underscores.
  struct Case {
    const char* from;
    const char* to;
    const char* named;  // the field the error must name
  } refused[] = {
      {R"(,"file_bases":["https://a.example/p/"])", "", "fileBases"},
      {R"("serial":42)", R"("serial":"42")", "serial"},
      {R"("serial":42)", R"("serial":42.5)", "serial"},
      {R"("serial":42)", R"("serial":9223372036854775808)", "serial"},
      {R"("key_id":"lp-2026-1")", R"("key_id":7)", "keyId"},
      {R"("key_id":"lp-2026-1")", R"("key_id":null)", "keyId"},
  };
  for (const Case& c : refused) {
    QByteArray bytes = kPointer;
    bytes.replace(c.from, c.to);
    const auto read = readLangPackPointer(bytes);
    // The assertion must stop the test here, because the next line reads the error, which exists
    // only after a failure.
    ASSERT_FALSE(read) << c.to;
    EXPECT_TRUE(read.error().contains(QString::fromLatin1(c.named))) << read.error().toStdString();
  }
  // Valid JSON that is not an object, a cut-off object and empty input must all come back as
  // errors.
  EXPECT_FALSE(readLangPackPointer("[1,2]"));
  EXPECT_FALSE(readLangPackPointer("{\"schema\":1"));
  EXPECT_FALSE(readLangPackPointer(""));
}

TEST(LangPackCatalog, ReadsNestedRecordsKeepsMapKeysAndExactIntegers) {
  // One catalog exercises the nested records together: optional fields present and absent, a build
  // with a packed file, a direction with no builds, and an unknown top-level key that must not
  // cause a failure.
  const QByteArray bytes = catalogWith(
      R"([{"code":"de","name_en":"German","directions":["de-en","en-de"],"rank":0},{"code":"zh-Hans","directions":[]}])",
      R"({"en-de":[{"build":"1.4.0+abc.123","format":"bergamot-intgemm8-alphas","min_abi":1,"min_app_version":"1.2",
          "platforms":["linux-x64"],"files":[{"role":"model","size":9007199254740993,"sha256":"aa","upstream_name":"m",
          "pack":{"compression":"gzip","path":"en-de/m.gz","size":5,"sha256":"bb"}}]}],"de_EN":[]})",
      R"("created_at":"2026-01-01","revoked_builds":["x"],"base_policy":{"cn":{"mode":"system_preferred","language":"zh-Hans"}},"unknown_key":{"a":1},)");
  auto catalog = readLangPackCatalog(bytes);
  ASSERT_TRUE(catalog) << catalog.error().toStdString();
  ASSERT_EQ(catalog->languages.size(), 2u);
  EXPECT_EQ(catalog->languages[0].nameEn, QStringLiteral("German"));
  EXPECT_EQ(catalog->languages[0].rank, 0);  // refused by verification, not here
  // A missing rank stays unset and is not turned into 0, which keeps it distinct from the explicit
  // 0 above.
  EXPECT_FALSE(catalog->languages[1].rank);
  EXPECT_EQ(catalog->revokedBuilds, QStringList{QStringLiteral("x")});
  ASSERT_TRUE(catalog->basePolicy);
  EXPECT_EQ(catalog->basePolicy->at(QStringLiteral("cn")).mode, QStringLiteral("system_preferred"));
  // Keys of maps are data: "de_EN" is not turned into "deEn".
  EXPECT_TRUE(catalog->directions.contains(QStringLiteral("de_EN")));
  const auto& file = catalog->directions.at(QStringLiteral("en-de")).at(0).files.at(0);
  // The number is 2^53 + 1; a reader going through double would return 9007199254740992.
  EXPECT_EQ(file.size, 9007199254740993);  // beyond a double's exact range
  EXPECT_EQ(file.upstreamName, QStringLiteral("m"));
  EXPECT_EQ(file.pack.path, QStringLiteral("en-de/m.gz"));

  // The expected names include the position where it matters, such as languages[0].rank, so a
  // faulty entry can be found in a long catalog. For a direction whose value is not a list, the
  // map key itself is named.
  struct Case {
    QByteArray bytes;
    const char* named;
  } refused[] = {
      {catalogWith(R"([{"code":"ja"}])", "{}"), "languages[0].directions"},
      {catalogWith(R"([{"code":"ja","directions":[],"rank":"1"}])", "{}"), "languages[0].rank"},
      {catalogWith("[]", R"({"en-de":[{"build":"b","format":"f","min_abi":1}]})"), "files"},
      {catalogWith("[]", R"({"en-de":{}})"), "en-de"},
      {catalogWith(
           "[]",
           R"({"en-de":[{"build":"b","format":"f","min_abi":1,"files":[{"role":"model","size":1,"sha256":"a"}]}]})"),
       "pack"},
      {"{\"schema\":1,\"serial\":42,\"languages\":[]}", "directions"},
  };
  for (const Case& c : refused) {
    const auto read = readLangPackCatalog(c.bytes);
    ASSERT_FALSE(read) << c.bytes.toStdString();
    EXPECT_TRUE(read.error().contains(QString::fromLatin1(c.named))) << read.error().toStdString();
  }
}

// Missing trailing components count as zero, so "1.2" equals "1.2.0" and the empty version is
// below "0.0.1". Components compare as numbers, which puts 1.10 above 1.9. Text after leading
// digits is ignored ("2b" is 2), empty components are dropped ("1..2" is 1.2), and a component too
// large for the integer type counts as 0, making the long one equal to "1.0".
TEST(LangPackCatalog, ComparesVersionsByNumericComponents) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"1.2", "1.2.0", 0},
               {"1.10", "1.9", 1},
               {"", "0.0.1", -1},
               {"2.0-beta", "2", 0},
               {"1..2", "1.2", 0},
               {"2b", "2", 0},
               {"1.99999999999999999999", "1.0", 0},
               {"0.9.9", "0.10", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, which guards against a rule applied to one
    // side only.
    EXPECT_EQ(compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.expected) << c.b << " vs " << c.a;
  }
  // A component without leading digits becomes 0 and keeps its place, so the 3 stays third.
  EXPECT_EQ(versionComponents(QStringLiteral("1.x.3")), (std::vector<int64_t>{1, 0, 3}));
}

// Makes a build with the accepted format and one file per role and compression pair. By default it
// has ABI 1 and no app version or platform limit, so a case states only what it varies. File
// sizes, digests and paths are left at their defaults, so these tests cannot cover them.
LangPackCatalog::Build build(const char* id, std::vector<std::pair<const char*, const char*>> roles, int64_t abi = 1,
                             std::optional<QString> minApp = std::nullopt,
                             std::optional<QStringList> platforms = std::nullopt) {
  LangPackCatalog::Build b;
  b.build = QString::fromLatin1(id);
  b.format = QStringLiteral("bergamot-intgemm8-alphas");
  b.minAbi = abi;
  b.minAppVersion = std::move(minApp);
  b.platforms = std::move(platforms);
  for (const auto& [role, compression] : roles) {
    LangPackCatalog::File file;
    file.role = QString::fromLatin1(role);
    file.pack.compression = QString::fromLatin1(compression);
    b.files.push_back(file);
  }
  return b;
}

TEST(LangPackCatalog, SelectsTheFirstUsableBuildInListOrder) {
  const QString app = QStringLiteral("1.5.0");
  const QString linux = QString::fromLatin1(kLangPackPlatform);
  // Returns the chosen identifier, or "none", so each expectation is a plain string comparison
  // with a readable failure. The ABI and platform are those of the running program.
  auto pick = [&](std::vector<LangPackCatalog::Build> builds, const QString& version = QStringLiteral("1.5.0")) {
    const auto chosen = selectBuild(builds, kLangPackAbi, version, linux);
    return chosen ? chosen->build.toStdString() : std::string("none");
  };
  const std::pair<const char*, const char*> model{"model", "gzip"}, vocab{"vocab", "gzip"};
  // A usable build needs a model plus either one shared vocab or both srcvocab and trgvocab; lex
  // is optional. A single file with an unknown role or another compression rules out the whole
  // build. No platform list means no restriction. The app here is 1.5.0, so a build needing 1.10
  // is skipped although a text comparison would place 1.10 lower, while one needing 1.5 is
  // accepted as equal.
  struct Case {
    const char* what;
    std::vector<LangPackCatalog::Build> builds;
    std::string expected;
  } cases[] = {
      {"empty list", {}, "none"},
      {"abi 2 then abi 1", {build("a", {model, vocab}, 2), build("b", {model, vocab}, 1)}, "b"},
      {"model and srcvocab only", {build("a", {model, {"srcvocab", "gzip"}})}, "none"},
      {"src and trg vocab", {build("a", {model, {"srcvocab", "gzip"}, {"trgvocab", "gzip"}})}, "a"},
      {"vocab and lex", {build("a", {model, vocab, {"lex", "gzip"}})}, "a"},
      {"unknown role", {build("a", {model, vocab, {"readme", "gzip"}})}, "none"},
      {"other compression", {build("a", {model, {"vocab", "xz"}})}, "none"},
      {"no model", {build("a", {vocab})}, "none"},
      {"other platform only",
       {build("a", {model, vocab}, 1, std::nullopt, QStringList{QStringLiteral("macos-x64")})},
       "none"},
      {"our platform listed",
       {build("a", {model, vocab}, 1, std::nullopt, QStringList{QStringLiteral("macos-x64"), linux})},
       "a"},
      {"newer app needed", {build("a", {model, vocab}, 1, QStringLiteral("1.10")), build("b", {model, vocab})}, "b"},
      {"same app version", {build("a", {model, vocab}, 1, QStringLiteral("1.5"))}, "a"},
  };
  for (Case& c : cases) EXPECT_EQ(pick(c.builds), c.expected) << c.what;
  // The files are fine here, so only the format can make the choice move on to the second build.
  LangPackCatalog::Build otherFormat = build("a", {model, vocab});
  otherFormat.format = QStringLiteral("onnx");
  EXPECT_EQ(pick({otherFormat, build("b", {model, vocab})}), "b");
  // Version 0.0.0 gets no exemption as an unknown version: it is below 0.1, so the build is
  // refused.
  EXPECT_EQ(pick({build("a", {model, vocab}, 1, QStringLiteral("0.1"))}, QStringLiteral("0.0.0")), "none");
}

// Both builds are usable on their own, so the list order decides until a revocation intervenes.
// Revoking the first moves the choice to the second, and revoking both leaves nothing.
TEST(LangPackCatalog, NeverChoosesARevokedBuild) {
  const std::pair<const char*, const char*> model{"model", "gzip"}, vocab{"vocab", "gzip"};
  LangPackCatalog catalog;
  catalog.directions[QStringLiteral("en-de")] = {build("1.0+a", {model, vocab}), build("0.9+b", {model, vocab})};
  ASSERT_TRUE(catalog.usableBuild(QStringLiteral("en-de")));
  EXPECT_EQ(catalog.usableBuild(QStringLiteral("en-de"))->build, QStringLiteral("1.0+a"));
  catalog.revokedBuilds = QStringList{QStringLiteral("1.0+a")};
  EXPECT_EQ(catalog.usableBuild(QStringLiteral("en-de"))->build, QStringLiteral("0.9+b"));
  catalog.revokedBuilds = QStringList{QStringLiteral("1.0+a"), QStringLiteral("0.9+b")};
  EXPECT_FALSE(catalog.usableBuild(QStringLiteral("en-de")));
  // A direction absent from the catalog gives no build, just like one whose builds are all
  // revoked.
  EXPECT_FALSE(catalog.usableBuild(QStringLiteral("de-en")));  // not in the catalog
}

TEST(LangPackCatalog, ChoosesTheBaseLanguageAndTheTranslationTarget) {
  // Builds a catalog with the given languages and a single policy, for the region "cn". The
  // optional wrapper matches the argument type, where nullopt stands for having no catalog yet.
  auto catalog = [](std::vector<const char*> codes, const char* mode, const char* language) {
    LangPackCatalog c;
    for (const char* code : codes) c.languages.push_back({QString::fromLatin1(code), std::nullopt, {}, std::nullopt});
    c.basePolicy = std::map<QString, LangPackCatalog::BasePolicy>{
        {QStringLiteral("cn"), {QString::fromLatin1(mode), QString::fromLatin1(language)}}};
    return std::optional<LangPackCatalog>(c);
  };
  const QString cn = QStringLiteral("cn");
  const QStringList enJa{QStringLiteral("en-US"), QStringLiteral("ja-JP")};
  // Without a catalog the answer is zh-Hans, even though Japanese is among the preferred
  // languages.
  EXPECT_EQ(LangPackCatalog::baseLanguage(std::nullopt, cn, enJa), QStringLiteral("zh-Hans"));
  // The region "us" has no policy in this catalog, so the preferred languages are not consulted.
  EXPECT_EQ(LangPackCatalog::baseLanguage(catalog({"ja", "zh-Hans"}, "system_preferred", "zh-Hans"),
                                          QStringLiteral("us"), enJa),
            QStringLiteral("zh-Hans"));
  // Under system_preferred, en-US is passed over and ja-JP matches the catalog's "ja".
  EXPECT_EQ(LangPackCatalog::baseLanguage(catalog({"ja", "zh-Hans"}, "system_preferred", "zh-Hans"), cn, enJa),
            QStringLiteral("ja"));
  // With English as the only preference nothing is left to match, and the answer falls back to
  // zh-Hans.
  EXPECT_EQ(LangPackCatalog::baseLanguage(catalog({"ja", "zh-Hans"}, "system_preferred", "zh-Hans"), cn,
                                          {QStringLiteral("en-US")}),
            QStringLiteral("zh-Hans"));
  // A fixed policy ignores the preferred languages, but its language must be in the catalog: "ko"
  // is used when listed, and on the next line gives way to zh-Hans when it is not.
  EXPECT_EQ(LangPackCatalog::baseLanguage(catalog({"ko"}, "fixed", "ko"), cn, enJa), QStringLiteral("ko"));
  EXPECT_EQ(LangPackCatalog::baseLanguage(catalog({"ja"}, "fixed", "ko"), cn, enJa), QStringLiteral("zh-Hans"));
  // An empty language list does not block the preference: English is skipped again, and pt_BR
  // yields "pt" even with an underscore as separator.
  EXPECT_EQ(LangPackCatalog::baseLanguage(catalog({}, "system_preferred", "zh-Hans"), cn,
                                          {QStringLiteral("en-GB"), QStringLiteral("pt_BR")}),
            QStringLiteral("pt"));

  // English is not in this set, yet it is still the result when nothing else fits.
  const std::set<QString> known{QStringLiteral("de"), QStringLiteral("ja")};
  EXPECT_EQ(resolveTranslateTarget(std::nullopt, known, {QStringLiteral("fr-FR")}), QStringLiteral("en"));
  // A stored choice matches regardless of letter case, is returned in the known spelling and wins
  // over the system preference.
  EXPECT_EQ(resolveTranslateTarget(QStringLiteral("DE"), known, {QStringLiteral("ja-JP")}), QStringLiteral("de"));
  // The stored "fr" is not a known language, so it is dropped; the preferred "fr" fails for the
  // same reason, and ja-JP supplies the result.
  EXPECT_EQ(resolveTranslateTarget(QStringLiteral("fr"), known, {QStringLiteral("fr"), QStringLiteral("ja-JP")}),
            QStringLiteral("ja"));

  setPreferredLanguagesForTesting(QStringList{QStringLiteral("nb-NO")});
  EXPECT_EQ(systemPreferredLanguages(), QStringList{QStringLiteral("nb-NO")});
  // The override outlives this test, so it is cleared to keep later tests from seeing Norwegian as
  // the system language.
  setPreferredLanguagesForTesting(std::nullopt);
}

TEST(LangPackCatalog, LetsOnlySafeIdentifiersDigestsAndPackPathsThrough) {
  // One side of a direction must be "en", and the other may have several parts, as in
  // "en-zh-Hans".
  for (const char* id : {"de-en", "en-de", "en-zh-Hans", "zh-Hant-en", "en-x1-y2"})
    EXPECT_TRUE(isSafeDirectionId(QString::fromLatin1(id))) << id;
  // Covers path pieces, missing or empty parts, a pair without English, and stray characters. The
  // trailing newline is worth its own case because a regular expression ending in $ can also match
  // before a final newline. The strings are read as UTF-8 since one contains an accented letter.
  for (const char* id : {"../x", "de", "en", "de-fr", "en-", "-en", "en--de", "en-de/..", "en-dé", "en-de ", "en-.",
                         "de_en", "en-de\n", ""})
    EXPECT_FALSE(isSafeDirectionId(QString::fromUtf8(id))) << id;

  const QString hex(64, QLatin1Char('a'));
  EXPECT_TRUE(isPackDigestName(hex));
  EXPECT_TRUE(isPackDigestName(hex.toUpper()));
  // The names starting with "../" or ending in "g" are exactly 64 characters long, so the length
  // check cannot catch them and the character check has to.
  for (const QString& name : {hex.left(63), hex + QLatin1Char('a'), QStringLiteral("../") + hex.left(61),
                              hex.left(63) + QLatin1Char('g'), hex + QLatin1Char('\n'), QString()})
    EXPECT_FALSE(isPackDigestName(name)) << name.toStdString();

  // This base has no trailing slash. Ordinary relative resolution would replace "files" with the
  // pack path, so the expected address shows that the last segment must be kept.
  const QUrl base(QStringLiteral("https://packs.example/v1/files"));
  EXPECT_EQ(packUrl(base, QStringLiteral("en-de/model.bin.gz")),
            QUrl(QStringLiteral("https://packs.example/v1/files/en-de/model.bin.gz")));
  // A base that already ends in a slash must not get a second one.
  EXPECT_EQ(packUrl(QUrl(QStringLiteral("https://packs.example/v1/")), QStringLiteral("a.gz")),
            QUrl(QStringLiteral("https://packs.example/v1/a.gz")));
  // Accepted paths stay below the base. Refused here are dot segments, also percent-encoded or
  // with backslashes, absolute paths, other hosts and schemes, queries, fragments, blanks, empty
  // segments and a path that ends at a folder.
  for (const char* path : {"../secret.gz", "a/../../b.gz", "/abs.gz", "//evil.example/x.gz",
                           "https://evil.example/x.gz", "a//b.gz", "./a.gz", "a/./b.gz", "a.gz?x=1", "a.gz#f",
                           "a%2f..%2fb.gz", "%2e%2e/b.gz", "a\\..\\b.gz", "javascript:alert(1)", "", "a b.gz", "a/"})
    EXPECT_FALSE(packUrl(base, QString::fromLatin1(path))) << path;
}

}  // namespace
}  // namespace kelvane
