// The workspace's numeric fields. KVNumberField draws the rounded field with its border and focus
// ring and turns the user's keys into four actions: show the stored value, commit the entry (Return
// or leaving the field), step by one (Up and Down while focused, through the UI kit's key bridges)
// and discard the edit (Escape). Nothing is parsed while the user types.
// QualityValueField is the field beside the quality slider.
#pragma once

#include <QLineEdit>

#include <functional>

namespace kelvane {

namespace ui {
class KVFunctionKeyCatcher;
class KVReturnKeySender;
}  // namespace ui

class WorkspaceViewModel;

class KVNumberField : public QLineEdit {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> showStored{};
    std::function<void()> commit{};
    std::function<void(int)> step{};
    // Filled and outlined in the brand colours (a custom target size in use).
    std::function<bool()> active{};
  };
  // Margin around the frame for the focus ring.
  static constexpr int kRingMargin = 4;

  // A field whose frame is `frameWidth` by 32 with a text area `textWidth` wide in its middle.
  KVNumberField(int frameWidth, int textWidth, Qt::Alignment alignment, Actions actions, QWidget* parent = nullptr);

  bool isActive() const { return actions_.active && actions_.active(); }
  QRectF frameRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void applyScheme();

  Actions actions_;
  ui::KVFunctionKeyCatcher* arrows_ = nullptr;
  ui::KVReturnKeySender* returnKey_ = nullptr;
};

class QualityValueField : public KVNumberField {
  Q_OBJECT
 public:
  explicit QualityValueField(WorkspaceViewModel& vm, QWidget* parent = nullptr);

 private:
  void showStored();
  void commit();
  void step(int delta);
  WorkspaceViewModel& vm_;
};

}  // namespace kelvane
