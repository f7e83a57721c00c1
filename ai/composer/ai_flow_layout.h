// Tiles placed left to right and wrapped onto further rows: every item at its ideal size, rows
// aligned to the leading edge, each item at the top of its row. An item that starts a row stays
// there even when it is wider than the room (it overflows). Measuring and placing use the same
// wrapping test, so the measured height is the height of the placed rows. No trailing spacing is
// counted; without a width everything stands on one row.
#pragma once

#include <QLayout>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace kelvane {

// The size the items need: the proposed width (when given, else the widest row's right edge) by the
// rows' height. No items: the proposed width (0 without one) by 0.
QSizeF aiFlowMeasure(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing,
                     double lineSpacing);
// The top-leading corner of each item inside `bounds`.
std::vector<QPointF> aiFlowPlace(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing,
                                 double lineSpacing);

class AIFlowLayout : public QLayout {
 public:
  explicit AIFlowLayout(QWidget* parent = nullptr, double spacing = 8, double lineSpacing = 8);
  ~AIFlowLayout() override;

  double horizontalGap() const { return spacing_; }
  double lineGap() const { return lineSpacing_; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  // Moves the item of `widget` to `index` (the items keep the draft's order).
  void moveWidget(QWidget* widget, int index);

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // One row: the width without a proposal.
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSizeF> itemSizes() const;

  std::vector<QLayoutItem*> items_;
  double spacing_;
  double lineSpacing_;
};

}  // namespace kelvane
