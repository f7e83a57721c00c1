// A language-pack source whose catalog, installed directions, states and precheck answer the test
// sets; it records the downloads, cancels and retries asked of it. Every change the test makes
// through set...() is announced as the manager announces its own.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

#include "local_langpacks.h"

namespace kelvane::test {

class FakeLangPacks : public TranslateLangPacks {
 public:
  struct Call {
    QString what;  // "download", "cancel", "retry", "corrupt" (with the direction as code)
    QString code;
    bool fromOverlay = false;
    bool meteredConfirmed = false;
    bool operator==(const Call&) const = default;
  };

  std::vector<LangPackInfo> catalog;  // empty with hasCatalog false: no catalog loaded
  bool hasCatalog = true;
  bool catalogFailed = false;
  std::set<QString> installed;
  std::map<QString, LangPackState> states;
  QString base = QStringLiteral("zh-Hans");
  Precheck precheck{Precheck::Kind::ok, 0};
  std::vector<Call> calls;
  int reloads = 0;

  // A catalog language with its two English directions.
  static LangPackInfo language(const QString& code, const QString& nameEn, int64_t bytes) {
    return LangPackInfo{code, nameEn, {code + QStringLiteral("-en"), QStringLiteral("en-") + code}, bytes, bytes * 2};
  }
  // Both directions of `code` installed and its state ready.
  void install(const QString& code) {
    for (const QString& direction : directions(code)) installed.insert(direction);
    states[code] = LangPackState::ready(1);
    emit changed();
  }
  void setState(const QString& code, const LangPackState& state) {
    states[code] = state;
    emit changed();
  }

  LangPackState state(const QString& code) const override {
    const auto found = states.find(code);
    return found == states.end() ? LangPackState::notInstalled() : found->second;
  }
  QStringList directions(const QString& code) const override {
    for (const LangPackInfo& entry : catalog)
      if (entry.code == code) return entry.directions;
    return {code + QStringLiteral("-en"), QStringLiteral("en-") + code};
  }
  bool isInstalled(const QString& direction) const override { return installed.contains(direction); }
  bool anyInstalled() const override { return !installed.empty(); }
  std::set<QString> readyCodes() const override {
    std::set<QString> codes;
    for (const auto& [code, value] : states)
      if (value.kind == LangPackState::Kind::ready) codes.insert(code);
    if (!codes.empty()) codes.insert(QStringLiteral("en"));
    return codes;
  }
  std::vector<LangPackInfo> packInfos() const override {
    if (hasCatalog) return catalog;
    std::vector<LangPackInfo> infos;
    for (const auto& [code, value] : states)
      if (value.kind == LangPackState::Kind::ready) infos.push_back(LangPackInfo{code, std::nullopt, directions(code)});
    return infos;
  }
  bool catalogUnavailable() const override { return !hasCatalog && catalogFailed; }
  QString baseLanguage() const override { return base; }
  Precheck precheckDownload(const QString&, bool meteredConfirmed) const override {
    if (meteredConfirmed && precheck.kind == Precheck::Kind::metered) return {Precheck::Kind::ok, 0};
    return precheck;
  }
  void download(const QString& code, bool fromOverlay, bool meteredConfirmed) override {
    calls.push_back({QStringLiteral("download"), code, fromOverlay, meteredConfirmed});
  }
  void cancel(const QString& code) override { calls.push_back({QStringLiteral("cancel"), code}); }
  void retry(const QString& code) override { calls.push_back({QStringLiteral("retry"), code}); }
  void reloadStateIfReadOnly() override { ++reloads; }
  std::set<QString> knownCodes() const override {
    std::set<QString> codes = {QStringLiteral("en")};
    for (const LangPackInfo& entry : catalog) codes.insert(entry.code);
    for (const auto& [code, value] : states)
      if (value.kind == LangPackState::Kind::ready) codes.insert(code);
    return codes;
  }
  // Each installed direction in a folder named after it.
  std::map<QString, QString> installedModels() const override {
    std::map<QString, QString> models;
    for (const QString& direction : installed) models.emplace(direction, QStringLiteral("/packs/") + direction);
    return models;
  }
  void handleCorruptModel(const QString& direction) override {
    calls.push_back({QStringLiteral("corrupt"), direction});
  }
  // A pack job installed `code`: its directions and state as install() sets them, then the event.
  void finishDownload(const QString& code, bool fromOverlay = true) {
    install(code);
    emit readyEvent(code, fromOverlay);
  }
};

inline void PrintTo(const FakeLangPacks::Call& call, std::ostream* os) {
  *os << call.what.toStdString() << " " << call.code.toStdString() << " overlay " << call.fromOverlay << " metered "
      << call.meteredConfirmed;
}

}  // namespace kelvane::test
