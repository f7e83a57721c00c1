// The software-update block of the about page: while online, a card announcing an update staged in
// the background (only when one is ready to install) above the status card, whose phase row shows
// what the updater is doing with the action that fits (view and update, busy, restart, check, or
// how to update for a copy that cannot replace itself) and
// whose second row switches automatic checks; while offline mode is on, only a notice that checks
// are paused. It keeps no state of its own: everything is drawn from the updater, and its controls
// only call the updater and its installing driver. When the ready card comes or goes, or offline
// mode switches between the notice and the cards, the section's height follows on the shared
// spring.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <vector>

#include "theme.h"
#include "toggle_switch.h"
#include "updater_service.h"

class QVBoxLayout;

namespace kelvane {

// What the section draws, read from the updater.
struct AboutUpdateState {
  bool offlineMode = false;
  KVUpdatePhase phase;
  std::optional<KVUpdateManifest> manifest;
  std::optional<WallTime> lastCheck;
  bool autoCheckEnabled = true;
  QString statusText;
  KVInstallPlace place;  // where this copy runs from
  static AboutUpdateState of(const KVUpdaterService& updater);
};

// The phase row of the status card.
struct AboutPhaseRow {
  enum class Tile { brand, success, neutral };
  enum class Glyph { sparkles, spinner, checkmark, circlepath, info };
  // howToUpdate opens the modal that says where this copy's updates come from.
  enum class Action { viewAndUpdate, busy, restart, check, howToUpdate };
  Tile tile;
  Glyph glyph;
  QString title;
  QString detail;
  Action action;
  bool operator==(const AboutPhaseRow&) const = default;
};
AboutPhaseRow aboutPhaseRow(const AboutUpdateState& state);

// The offered version for the ready card: "v" put in front unless it begins with a lower-case "v";
// the fallback text for no manifest or an empty version.
QString aboutVersionLabel(const std::optional<KVUpdateManifest>& manifest);
// "Last checked …", or the never-checked line.
QString aboutLastCheckText(const std::optional<WallTime>& lastCheck);

// The gradient capsule of the update actions: white text (and symbol), optionally under the brand
// glow.
class BrandCapsule : public QAbstractButton {
  Q_OBJECT
 public:
  BrandCapsule(QString title, std::optional<QString> symbol, double fontSize, int height, bool glow,
               ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  int capsuleHeight() const { return height_; }
  bool hasGlow() const { return glow_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF capsuleRect() const;
  std::optional<QString> symbol_;
  double fontSize_;
  int height_;
  bool glow_;
  ui::ThemeWatcher* theme_;
};

class KVAboutUpdateSection : public QWidget {
  Q_OBJECT
 public:
  // Follows `updater` (which must outlive the section or be destroyed first: the section then
  // stops following it).
  KVAboutUpdateSection(KVUpdaterService* updater, ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  // Draws `state`; the updater's changes call this with its own state.
  void present(const AboutUpdateState& state);
  const AboutUpdateState& shownState() const { return state_; }

  // What is on show now (none when absent).
  QWidget* offlineNotice() const { return notice_; }
  QWidget* silentReadyCard() const { return silentCard_; }
  QWidget* statusCard() const { return statusCard_; }
  std::optional<AboutPhaseRow> phaseRow() const { return row_; }
  // The phase row's control: a capsule or a secondary button.
  QAbstractButton* actionControl() const { return action_; }
  // Every restart capsule on show, top to bottom.
  std::vector<BrandCapsule*> restartCapsules() const;
  ui::KVToggleSwitch* autoCheckSwitch() const { return autoSwitch_; }
  // The height is springing to a new layout.
  bool isAnimating() const { return heightAnimation_.state() == QAbstractAnimation::Running; }
  // The notice's permanently disabled check button.
  QAbstractButton* pausedCheckButton() const { return pausedCheck_; }

 private:
  void rebuild();
  QWidget* buildNotice(QWidget* parent);
  QWidget* buildSilentCard(QWidget* parent);
  QWidget* buildStatusCard(QWidget* parent);
  void restartToInstall();
  // Springs the section's height from `from` to what the new content needs.
  void animateHeight(int from);

  QPointer<KVUpdaterService> updater_;
  ui::ThemeWatcher* theme_;
  AboutUpdateState state_;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> body_;
  QWidget* notice_ = nullptr;
  QWidget* silentCard_ = nullptr;
  QWidget* statusCard_ = nullptr;
  std::optional<AboutPhaseRow> row_;
  QAbstractButton* action_ = nullptr;
  std::vector<BrandCapsule*> restarts_;
  ui::KVToggleSwitch* autoSwitch_ = nullptr;
  QAbstractButton* pausedCheck_ = nullptr;
  QVariantAnimation heightAnimation_;
};

}  // namespace kelvane
