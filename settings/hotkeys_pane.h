// The hot-key tab of the settings: a title, one card listing the hot-key actions in three groups
// (compress, capture, tools) and a footnote; in the card, a note where the desktop binds no global
// hot keys at all. Each action is a row with its title, an "occupied" badge when the desktop
// refused its combination because another program holds it, a combination control that shows the
// keys and starts or stops recording, and a more-menu with reset and clear. The pane owns the model
// and places the model's bubble under the control of the row it belongs to.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hotkey_bubble_view.h"
#include "hotkey_panel_model.h"

class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace kelvane {

// What a row shows, derived from the model.
struct KVHotKeyRowState {
  std::optional<KVKeyCombo> currentCombo;
  bool isRecording = false;
  bool isOccupied = false;
  std::optional<KVKeyCombo> ghostCombo;
  bool isSavedFlash = false;
  bool isUnset = false;
  bool showsKeycaps = false;
  bool canReset = false;
  bool menuVisible = false;

  static KVHotKeyRowState of(const KVHotKeyPanelModel& model, KVHotKeyAction action);
};

// The combination control's tooltip; empty while recording.
QString comboTooltip(const KVHotKeyRowState& state, KVHotKeyAction action);
// The default's text for the tooltip and the reset item: "Alt+Shift+A"; empty without a default.
QString defaultComboText(KVHotKeyAction action);

struct KVHotKeyGroup {
  QString headerKey;
  std::vector<KVHotKeyAction> actions;
};
// The groups in order; the capture group ends with translateCapture only while translation is
// available.
std::vector<KVHotKeyGroup> hotKeyGroups(bool translationAvailable);

class KVHotKeyComboControl;
class KVHotKeyMoreButton;
class KVHotKeyBadge;

class KVHotKeyRow : public QWidget {
  Q_OBJECT
 public:
  KVHotKeyRow(KVHotKeyPanelModel* model, KVHotKeyAction action, QWidget* parent = nullptr);

  KVHotKeyAction action() const { return action_; }
  KVHotKeyRowState state() const { return state_; }
  KVHotKeyComboControl* control() const { return control_; }
  KVHotKeyMoreButton* moreButton() const { return more_; }
  KVHotKeyBadge* badge() const { return badge_; }
  // The items the more-menu offers now, built as the click would build them.
  QMenu* buildMenu(QWidget* parent);

 private:
  void refresh();

  QPointer<KVHotKeyPanelModel> model_;
  KVHotKeyAction action_;
  KVHotKeyRowState state_;
  std::optional<KVHotKeyBubble> lastBubble_;
  std::optional<KVHotKeyAction> lastRecording_;
  KVHotKeyBadge* badge_ = nullptr;
  KVHotKeyComboControl* control_ = nullptr;
  KVHotKeyMoreButton* more_ = nullptr;
};

class KVHotKeyComboControl : public QAbstractButton {
  Q_OBJECT
 public:
  explicit KVHotKeyComboControl(QWidget* parent);
  void setState(const KVHotKeyRowState& state);
  bool hovering() const { return hovering_; }
  void setPulsing(bool pulsing);
  void pop();
  double keycapScale() const { return scale_; }
  // The keycaps shown: the refused combination's, else the current one's.
  QStringList keycaps() const;

  // The fill and border of the state, first match as listed.
  QColor fillColor() const;
  QColor borderColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVHotKeyRowState state_;
  bool hovering_ = false;
  double pulse_ = 1.0;
  double scale_ = 1.0;
  QVariantAnimation pulseAnimation_;
  QVariantAnimation popAnimation_;
};

class KVHotKeyMoreButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit KVHotKeyMoreButton(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class KVHotKeyBadge : public QWidget {
  Q_OBJECT
 public:
  explicit KVHotKeyBadge(QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SettingsHotkeysPane : public QWidget {
  Q_OBJECT
 public:
  // Over the program's registry, with the program's answer to whether screenshot translation is
  // available.
  explicit SettingsHotkeysPane(QWidget* parent = nullptr);
  SettingsHotkeysPane(KVHotKeyPanelModel* model, std::function<bool()> translationAvailable, QWidget* parent = nullptr);

  KVHotKeyPanelModel& model() { return *model_; }
  KVHotKeyRow* row(KVHotKeyAction action) const;
  const std::vector<KVHotKeyRow*>& rows() const { return rows_; }
  // The bubble layer; hidden when the model shows no bubble.
  KVHotKeyBubbleView* bubbleView() const { return bubbleView_; }
  // The note that the desktop binds no global hot keys; shown only there.
  QWidget* unsupportedNote() const { return unsupportedNote_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildGroups(bool translationAvailable);
  void placeBubble();

  QPointer<KVHotKeyPanelModel> model_;
  std::function<bool()> translationAvailable_;
  std::optional<bool> builtWithTranslation_;
  QScrollArea* scroll_ = nullptr;
  QWidget* groupList_ = nullptr;
  QWidget* unsupportedNote_ = nullptr;
  std::vector<KVHotKeyRow*> rows_;
  KVHotKeyBubbleView* bubbleView_ = nullptr;
};

}  // namespace kelvane
