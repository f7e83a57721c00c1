// The signed-in devices of the account tab. The section shows the session's device list with the
// count chip (devices of the limit), a spinner while the first list loads and the failure with a
// retry while there is none; a list that is shown stays while it reloads or a reload fails. Each
// row shows the platform's symbol, the device's name, what it is and when it was last active, and
// a sign-out button (none for this computer, a spinner while that device's sign-out runs). The
// section asks for the list each time it appears. Device names are shown as plain text.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "account_parts.h"
#include "account_records.h"
#include "theme.h"

class QLabel;
class QVBoxLayout;

namespace kelvane {

class KVAccountSessionModel;

namespace account_views {
class ToneLabel;
class SmallSpinner;
}  // namespace account_views

// What a device's `platform` word shows (a prefix decides, letter case counts, the first wins).
namespace devices {
// The symbol: "desktopcomputer", "laptopcomputer", "pc" or "iphone".
QString platformSymbol(const std::optional<QString>& platform);
// "Web", "macOS", "Windows", "Linux", else the word as sent.
QString platformName(const std::optional<QString>& platform);
// "Web", "macOS · <chip>", "Windows · x64/ARM", "Linux · x64/ARM", else the word as sent.
QString platformDetail(const std::optional<QString>& platform);
// The device's name when it has more than spaces and tabs, else the fallback with the platform.
QString rowName(const KVDeviceInfo& device);
// The platform detail and, for this computer, "active now"; for another with a last activity
// above 0, "active" and `relativeTime` of it; all joined with " · ".
QString activityLine(const KVDeviceInfo& device, const std::function<QString(qint64)>& relativeTime);
}  // namespace devices

class AccountDeviceRow : public QWidget {
  Q_OBJECT
 public:
  AccountDeviceRow(KVDeviceInfo device, bool revoking, std::function<void()> onRevoke,
                   const std::function<QString(qint64)>& relativeTime, ui::ThemeWatcher* theme,
                   QWidget* parent = nullptr);
  const KVDeviceInfo& device() const { return device_; }
  // The sign-out button; none for this computer and while signing out.
  QAbstractButton* signOutButton() const { return signOut_; }
  bool showsSpinner() const { return spinner_ != nullptr; }
  QString nameText() const;
  QString activityText() const;
  // The "this computer" text in place of the button; none for other devices.
  QLabel* currentNote() const { return currentNote_; }
  QString symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVDeviceInfo device_;
  ui::ThemeWatcher* theme_;
  QString symbol_;
  account_views::ToneLabel* name_ = nullptr;
  account_views::ToneLabel* activity_ = nullptr;
  QAbstractButton* signOut_ = nullptr;
  account_views::SmallSpinner* spinner_ = nullptr;
  QLabel* currentNote_ = nullptr;
};

class AccountDevicesSection : public account_views::ToneCard {
  Q_OBJECT
 public:
  AccountDevicesSection(KVAccountSessionModel& session, std::function<QString(qint64)> relativeTime,
                        ui::ThemeWatcher* theme, QWidget* parent = nullptr);

  std::vector<AccountDeviceRow*> rows() const { return rows_; }
  // The count chip's text; empty while hidden.
  QString chipText() const;
  bool showsLoading() const;
  bool showsFailure() const;
  QAbstractButton* retryButton() const { return retry_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void load();

  KVAccountSessionModel& session_;
  std::function<QString(qint64)> relativeTime_;
  ui::ThemeWatcher* theme_;
  QLabel* chip_ = nullptr;
  QWidget* loading_ = nullptr;
  QWidget* failure_ = nullptr;
  QAbstractButton* retry_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<AccountDeviceRow*> rows_;
};

}  // namespace kelvane
