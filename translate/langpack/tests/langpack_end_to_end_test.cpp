// From start to translation: a manager on a temporary store with the test's
// catalog key fetches the base language on its own after the idle check;
// state.json lists its directions (jq), every installed file has the catalog's
// digest (sha256sum), downloads/ is left empty, and the local pipeline
// translates through the installed folders with the test kernel.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "kernel_testing.h"
#include "langpack_jobs_testing.h"
#include "local_kernel.h"
#include "local_pipeline.h"
#include "local_translator.h"

namespace kelvane {
namespace {

using namespace test;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// Every text is simplified Chinese.
class ChineseOnly final : public LanguageRecognizer {
 public:
  std::vector<LanguageHypothesis> hypotheses(const QString&) const override {
    return {{QStringLiteral("zh-Hans"), 0.9}};
  }
};

QByteArray testModel(const QString& direction, const QStringList& dictionary) {
  QByteArray bytes = QStringLiteral("kelvane-test-model 1\ndirection %1\n").arg(direction).toUtf8();
  for (const QString& line : dictionary) bytes += (line + QLatin1Char('\n')).toUtf8();
  return bytes;
}

TEST(LangPackEndToEnd, TheBaseLanguageIsFetchedAfterTheIdleCheckAndTranslates) {
  ManagerRig rig;
  PackShelf shelf(rig);
  // The base language (simplified Chinese, the catalog naming no policy) with
  // models of the test kernel.
  for (const auto& [direction, dictionary] : std::vector<std::pair<QString, QStringList>>{
           {QStringLiteral("zh-Hans-en"), {QStringLiteral("你好\thello"), QStringLiteral("世界\tworld")}},
           {QStringLiteral("en-zh-Hans"), {QStringLiteral("hello\t你好")}}})
    shelf.languages[QStringLiteral("zh-Hans")][direction] = {BuildSpec{
        QStringLiteral("1.0.0+b1"),
        {{QStringLiteral("model"), testModel(direction, dictionary)}, {QStringLiteral("vocab"), "vocabulary\n"}}}};
  shelf.publish(10);
  LangPackManager::Environment env = rig.environment();
  env.runJob = nullptr;
  LangPackManager& manager = rig.make(std::move(env));
  manager.start();
  const QString base = manager.baseLanguage();
  ASSERT_EQ(base, QStringLiteral("zh-Hans"));
  rig.passIdleCheck();
  settle(manager);
  ASSERT_TRUE(manager.isReady(base)) << base.toStdString();

  const QString root = rig.storeRoot();
  QStringList keys;
  for (const QString& direction : manager.directions(base)) keys << QLatin1Char('"') + direction + QLatin1Char('"');
  keys.sort();
  EXPECT_EQ(runTool(QStringLiteral("jq"),
                    {QStringLiteral("-c"), QStringLiteral(".directions|keys"), root + QStringLiteral("/state.json")})
                .out.trimmed(),
            (QLatin1Char('[') + keys.join(QLatin1Char(',')) + QLatin1Char(']')).toUtf8());
  // sha256sum over models/*/*/* (the manifests aside) against the catalog's
  // unpacked digests.
  const ToolRun sums =
      runTool(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && sha256sum models/*/*/* | grep -v build.json"), root});
  std::set<QString> listed;
  for (const QByteArray& line : sums.out.split('\n'))
    if (!line.isEmpty()) listed.insert(QString::fromLatin1(line));
  std::set<QString> promised;
  for (const QString& direction : manager.directions(base))
    for (const auto& file : manager.catalog()->directions.at(direction)[0].files)
      promised.insert(file.sha256 + QStringLiteral("  models/") + direction + QStringLiteral("/b1/") +
                      modelFileNames().at(file.role));
  EXPECT_EQ(listed, promised);
  EXPECT_TRUE(QDir(manager.store().downloadsFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

  // The pipeline reads the installed folders through the test kernel.
  VirtualClock clock{WallTime{} + std::chrono::hours(1000)};
  LocalTranslator translator([] { return &testKernel(); }, [] { return QStringLiteral("翻译内核不可用"); }, clock,
                             clock, rig.home.filePath(QStringLiteral("proc")));
  auto kernel = std::make_shared<KVLocalKernel>(translator, testKernel());
  InstalledDirections installed;
  for (const auto& [direction, entry] : manager.installed()) installed[direction] = root + QLatin1Char('/') + entry.dir;
  const KVLanguageDetector detector({QStringLiteral("zh-Hans"), QStringLiteral("en")}, std::make_shared<ChineseOnly>());
  const QUuid line = QUuid::createUuid();
  auto translating = LocalTranslatePipeline::start({LocalTranslateParagraph{{{line, QStringLiteral("你好 世界")}}}},
                                                   QStringLiteral("en"), detector, installed, kernel, nullptr);
  translating.waitForFinished();
  const auto result = translating.result();
  ASSERT_TRUE(result) << result.error().description().toStdString();
  ASSERT_TRUE(result->translations.contains(line));
  EXPECT_EQ(result->translations.at(line), QStringLiteral("hello world"));
}

}  // namespace
}  // namespace kelvane
