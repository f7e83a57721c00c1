// The card in which the user sets up a recording: format chips, GIF compression or sound (system
// audio, microphone), resolution and frame rate, cursor and timer, and the red start button, which
// Return presses too. It draws its own shadow inside an 18-point transparent margin that takes no
// clicks. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "record_settings_model.h"
#include "theme.h"

namespace kelvane {

// The card's colours in one scheme.
struct RecordSettingsPalette {
  QColor brand, title, secondary, background, hairline, track, boxOutline, start, shadow;
  static RecordSettingsPalette of(ui::ColorScheme scheme);
};

// Options on a capsule track; the selected one filled with the brand colour.
class RecordChipGroup : public QWidget {
  Q_OBJECT
 public:
  RecordChipGroup(QStringList titles, const RecordSettingsPalette& palette, QWidget* parent = nullptr);
  void setSelected(int index);
  int selected() const { return selected_; }
  QRectF chipRect(int index) const;
  QSize sizeHint() const override;
  std::function<void(int)> onPick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int chipAt(QPointF point) const;
  QStringList titles_;
  RecordSettingsPalette palette_;
  int selected_ = -1;
};

// A box and its label; a click anywhere on it toggles.
class RecordCheckBox : public QWidget {
  Q_OBJECT
 public:
  RecordCheckBox(QString title, const RecordSettingsPalette& palette, QWidget* parent = nullptr);
  void setChecked(bool on);
  bool checked() const { return checked_; }
  QSize sizeHint() const override;
  std::function<void(bool)> onToggle;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString title_;
  RecordSettingsPalette palette_;
  bool checked_ = false;
};

// The native drop-down of the card's three choices; replaces its items only when they differ.
class KVPopUp : public QComboBox {
  Q_OBJECT
 public:
  explicit KVPopUp(QWidget* parent = nullptr);
  void setChoices(const QStringList& items, int selectedIndex, std::function<void(int)> onSelect);
  // The box and its list in the card's colours (the list is a window of its own and would
  // otherwise keep the desktop's light colours in a dark card).
  void usePalette(const RecordSettingsPalette& palette);

 private:
  std::function<void(int)> onSelect_;
};

class RecordSettingsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMargin = 18;
  static constexpr int kCardWidth = 384;

  RecordSettingsView(RecordSettingsModel& model, ui::ColorScheme scheme, QWidget* parent = nullptr);

  // The start button and Return.
  std::function<void()> onStart;
  // Carried for the host; nothing in the card calls it.
  std::function<void()> onCancel;

  QRectF cardRect() const;
  // The rows shown now, top to bottom, by their names ("format", "compress" or "sound", ...).
  QStringList visibleRows() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  QPointer<RecordSettingsModel> model_;
  RecordSettingsPalette palette_;
  std::vector<QWidget*> rows_;
  QWidget* compressRow_ = nullptr;
  QWidget* soundRow_ = nullptr;
  RecordChipGroup* formatChips_ = nullptr;
  RecordChipGroup* timerChips_ = nullptr;
  RecordCheckBox* gifCompress_ = nullptr;
  RecordCheckBox* systemAudio_ = nullptr;
  RecordCheckBox* showCursor_ = nullptr;
  KVPopUp* mic_ = nullptr;
  KVPopUp* resolution_ = nullptr;
  KVPopUp* fps_ = nullptr;
};

}  // namespace kelvane
