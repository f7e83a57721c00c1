#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <thread>

#include "desktop_testing.h"
#include "preferences.h"

namespace kelvane {
namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.apply(); }
  QString conf() const { return home_.at(QStringLiteral("config/Kelvane/Kelvane.conf")); }
  // Writes the file as a user or an older version might have left it.
  void writeConf(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(conf()).absolutePath()));
    QFile f(conf());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  testing::TemporaryHome home_;
};

TEST_F(PreferencesTest, ValuesRoundTripThroughTheFileInTheConfigFolder) {
  Preferences p = Preferences::standard();
  EXPECT_EQ(p.filePath(), conf());
  p.setString(QStringLiteral("ai.kelvane.appLanguage.v1"), QStringLiteral("zh, en"));
  p.setBoolean(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
  p.setInteger(QStringLiteral("ai.kelvane.retentionDays.v1"), 45);
  const QJsonObject task{{QStringLiteral("name"), QStringLiteral("下载")},
                         {QStringLiteral("created_at"), QStringLiteral("2025-03-01T14:05:09Z")},
                         {QStringLiteral("paths"), QJsonArray{QStringLiteral("/a, b"), QStringLiteral("/c")}}};
  p.setJson(QStringLiteral("ai.kelvane.watch.tasks.v1"), task);
  p.setJson(QStringLiteral("ai.kelvane.scalar.v1"), 12.5);

  // A new object over the same file, as another part of the program would make.
  Preferences again = Preferences::standard();
  EXPECT_EQ(again.string(QStringLiteral("ai.kelvane.appLanguage.v1")), QStringLiteral("zh, en"));
  EXPECT_EQ(again.boolean(QStringLiteral("ai.kelvane.onboardingDone.v1")), true);
  EXPECT_EQ(again.integer(QStringLiteral("ai.kelvane.retentionDays.v1")), 45);
  EXPECT_EQ(again.json(QStringLiteral("ai.kelvane.watch.tasks.v1")), QJsonValue(task));
  EXPECT_EQ(again.json(QStringLiteral("ai.kelvane.scalar.v1")), QJsonValue(12.5));
  EXPECT_TRUE(QFile::exists(conf()));

  again.remove(QStringLiteral("ai.kelvane.retentionDays.v1"));
  EXPECT_FALSE(p.contains(QStringLiteral("ai.kelvane.retentionDays.v1")));
  EXPECT_EQ(p.integer(QStringLiteral("ai.kelvane.retentionDays.v1")), std::nullopt);
}

TEST_F(PreferencesTest, ValuesOfAnotherShapeReadAsAbsent) {
  writeConf(
      "[General]\n"
      "ai.kelvane.flag.v1=yes\n"
      "ai.kelvane.count.v1=12days\n"
      "ai.kelvane.tasks.v1=\"{not json\"\n");
  Preferences p = Preferences::standard();
  EXPECT_EQ(p.boolean(QStringLiteral("ai.kelvane.flag.v1")), std::nullopt);
  EXPECT_EQ(p.integer(QStringLiteral("ai.kelvane.count.v1")), std::nullopt);
  EXPECT_EQ(p.json(QStringLiteral("ai.kelvane.tasks.v1")), std::nullopt);
  EXPECT_EQ(p.string(QStringLiteral("ai.kelvane.missing.v1")), std::nullopt);
}

TEST_F(PreferencesTest, TheInstallIdentifierIsMadeOnceAndKept) {
  static const QRegularExpression uuid(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  // Eight threads asking at once on a fresh install all get the one identifier.
  std::vector<QString> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = appInstallIdentifier(); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(uuid.match(seen[0]).hasMatch()) << seen[0].toStdString();
  for (const QString& id : seen) EXPECT_EQ(id, seen[0]);
  EXPECT_EQ(Preferences::standard().string(QStringLiteral("ai.kelvane.installId.v1")), seen[0]);

  // A stored value is used as it stands; an empty one is replaced.
  Preferences::standard().setString(QStringLiteral("ai.kelvane.installId.v1"), QStringLiteral("kept-from-before"));
  EXPECT_EQ(appInstallIdentifier(), QStringLiteral("kept-from-before"));
  Preferences::standard().setString(QStringLiteral("ai.kelvane.installId.v1"), QString());
  const QString made = appInstallIdentifier();
  EXPECT_TRUE(uuid.match(made).hasMatch());
  EXPECT_NE(made, seen[0]);
}

}  // namespace
}  // namespace kelvane
