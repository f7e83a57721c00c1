// SystemTranslateSettingsPane: the translate tab of the settings while screenshot translation uses
// the system translation service. It explains the service with the system's name and a link to its
// translation settings, lists the service's languages with their states (ready, downloading, being
// confirmed, failed, or a download button, disabled while a download is being asked for), and shows
// the space the local engine's leftover language packs take with a button that deletes them. The
// pane is a view over SystemTranslateSettingsModel and hosts the preparation driver whose sheet the
// service shows; coming on screen loads the languages and measures the leftovers, leaving it stops
// the model and drops the answers still to come.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "leftover_packs.h"
#include "prepare_driver.h"
#include "system_settings_model.h"
#include "theme.h"

class QVBoxLayout;

namespace kelvane {

class SystemTranslateSettingsPane : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    SystemTranslateSettingsModel::Services model;
    TranslatePrepareServices prepare;
    QString storeRoot;  // the local engine's language-pack store

    static Services live();
  };

  explicit SystemTranslateSettingsPane(Services services, ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);
  ~SystemTranslateSettingsPane() override;

  SystemTranslateSettingsModel* model() const { return model_.get(); }
  TranslatePrepareDriver* driver() const { return driver_; }
  LeftoverLangPacks* leftovers() const { return leftovers_; }
  std::optional<int64_t> leftoverBytes() const { return leftoverBytes_; }
  // The languages card's content: "loading", "empty" or "list"; the list's rows by language id.
  QString languagesContent() const { return content_; }
  QWidget* rowOf(const QString& id) const;
  // The state view of a row: "ready", "downloading", "confirming", "failed" (with its button) or
  // "download"; its download button, when it has one.
  QString stateOf(const QString& id) const;
  QWidget* downloadButtonOf(const QString& id) const;
  int separatorCount() const;
  QWidget* leftoverRow() const { return leftoverRow_; }
  QWidget* manageLink() const { return manageLink_; }
  QWidget* deleteButton() const { return deleteButton_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuildLanguages();
  void rebuildLeftovers();
  QWidget* makeRow(const KVSystemTranslateLanguage& row, const QList<KVLanguage>& supported, QWidget* parent);
  QString rowSignature(const KVSystemTranslateLanguage& row) const;

  Services services_;
  ui::ThemeWatcher* theme_;
  std::unique_ptr<SystemTranslateSettingsModel> model_;
  QPointer<TranslatePrepareDriver> driver_;
  LeftoverLangPacks* leftovers_;
  std::optional<int64_t> leftoverBytes_;
  QVBoxLayout* languages_ = nullptr;
  QPointer<QWidget> languagesBody_;
  QString content_;
  QStringList shownIds_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> leftoverRow_;
  QPointer<QWidget> deleteButton_;
  QWidget* manageLink_ = nullptr;
  bool shown_ = false;
};

}  // namespace kelvane
