// TranslateBarWithHintLayout: a bar and its hint stacked and centred on one vertical axis, the hint
// above or below the bar. The hint may always grow to a floor width, and to the bar's width beyond
// it, so that a short bar still leaves a readable hint and a long bar lets its hint spread. The
// layout always takes its natural size: a smaller space does not squeeze it.
#pragma once

#include <QLayout>
#include <QList>

#include <optional>

namespace kelvane {

class TranslateBarWithHintLayout : public QLayout {
 public:
  // The first item added is the bar, the second the hint; further items are neither measured nor
  // placed.
  TranslateBarWithHintLayout(int spacing, bool hintFirst, int hintMaxWidthFloor, QWidget* parent = nullptr);
  ~TranslateBarWithHintLayout() override;

  bool hintFirst() const { return hintFirst_; }
  int hintMaxWidthFloor() const { return hintMaxWidthFloor_; }

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return int(items_.size()); }
  QSize sizeHint() const override;
  QSize minimumSize() const override { return sizeHint(); }
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& rect) override;

 private:
  struct Measured {
    QSize bar{0, 0};
    std::optional<QSize> hint;
  };
  Measured measure() const;

  bool hintFirst_;
  int hintMaxWidthFloor_;
  QList<QLayoutItem*> items_;
};

}  // namespace kelvane
