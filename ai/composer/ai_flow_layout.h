// The composer's reference tiles placed left to right and wrapped onto further rows by the wrapping
// row rule of ui/flow.h: every shown item at its ideal size; without a width everything stands on
// one row. Hidden items take no room.
#pragma once

#include <QLayout>
#include <QSizeF>

#include <vector>

namespace kelvane {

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
