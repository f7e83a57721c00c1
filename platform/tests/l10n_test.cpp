#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "desktop_testing.h"
#include "l10n.h"
#include "locations.h"
#include "preferences.h"

namespace kelvane::l10n {
namespace {

TEST(Localization, LooksUpAndFillsPlaceholders) {
  EXPECT_EQ(localizedString("desktop.bridge.errAbi", {"7", "6"}),
            QStringLiteral("压缩引擎版本不匹配（需要 7，实际 6）"));
  // An argument that looks like a placeholder is not expanded again.
  EXPECT_EQ(localizedString("desktop.task.convertedTo", {"%2", "PNG"}), QStringLiteral("已由 %2 转为 PNG"));
  // A missing key falls back to the key itself, with or without arguments.
  EXPECT_EQ(localizedString("desktop.nowhere.none"), QStringLiteral("desktop.nowhere.none"));
  EXPECT_EQ(localizedString("desktop.nowhere.none", {"x"}), QStringLiteral("desktop.nowhere.none"));
  EXPECT_EQ(localizedString("desktop.menu.showMainWindow"), QStringLiteral("显示主窗口"));
  EXPECT_EQ(appLanguageCode(), QStringLiteral("zh"));
}

TEST(Localization, AnArgumentCountMismatchWarnsOnceAndNeverReadsPastTheList) {
  test::TemporaryHome home;
  home.apply();
  EXPECT_EQ(localizedString("desktop.task.convertedTo", {"GIF"}), QStringLiteral("已由 GIF 转为 %2"));
  EXPECT_EQ(localizedString("desktop.task.convertedTo", {"GIF"}), QStringLiteral("已由 GIF 转为 %2"));
  EXPECT_EQ(localizedString("desktop.task.bmpToPng", {"extra"}), QStringLiteral("BMP 已转为 PNG"));
  const QString log = test::loggedText(home);
  EXPECT_EQ(log.count(QStringLiteral("[WARN] [l10n]")), 2) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("key=desktop.task.convertedTo placeholders=2 arguments=1")));
  EXPECT_TRUE(log.contains(QStringLiteral("key=desktop.task.bmpToPng placeholders=0 arguments=1")));
}

TEST(Localization, TheStoredLanguagePreferenceIsReadTrimmedAndChangesNothing) {
  test::TemporaryHome home;
  home.apply();
  EXPECT_EQ(loadAppLanguagePreference(), std::nullopt);
  const std::vector<std::pair<QString, std::optional<QString>>> cases{
      {QStringLiteral(" \t\n "), std::nullopt},
      {QStringLiteral("  zh \n"), QStringLiteral("zh")},
      {QStringLiteral("en"), QStringLiteral("en")},
  };
  for (const auto& [stored, expected] : cases) {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.appLanguage.v1"), stored);
    EXPECT_EQ(loadAppLanguagePreference(), expected) << stored.toStdString();
  }
  // Another language stored: the texts stay Chinese.
  EXPECT_EQ(localizedString("desktop.menu.showMainWindow"), QStringLiteral("显示主窗口"));
}

// The number of arguments a call passes after its literal key: the entries of a braced list, 0
// for a plain lookup, -1 when the list is not written out at the call.
int argumentCountAfterKey(const QString& text, qsizetype pos) {
  while (pos < text.size() && (text[pos] == ')' || text[pos].isSpace())) {
    if (text[pos] == ')') return 0;
    ++pos;
  }
  if (pos >= text.size() || text[pos] != ',') return -1;
  ++pos;
  while (pos < text.size() && text[pos].isSpace()) ++pos;
  if (pos >= text.size() || text[pos] != '{') return -1;
  int depth = 0;
  int commas = 0;
  bool empty = true;
  for (++pos; pos < text.size(); ++pos) {
    const QChar c = text[pos];
    if (c == '"' || c == '\'') {
      for (++pos; pos < text.size() && text[pos] != c; ++pos)
        if (text[pos] == '\\') ++pos;
      empty = false;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == '}') {
      if (depth == 0) return empty ? 0 : commas + 1;
      --depth;
    }
    if (c == ',' && depth == 0) ++commas;
    if (!c.isSpace()) empty = false;
  }
  return -1;
}

