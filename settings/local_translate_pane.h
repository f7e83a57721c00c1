// The translate tab's page when the local engine is chosen: a card about the local engine with the
// metered-network switch, the disk total and the folder reveal; a card for the base pack; and a
// card that lists every other language of the catalog with a search field. It follows the
// language-pack manager's published state and calls the manager for every button; it asks for a
// reload and a refresh each time it comes on screen.
//
// Without a translation kernel the page shows one card saying that the local engine is unavailable,
// with the loader's reason, and offers no download at all.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "clock.h"
#include "file_manager.h"
#include "langpack_manager.h"
#include "langpack_rows.h"
#include "theme.h"

class QLineEdit;
class QVBoxLayout;
class QStackedWidget;

namespace kelvane {

class AppShellState;

struct LocalTranslatePaneInputs {
  // Why the kernel did not open; none: it opened.
  std::optional<QString> kernelFailure{};
  // The time the interrupted line counts from.
  const Clock* clock = &Clock::system();
  // The settings file the switch writes; empty: the user's.
  QString preferencesPath{};
  // Shows the store's root folder selected; unset: the file manager on the session bus
  // (revealInFileManager), else `openFolder` with the folder that holds it.
  std::function<void(const QString& folder)> reveal{};
  // Unset: xdg-open, else gio open.
  FolderOpener openFolder{};
};

// The entries of `infos`, in order, whose display name, own name, code or English name holds the
// query, trimmed and lower-cased, as a plain substring; a blank query keeps them all.
std::vector<LangPackInfo> filterPacks(const std::vector<LangPackInfo>& infos, const QString& query);

class LocalTranslateSettingsPane : public QWidget {
  Q_OBJECT
 public:
  LocalTranslateSettingsPane(LangPackManager& manager, AppShellState& shell, LocalTranslatePaneInputs inputs = {},
                             ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  // The program's page over the shared manager and the process's kernel.
  static LocalTranslateSettingsPane* live(AppShellState& shell, ui::ThemeWatcher* theme);

  QString baseCode() const;
  // The catalog's languages without the base one, in the manager's order.
  std::vector<LangPackInfo> otherPacks() const;
  const QString& query() const { return query_; }

  // Views, for tests.
  bool showsUnavailableCard() const { return unavailable_ != nullptr; }
  langpack_rows::BasePackRow* baseRow() const { return baseRow_; }
  QWidget* baseHint() const;
  QString baseHintText() const;
  QAbstractButton* meteredSwitch() const { return meteredSwitch_; }
  QAbstractButton* revealButton() const { return reveal_; }
  QString diskText() const;
  QLineEdit* searchField() const { return search_; }
  QWidget* listArea() const { return listArea_; }
  std::vector<langpack_rows::LanguagePackRow*> languageRows() const;
  langpack_rows::LanguagePackRow* languageRow(const QString& code) const;
  int separatorCount() const;
  bool showsEmptyList() const;
  bool showsCatalogLoading() const;
  bool showsCatalogUnavailable() const;
  QAbstractButton* catalogRetryButton() const { return retry_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildUnavailable();
  void buildPage();
  void refreshFromManager();
  void rebuildList();
  void act(const QString& code, langpack_rows::PackOperation operation);
  QString languageName(const QString& code) const;

  LangPackManager& manager_;
  AppShellState& shell_;
  LocalTranslatePaneInputs inputs_;
  ui::ThemeWatcher* theme_;
  QString query_;
  bool noAutoOnMetered_ = true;

  QWidget* unavailable_ = nullptr;
  langpack_rows::BasePackRow* baseRow_ = nullptr;
  QWidget* baseHint_ = nullptr;
  QAbstractButton* meteredSwitch_ = nullptr;
  QAbstractButton* reveal_ = nullptr;
  QWidget* diskLabel_ = nullptr;
  QStackedWidget* othersStack_ = nullptr;
  QWidget* loadingRow_ = nullptr;
  QWidget* failedRow_ = nullptr;
  QAbstractButton* retry_ = nullptr;
  QWidget* listPage_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* listArea_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* emptyList_ = nullptr;
  std::vector<QString> listedCodes_;
  std::map<QString, langpack_rows::LanguagePackRow*> rows_;
  std::vector<QWidget*> separators_;
};

}  // namespace kelvane
