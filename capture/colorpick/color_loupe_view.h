// The two small views of a colour pick: the loupe that follows the pointer (a round, enlarged grid
// of the pixels around it with the centre pixel outlined, a ring in the colour under the pointer
// and a badge with its hex code or, after a pick, whether it was copied), and the hint bar, a
// capsule with one line of usage hints. Neither takes the mouse: clicks reach what lies beneath.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "color_sampler.h"

namespace kelvane {

class ColorLoupeView : public QWidget {
 public:
  enum class Flash { none, copied, failed };

  static constexpr QSizeF kSize{220, 296};
  // In the view, y downwards: the circle's centre, the grid disc, the colour ring and the outer
  // hairline.
  static constexpr QPointF kCenter{110, 148};
  static constexpr QRectF kGrid{32, 70, 156, 156};
  static constexpr QRectF kRing{29, 67, 162, 162};
  static constexpr QRectF kOuter{26, 64, 168, 168};
  // What the circle with its shadow covers.
  static constexpr QRectF kLayers{18, 62, 184, 184};
  static constexpr double kRadius = 84;
  // From the circle's centre to the badge's centre.
  static constexpr double kBadgeOffset = kRadius + 25;

  explicit ColorLoupeView(QWidget* parent = nullptr);

  // Setting these does not repaint; the owner calls update().
  std::optional<KVColorSample> sample;
  bool badgeAbove = false;
  Flash flash = Flash::none;

  // The badge of a circle with this centre and radius, in the view's coordinates.
  QRectF badgeRect(QPointF center, double radius) const;
  // The text the badge shows now.
  QString badgeText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The parts of the circle that never change, drawn once for a pixel ratio: the shadow, the
  // coverage of the grid disc and of the colour ring, and the two hairlines over them.
  struct Layers {
    double scale = 0;
    int side = 0;       // of every layer, in device pixels
    int gridSide = 0;   // of the grid disc, in device pixels
    QPoint gridOffset;  // of the grid disc in the layers, in device pixels
    QImage shadow;
    QImage hairlines;
    std::vector<std::uint8_t> disc;
    std::vector<std::uint8_t> ring;
    // For each device pixel across the grid: its cell, and whether a cell border runs through it.
    std::vector<int> cellOf;
    std::vector<std::uint8_t> border;
  };
  void prepareLayers(double scale);
  // The circle as one picture in device pixels: shadow, the enlarged cells, ring and hairlines.
  void composeCircle();
  void drawBadge(QPainter& painter, QPointF center, double radius) const;

  QFont badgeFont_;
  Layers layers_;
  QImage circle_;
};

class PickHintBar : public QWidget {
 public:
  explicit PickHintBar(const QString& text, QWidget* parent = nullptr);
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The hint lines of the screen colour picker and of the picker inside a capture.
QString standaloneHintText();
QString captureHintText();

// Where the loupe goes for a pointer at `local` (y downwards) in a display of `size`: its circle
// stays 8 points inside the display, and the badge goes above the circle when there is too little
// room below it.
struct LoupePlacement {
  QPointF center;  // of the circle, in the display
  QRectF frame;    // of the loupe view, centred on `center`
  bool badgeAbove = false;
};
LoupePlacement placeLoupe(QPointF local, QSizeF size);

}  // namespace kelvane
