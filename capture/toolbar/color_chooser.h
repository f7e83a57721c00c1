// The row of colour swatches in the style and watermark bars: the host's presets, an extra swatch
// for the user's own colour, and a rainbow button that opens the custom colour panel above or
// below the row. The chooser owns no colour: a choice goes to onSelect and the host writes it.
// It stores only the custom colour.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "binding.h"
#include "clock.h"
#include "custom_color_panel.h"
#include "preferences.h"
#include "theme.h"

namespace kelvane::toolbar {

class OverlayTip;

// Where the custom colour panel opens, chosen by the toolbar and passed through the bar.
struct ColorPanelPlacement {
  bool below = true;         // below the chooser, else above it
  bool pastToolbar = false;  // 80 from the chooser instead of 18, clearing the toolbar on that side
  bool operator==(const ColorPanelPlacement&) const = default;

  double distance() const { return pastToolbar ? 80 : 18; }
};

class ColorChooser : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kSwatch = 16;
  static constexpr double kSpacing = 6;
  static constexpr double kPadding = 3;
  // Room beyond the row for the selection ring (3 outside the 16 circle, 2 wide).
  static constexpr int kRingRoom = 4;
  static constexpr int kFadeMs = 150;

  struct Options {
    std::vector<QString> presets;
    std::function<QString()> selected;
    ui::KVBinding<bool> pickerOpen;
    ColorPanelPlacement panel;
    ui::ColorScheme scheme = ui::ColorScheme::light;
    std::function<void(const QString&)> onSelect;
    // The initial custom colour (the host passes the stored one).
    std::optional<QString> custom;
    Preferences preferences = Preferences::standard();
    Scheduler* scheduler = nullptr;
  };

  explicit ColorChooser(Options options, QWidget* parent = nullptr);
  ~ColorChooser() override;

  // Reads `selected` and `pickerOpen` again: the ring moves, the panel opens or closes.
  void refresh();

  // The swatches in order, each with the rectangle of its circle in this widget's coordinates.
  struct Swatch {
    QString hex;
    QRectF circle;
  };
  std::vector<Swatch> swatches() const;
  const std::optional<QString>& custom() const { return custom_; }
  QAbstractButton* customButton() const { return button_; }
  OverlayTip* customButtonTip() const;
  // The open custom colour panel, else null.
  CustomColorPanel* panel() const { return panel_; }
  // Where the panel's card goes for the current placement, in the window's coordinates.
  QRectF panelCardTarget(QSizeF cardSize) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::vector<QString> shownColors() const;
  std::optional<QString> swatchAt(QPointF point) const;
  void relayout();
  void openPanel();
  void closePanel();
  void placePanel();
  void panelChanged(const QString& hex);
  bool eventFilter(QObject* watched, QEvent* event) override;

  Options options_;
  std::optional<QString> custom_;
  QAbstractButton* button_;
  QPointer<CustomColorPanel> panel_;
  std::optional<QString> pressed_;
};

}  // namespace kelvane::toolbar
