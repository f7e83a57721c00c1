/*
 * Adapts a LangPackManager to the small interface the overlay uses. Queries and commands are
 * passed on to the manager, so the adapter holds no copy that could go stale, and the manager's
 * signals come out again as its own. Worked out here are the lookup of one language, its
 * readiness, and the map of model folders, which leaves out records the store rejects.
 */
#include "local_langpacks.h"

#include <algorithm>

#include "log.h"

namespace kelvane {
namespace {

// A direction identifier for the log: letters, digits and '-' only, at most 32 characters.
QString safeDirectionText(const QString& direction) {
  QString text;
  for (const QChar c : direction.left(32)) text += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' ? c : u'?';
  return text;
}

class LiveLangPacks final : public TranslateLangPacks {
 public:
  explicit LiveLangPacks(LangPackManager& manager) : manager_(manager) {
    // Four signals end in one changed() without arguments, so a listener is not told what changed
    // and has to read again what it needs.
    for (auto signal : {&LangPackManager::statesChanged, &LangPackManager::installedChanged,
                        &LangPackManager::catalogChanged, &LangPackManager::catalogStatusChanged})
      connect(&manager_, signal, this, &TranslateLangPacks::changed);
    connect(&manager_, &LangPackManager::readyEvent, this, &TranslateLangPacks::readyEvent);
  }

  LangPackState state(const QString& code) const override { return manager_.state(code); }
  QStringList directions(const QString& code) const override { return manager_.directions(code); }
  bool isInstalled(const QString& direction) const override { return manager_.isInstalled(direction); }
  bool anyInstalled() const override { return !manager_.installed().empty(); }
  std::set<QString> readyCodes() const override { return manager_.readyCodes(); }
  std::vector<LangPackInfo> packInfos() const override { return manager_.packInfos(); }
  bool catalogUnavailable() const override { return manager_.catalogUnavailable(); }
  QString baseLanguage() const override { return manager_.baseLanguage(); }
  Precheck precheckDownload(const QString& code, bool meteredConfirmed) const override {
    return manager_.precheckDownload(code, meteredConfirmed);
  }
  void download(const QString& code, bool fromOverlay, bool meteredConfirmed) override {
    manager_.download(code, fromOverlay, meteredConfirmed);
  }
  void cancel(const QString& code) override { manager_.cancel(code); }
  void retry(const QString& code) override { manager_.retry(code); }
  void reloadStateIfReadOnly() override { manager_.reloadStateIfReadOnly(); }
  std::set<QString> knownCodes() const override { return manager_.knownCodes(); }
  // A rejected record costs only its own direction; the rest of the map is still built and
  // returned.
  std::map<QString, QString> installedModels() const override {
    std::map<QString, QString> models;
    for (const auto& [direction, entry] : manager_.installed()) {
      // The record comes from the state file on disk: only a folder the store itself lays out
      // (models/<direction>/<token>, below the store, with no link on the way) is handed on.
      if (const std::optional<QString> folder = manager_.store().installedFolder(direction, entry))
        models.emplace(direction, *folder);
      else
        appLog(KVLogLevel::error,
               QStringLiteral("翻译（本地引擎）：方向 %1 的模型目录记录无效，已跳过").arg(safeDirectionText(direction)),
               QStringLiteral("translate"));
    }
    return models;
  }
  void handleCorruptModel(const QString& direction) override { manager_.handleCorruptModel(direction); }

 private:
  LangPackManager& manager_;
};

}  // namespace

// Searches a fresh list from packInfos(). That list is a temporary, so the entry found can be
// moved out of it. An unknown code gives none.
std::optional<LangPackInfo> TranslateLangPacks::info(const QString& code) const {
  for (LangPackInfo& entry : packInfos())
    if (entry.code == code) return std::move(entry);
  return std::nullopt;
}

// With only "de-en" installed, "en" is ready, but "de" is not while its directions are "de-en" and
// "en-de". An empty list of directions would count as ready, since all_of holds for no elements.
bool TranslateLangPacks::isReady(const QString& code) const {
  if (code == QLatin1String("en")) return anyInstalled();
  const QStringList list = directions(code);
  return std::ranges::all_of(list, [&](const QString& direction) { return isInstalled(direction); });
}

TranslateLangPacks& TranslateLangPacks::live() {
  // Allocated once and not deleted, so the reference stays valid to the end of the process, even
  // for static objects destroyed at exit.
  static auto* packs = new LiveLangPacks(LangPackManager::shared());
  return *packs;
}

// Each call makes a new adapter with its own connections; the caller owns it, but not the manager.
std::unique_ptr<TranslateLangPacks> TranslateLangPacks::over(LangPackManager& manager) {
  return std::make_unique<LiveLangPacks>(manager);
}

}  // namespace kelvane