// Every call of localizedString with a literal key, and its argument count (-1: not written out).
std::vector<std::pair<QString, int>> literalCalls(const QString& text) {
  static const QRegularExpression call(QStringLiteral(
      "localizedString\\(\\s*(?:QStringLiteral\\(|QLatin1String\\(|u)?\"(desktop\\.[A-Za-z0-9_.]+)\"\\)?"));
  std::vector<std::pair<QString, int>> out;
  for (auto m = call.globalMatch(text); m.hasNext();) {
    const auto match = m.next();
    // The pattern took the wrapper's closing parenthesis if there was a wrapper; give back a
    // parenthesis it took from a bare literal's call.
    qsizetype end = match.capturedEnd(0);
    const bool wrapped = match.captured(0).contains(QStringLiteral("QStringLiteral(")) ||
                         match.captured(0).contains(QStringLiteral("QLatin1String("));
    if (!wrapped && text.mid(end - 1, 1) == QStringLiteral(")")) --end;
    out.emplace_back(match.captured(1), argumentCountAfterKey(text, end));
  }
  return out;
}

TEST(Localization, TheCallScannerCountsArguments) {
  const QString code = QStringLiteral(
      "localizedString(QStringLiteral(\"desktop.a.one\"), {f(x, y), \"a,b\", QString{}});\n"
      "localizedString(\"desktop.a.two\");\n"
      "l10n::localizedString( QStringLiteral(\"desktop.a.three\") , {} );\n"
      "localizedString(QStringLiteral(\"desktop.a.four\"), args);\n");
  const std::vector<std::pair<QString, int>> expected{
      {"desktop.a.one", 3}, {"desktop.a.two", 0}, {"desktop.a.three", 0}, {"desktop.a.four", -1}};
  EXPECT_EQ(literalCalls(code), expected);
}

// Every key the code names is in the table, every table text numbers its placeholders from %1
// without gaps, and every call with a literal key passes as many arguments as its text has
// placeholders.
TEST(Localization, TableCoversEveryKeyTheCodeUses) {
  const QString root = QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR"));
  static const QRegularExpression literal(QStringLiteral("\"(desktop\\.[A-Za-z0-9_]+\\.[A-Za-z0-9_.]+)\""));
  QSet<QString> used;
  int checkedCalls = 0;
  for (const char* folder : {"app", "ui", "compress", "platform", "capture", "viewer", "cutout", "translate", "account",
                             "ai", "feedback", "settings", "update"}) {
    QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.contains("/tests/") || path.contains("/testing/")) continue;
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QString text = QString::fromUtf8(f.readAll());
      for (auto m = literal.globalMatch(text); m.hasNext();) used.insert(m.next().captured(1));
      for (const auto& [key, count] : literalCalls(text)) {
        if (count < 0 || !hasKey(key)) continue;
        ++checkedCalls;
        EXPECT_EQ(count, placeholderCount(key)) << key.toStdString() << " in " << path.toStdString();
      }
    }
  }
  EXPECT_FALSE(used.isEmpty());
  EXPECT_GT(checkedCalls, 0);
  // A literal ending in a dot is the first part of keys made at run time ("desktop.x.tool." + name):
  // the table must hold keys under it.
  QFile table(root + QStringLiteral("/platform/resources/zh.json"));
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  const QStringList tableKeys = QJsonDocument::fromJson(table.readAll()).object().keys();
  for (const QString& key : used) {
    if (!key.endsWith(QLatin1Char('.'))) {
      EXPECT_TRUE(hasKey(key)) << key.toStdString();
      continue;
    }
    EXPECT_TRUE(std::ranges::any_of(tableKeys, [&](const QString& k) { return k.startsWith(key); }))
        << key.toStdString();
  }
  used.removeIf([](const QString& key) { return key.endsWith(QLatin1Char('.')); });
  for (const QString& key : used) {
    const int n = placeholderCount(key);
    for (int i = 1; i <= n; ++i)
      EXPECT_TRUE(localizedString(key).contains(QStringLiteral("%") + QString::number(i))) << key.toStdString();
  }
}

// A key written twice in the table keeps only one of its texts, silently: each key is written once.
TEST(Localization, TheTableWritesEachKeyOnce) {
  QFile table(QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) +
              QStringLiteral("/platform/resources/zh.json"));
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  static const QRegularExpression keyLine(QStringLiteral("^\\s*\"([^\"]+)\"\\s*:"),
                                          QRegularExpression::MultilineOption);
  QSet<QString> seen;
  QStringList twice;
  for (auto m = keyLine.globalMatch(QString::fromUtf8(table.readAll())); m.hasNext();) {
    const QString key = m.next().captured(1);
    if (seen.contains(key)) twice << key;
    seen.insert(key);
  }
  EXPECT_GT(seen.size(), 100);
  EXPECT_EQ(twice, QStringList()) << twice.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
}  // namespace kelvane::l10n
