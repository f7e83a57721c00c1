#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "l10n.h"

namespace kelvane::l10n {
namespace {

TEST(Localization, LooksUpAndFillsPlaceholders) {
  EXPECT_EQ(localizedString("desktop.bridge.errAbi", {"7", "6"}),
            QStringLiteral("压缩引擎版本不匹配（需要 7，实际 6）"));
  // An argument that looks like a placeholder is not expanded again.
  EXPECT_EQ(localizedString("desktop.task.convertedTo", {"%2", "PNG"}), QStringLiteral("已由 %2 转为 PNG"));
  // A missing key falls back to the key itself.
  EXPECT_EQ(localizedString("desktop.nowhere.none"), QStringLiteral("desktop.nowhere.none"));
}

// Every key the code names must be in the table, and every table text numbers its placeholders
// from %1 without gaps.
TEST(Localization, TableCoversEveryKeyTheCodeUses) {
  const QString root = QStringLiteral(KELVANE_SOURCE_DIR);
  static const QRegularExpression literal(QStringLiteral("\"(desktop\\.[A-Za-z0-9_]+\\.[A-Za-z0-9_.]+)\""));
  QSet<QString> used;
  for (const char* folder : {"app", "ui", "compress", "platform", "capture", "viewer", "cutout", "translate", "account",
                             "ai", "feedback", "settings", "update"}) {
    QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.contains("/tests/")) continue;
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QString text = QString::fromUtf8(f.readAll());
      for (auto m = literal.globalMatch(text); m.hasNext();) used.insert(m.next().captured(1));
    }
  }
  EXPECT_FALSE(used.isEmpty());
  for (const QString& key : used) EXPECT_TRUE(hasKey(key)) << key.toStdString();
  for (const QString& key : used) {
    const int n = placeholderCount(key);
    for (int i = 1; i <= n; ++i)
      EXPECT_TRUE(localizedString(key).contains(QStringLiteral("%") + QString::number(i))) << key.toStdString();
  }
}

}  // namespace
}  // namespace kelvane::l10n
