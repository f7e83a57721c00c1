#include "l10n.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <mutex>

#include "log.h"
#include "preferences.h"

// The table lives in this static library's resources, which need registering before first use.
static void initPlatformResources() { Q_INIT_RESOURCE(platform); }

namespace kelvane::l10n {

namespace {

struct Entry {
  QString text;
  int placeholders = 0;  // distinct %1..%9
};

int countPlaceholders(const QString& text) {
  static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
  QSet<QString> seen;
  for (auto m = placeholder.globalMatch(text); m.hasNext();) seen.insert(m.next().captured(1));
  return static_cast<int>(seen.size());
}

// Read once, on the first lookup of the process (a function-local static, so two threads looking
// up at the same moment wait for one reading); only read afterwards.
const QHash<QString, Entry>& table() {
  static const QHash<QString, Entry> entries = [] {
    QHash<QString, Entry> out;
    initPlatformResources();
    QFile file(QStringLiteral(":/kelvane/zh.json"));
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = root.begin(); it != root.end(); ++it) {
      const QString text = it.value().toString();
      out.insert(it.key(), Entry{text, countPlaceholders(text)});
    }
    return out;
  }();
  return entries;
}

// Logs a mismatch between a text's placeholders and its arguments once per key, so that a view
// redrawn many times does not flood the log.
void warnArgumentMismatch(const QString& key, int placeholders, qsizetype arguments) {
  static std::mutex lock;
  static QSet<QString> warned;
  {
    std::lock_guard guard(lock);
    if (warned.contains(key)) return;
    warned.insert(key);
  }
  appLog(
      KVLogLevel::warn,
      QStringLiteral("文案参数个数不符 key=%1 placeholders=%2 arguments=%3").arg(key).arg(placeholders).arg(arguments),
      QStringLiteral("l10n"));
}

}  // namespace

QString appLanguageCode() { return QStringLiteral("zh"); }

QString localizedString(const QString& key) {
  const auto& t = table();
  auto it = t.constFind(key);
  return it == t.constEnd() ? key : it->text;
}

QString localizedString(const QString& key, const QStringList& arguments) {
  const auto& t = table();
  auto it = t.constFind(key);
  if (it == t.constEnd()) return key;
  if (it->placeholders != arguments.size()) warnArgumentMismatch(key, it->placeholders, arguments.size());
  const QString& text = it->text;
  // Fill %1..%n in one pass so that an argument containing "%2" is never expanded again.
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] >= QLatin1Char('1') &&
        text[i + 1] <= QLatin1Char('9')) {
      const int index = text[i + 1].unicode() - '1';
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
  return it == t.constEnd() ? -1 : it->placeholders;
}

std::optional<QString> loadAppLanguagePreference() {
  const auto stored = Preferences::standard().string(QStringLiteral("ai.kelvane.appLanguage.v1"));
  if (!stored) return std::nullopt;
  const QString trimmed = stored->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace kelvane::l10n
