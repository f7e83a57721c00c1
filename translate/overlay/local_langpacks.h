// What the local engine's overlay controls read and call of the language-pack manager, as one
// small interface: the views and the actions see the packs only through it, so that tests can show
// any state without running downloads. live() answers from the program's LangPackManager; its
// changed() follows every published change of the manager (states, installed directions, catalog
// and its status). Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "langpack_manager.h"

namespace kelvane {

class TranslateLangPacks : public QObject {
  Q_OBJECT
 public:
  using Precheck = LangPackManager::DownloadPrecheck;

  explicit TranslateLangPacks(QObject* parent = nullptr) : QObject(parent) {}

  // The published state of `code`; notInstalled when none is recorded.
  virtual LangPackState state(const QString& code) const = 0;
  // The catalog's directions of `code`, or "<code>-en" and "en-<code>" when the catalog lacks it.
  virtual QStringList directions(const QString& code) const = 0;
  virtual bool isInstalled(const QString& direction) const = 0;
  // Whether any direction at all is installed.
  virtual bool anyInstalled() const = 0;
  // The ready languages, with "en" when there is any.
  virtual std::set<QString> readyCodes() const = 0;
  // The catalog's languages in its order; the installed ones without a catalog.
  virtual std::vector<LangPackInfo> packInfos() const = 0;
  virtual bool catalogUnavailable() const = 0;
  // The base language for the region "cn" and the system's preferred languages.
  virtual QString baseLanguage() const = 0;
  virtual Precheck precheckDownload(const QString& code, bool meteredConfirmed) const = 0;
  virtual void download(const QString& code, bool fromOverlay, bool meteredConfirmed) = 0;
  virtual void cancel(const QString& code) = 0;
  virtual void retry(const QString& code) = 0;
  virtual void reloadStateIfReadOnly() = 0;
  // The codes a target may take: the catalog's, the installed ones and "en".
  virtual std::set<QString> knownCodes() const = 0;
  // Installed direction → its model folder inside the pack store. A direction whose recorded
  // folder is not one of the store's own model folders is left out, with an error in the log.
  virtual std::map<QString, QString> installedModels() const = 0;
  // The model files of `direction` failed to load: the manager reinstalls it.
  virtual void handleCorruptModel(const QString& direction) = 0;

  std::optional<LangPackInfo> info(const QString& code) const;
  // "en" is ready when any direction is installed, another code when all its directions are.
  bool isReady(const QString& code) const;

  // The program's manager behind this interface; one per process, made on first use.
  static TranslateLangPacks& live();
  // An adapter over `manager`, which must outlive it.
  static std::unique_ptr<TranslateLangPacks> over(LangPackManager& manager);

 signals:
  void changed();
  // A job of the user or of the program installed `code`.
  void readyEvent(const QString& code, bool fromOverlay);
};

}  // namespace kelvane
