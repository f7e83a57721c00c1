// The about tab of the settings: the program's name and version, the software-update section, the
// engine's version, the legal lines, the credits (the libraries linked and their licences, the
// matting weights' source and licences), and the diagnostics block (open today's log, export a
// diagnostics folder to the desktop, copy the device code for support). Also the recycle-bin tab:
// the history's restore page under the settings' title and a subtitle naming the retention.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "clock.h"
#include "theme.h"

class QLabel;

namespace kelvane {

class KVAboutUpdateSection;
class KVRecordStore;
class KVUpdaterService;

namespace ui {
class KVSecondaryButton;
}

// What the pane reads and runs; live() is the running program's.
struct AboutPaneServices {
  // The engine's version text; null when it has none.
  std::function<const char*()> engineVersion;
  std::function<QString()> appVersion;
  std::function<QString()> installId;
  std::function<void()> revealTodayLog;
  // Writes the diagnostics folder (blocking; called off the GUI thread).
  std::function<void()> exportDiagnostics;
  std::function<void(std::function<void()>)> runInBackground;
  // Puts a text on the clipboard.
  std::function<void(const QString&)> copyText;
  Scheduler* scheduler = &Scheduler::system();
  static AboutPaneServices live();
};

class AboutPane : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kCopiedFor{1600};

  // Without an updater the update section is left out.
  AboutPane(KVUpdaterService* updater, AboutPaneServices services, ui::ThemeWatcher* theme = nullptr,
            QWidget* parent = nullptr);
  ~AboutPane() override;

  bool exporting() const { return exporting_; }
  bool copied() const { return copied_; }
  QString versionLine() const;
  QString engineLine() const;
  QString deviceCode() const;
  KVAboutUpdateSection* updateSection() const { return section_; }
  ui::KVSecondaryButton* openLogButton() const { return openLog_; }
  ui::KVSecondaryButton* exportButton() const { return export_; }
  ui::KVSecondaryButton* copyButton() const { return copy_; }

  void startDiagnosticsExport();
  void copyDeviceCode();

 private:
  void refreshButtons();

  AboutPaneServices services_;
  ui::ThemeWatcher* theme_;
  bool exporting_ = false;
  bool copied_ = false;
  std::vector<Scheduler::TaskId> resets_;
  KVAboutUpdateSection* section_ = nullptr;
  QString versionLine_;
  QString engineLine_;
  QLabel* code_ = nullptr;
  ui::KVSecondaryButton* openLog_ = nullptr;
  ui::KVSecondaryButton* export_ = nullptr;
  ui::KVSecondaryButton* copy_ = nullptr;
};

// The engine line's argument: the engine's text, or "unknown" without one.
QString engineVersionText(const char* version);

// The recycle-bin tab: the restore page of `store`, with the stored retention in its subtitle (30
// days when nothing usable is stored).
QWidget* makeRecycleBinPane(KVRecordStore& store);

}  // namespace kelvane
