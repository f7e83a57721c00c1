// The checkerboard under transparent parts of a picture: squares of 9 points from the top-left,
// the top-left square in the base colour. Used by the editor canvas's stage and by the save sheet.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "theme.h"

namespace kelvane::cutout {

inline constexpr double kCheckerSquare = 9;

// Base and alternate colours of a scheme.
QColor checkerBaseColor(ui::ColorScheme scheme);
QColor checkerAlternateColor(ui::ColorScheme scheme);

// Fills `area` with the checkerboard whose squares start at `origin`.
void paintCheckerboard(QPainter& painter, const QRectF& area, QPointF origin, ui::ColorScheme scheme);
// The same in given colours; safe on any thread.
void paintCheckerboard(QPainter& painter, const QRectF& area, QPointF origin, QColor base, QColor alternate);

// A widget that is nothing but the checkerboard, over whatever size it is given, in the scheme of
// its theme watcher (the shared one unless given).
class CutoutCheckerboard : public QWidget {
 public:
  explicit CutoutCheckerboard(QWidget* parent = nullptr, ui::ThemeWatcher* theme = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
};

}  // namespace kelvane::cutout
