#include "l10n.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

// The table lives in this static library's resources, which need registering before first use.
static void initPlatformResources() { Q_INIT_RESOURCE(platform); }

namespace kelvane::l10n {

namespace {

const QHash<QString, QString>& table() {
  static const QHash<QString, QString> entries = [] {
    QHash<QString, QString> out;
    initPlatformResources();
    QFile file(QStringLiteral(":/kelvane/zh.json"));
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = root.begin(); it != root.end(); ++it) out.insert(it.key(), it.value().toString());
    return out;
  }();
  return entries;
}

}  // namespace

QString localizedString(const QString& key, const QStringList& arguments) {
  const auto& t = table();
  auto it = t.constFind(key);
  if (it == t.constEnd()) return key;
  QString text = *it;
  // Fill %1..%n in one pass so that an argument containing "%2" is never expanded again.
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1].isDigit() &&
        text[i + 1] != QLatin1Char('0')) {
      const int index = text[i + 1].digitValue() - 1;
      if (index < arguments.size()) {
        out += arguments[index];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool hasKey(const QString& key) { return table().contains(key); }

int placeholderCount(const QString& key) {
  const auto& t = table();
  auto it = t.constFind(key);
  if (it == t.constEnd()) return -1;
  static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
  QSet<QString> seen;
  for (auto m = placeholder.globalMatch(*it); m.hasNext();) seen.insert(m.next().captured(1));
  return static_cast<int>(seen.size());
}

}  // namespace kelvane::l10n
