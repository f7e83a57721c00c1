#include "local_langpacks.h"

#include <algorithm>

namespace kelvane {
namespace {

class LiveLangPacks final : public TranslateLangPacks {
 public:
  explicit LiveLangPacks(LangPackManager& manager) : manager_(manager) {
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

 private:
  LangPackManager& manager_;
};

}  // namespace

std::optional<LangPackInfo> TranslateLangPacks::info(const QString& code) const {
  for (LangPackInfo& entry : packInfos())
    if (entry.code == code) return std::move(entry);
  return std::nullopt;
}

bool TranslateLangPacks::isReady(const QString& code) const {
  if (code == QLatin1String("en")) return anyInstalled();
  const QStringList list = directions(code);
  return std::ranges::all_of(list, [&](const QString& direction) { return isInstalled(direction); });
}

TranslateLangPacks& TranslateLangPacks::live() {
  static auto* packs = new LiveLangPacks(LangPackManager::shared());
  return *packs;
}

std::unique_ptr<TranslateLangPacks> TranslateLangPacks::over(LangPackManager& manager) {
  return std::make_unique<LiveLangPacks>(manager);
}

}  // namespace kelvane
