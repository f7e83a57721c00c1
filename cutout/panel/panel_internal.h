// Helpers shared by the panel's source files.
#pragma once

#include <QColor>
#include <QLayout>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "panel_style.h"

class QPainter;

namespace kelvane::cutout::panel {

// The string-table text of `key`.
QString L(const char* key);

void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill);
// A stroke of `width` drawn inside `rect`.
void strokeRounded(QPainter& p, const QRectF& rect, double radius, const QColor& stroke, double width);
QColor withOpacity(QColor colour, double opacity);

// Removes every item of `layout`, deleting its widgets later.
void clearLayout(QLayout* layout);

// A rounded box filled with a colour role.
class FilledBox : public QWidget {
 public:
  FilledBox(Role role, double opacity, double radius, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Role role_;
  double opacity_;
  double radius_;
};

}  // namespace kelvane::cutout::panel
