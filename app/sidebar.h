// The main window's navigation sidebar: the brand logo (opens the maker's site), the feature
// group's header and one row per available feature. Clicking a row makes its feature the active
// one; the width (expanded 200, collapsed 80) follows the shell state. The automatic-compression
// row carries WatchPulseDot while watched folders are active.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

#include "ai_feature_gate.h"
#include "shell_state.h"
#include "theme.h"
#include "watch_activity.h"
#include "watch_pulse_dot.h"

class QLabel;
class QVBoxLayout;

namespace kelvane::ui {
class SidebarAtmosphere;
class HoverTracker;
}  // namespace kelvane::ui

namespace kelvane {

using ui::WatchPulseDot;

// Whether background removal can run on this system.
bool backgroundRemovalAvailable();

// The host name of the maker's web site.
QString makerSiteHost();

class SidebarRow : public QAbstractButton {
  Q_OBJECT
 public:
  SidebarRow(KVFeature feature, bool selected, bool collapsed, ui::ThemeWatcher* theme, QWidget* parent);
  KVFeature feature() const { return feature_; }
  bool isSelected() const { return selected_; }
  ui::HoverTracker* hover() const { return hover_; }
  WatchPulseDot* pulseDot() const { return dot_; }
  void setWatching(bool watching);
  QSize sizeHint() const override { return {collapsed_ ? 56 : 176, 44}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF iconRect() const;
  void placeDot();

  KVFeature feature_;
  bool selected_;
  bool collapsed_;
  ui::ThemeWatcher* theme_;
  ui::HoverTracker* hover_ = nullptr;
  WatchPulseDot* dot_ = nullptr;
};

class Sidebar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kExpandedWidth = 200;
  static constexpr int kCollapsedWidth = 80;

  Sidebar(AppShellState* shell, WatchActivity* activity, AIImageFeatureGate* gate, QWidget* parent = nullptr,
          ui::ThemeWatcher* theme = nullptr);

  // The host of the site the logo opens (also the tooltip's argument).
  void setSiteHost(const QString& host);
  // The URL the logo opens; none when the host does not form one.
  std::optional<QUrl> siteUrl() const;

  const std::vector<SidebarRow*>& rows() const { return rows_; }
  QAbstractButton* logoButton() const { return logo_; }
  QLabel* groupHeader() const { return header_; }
  ui::SidebarAtmosphere* atmosphere() const { return atmosphere_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void openSite();

  AppShellState* shell_;
  QPointer<WatchActivity> activity_;
  QPointer<AIImageFeatureGate> gate_;
  ui::ThemeWatcher* theme_;
  QString siteHost_;
  ui::SidebarAtmosphere* atmosphere_;
  QWidget* edge_;
  QVBoxLayout* column_ = nullptr;
  QAbstractButton* logo_ = nullptr;
  QLabel* header_ = nullptr;
  std::vector<SidebarRow*> rows_;
};

}  // namespace kelvane
