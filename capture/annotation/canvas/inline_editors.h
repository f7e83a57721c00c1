// The small editors the annotation canvas lays over a capture while the user types: the box of a
// text item, the note card of a number callout and the number on a callout's badge. Plain text
// only. The text and note editors paint their own text transparent and show only the caret, the
// selection and the input method's pre-edit underline: the canvas draws the live text with the
// renderer's own layout, and each editor shifts its text so that the caret stands on the drawn
// baseline. Every editor reports its end once; the canvas then removes it. Widget coordinates are
// top-down, like the canvas's. Main thread only.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

class QMouseEvent;

namespace kelvane {

// The caret, selection and pre-edit colour of every inline editor.
inline constexpr const char* kEditorAccentHex = "#3D86F5";

// A text edit that turns keys and focus into editing events: Return commits, Shift+Return breaks
// the line, Escape discards, and losing the focus to another widget commits one event-loop turn
// later unless `suppressResign` is set. Its scroll position stays at the origin: the owner sizes it.
class TextAnnotationTextView : public QTextEdit {
  Q_OBJECT

 public:
  explicit TextAnnotationTextView(QWidget* parent = nullptr);

  std::function<void()> onCommit;
  std::function<void()> onDiscard;
  // After every change of the text made by the user.
  std::function<void()> onChange;
  bool suppressResign = false;

  // The colour a composition in progress is shown in (its underline is the accent).
  void setPreeditColor(const QColor& color) { preeditColor_ = color; }
  // Replaces the text without reporting a change.
  void setTextQuietly(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  QColor preeditColor_;
  bool quiet_ = false;
};

// The box a text item is typed in: a blue rounded border around the text, growing with it up to
// `maxWidth`; an empty box is as wide as its placeholder.
class TextAnnotationEditor : public QWidget {
  Q_OBJECT

 public:
  TextAnnotationEditor(const QString& text, QPointF anchorTopLeft, double maxWidth, const QString& colorHex,
                       double fontSize, int textShadow, std::function<void(bool commit)> onEndEditing, QWidget* parent);

  const QSizeF inset{6, 4};
  const double corner = 5;
  const double minContentW = 24;
  TextAnnotationTextView* textView = nullptr;
  // The box's top-left corner in the host's coordinates; the text starts at + inset.
  QPointF anchorTopLeft;
  double maxWidth = 0;
  QString colorHex;
  double fontSize = 0;
  int textShadow = 0;
  QString placeholder;
  bool didFinish = false;
  std::function<void(bool commit)> onEndEditing;

  void applyStyle(const QString& colorHex, double fontSize, double maxWidth, int textShadow);
  void relayout();
  // Lays out, takes the keyboard focus and puts the caret after the last character.
  void focus();
  void finish(bool commit);

  // The width an empty box's text area takes: the placeholder's, within the limits.
  double minimumTextWidth() const;
  // From the top of the text area to the first baseline of the editing text.
  double baselineShift() const { return baselineShift_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double baselineShift_ = 0;
};

// The editor over a callout's open note card; its margin is the handle for dragging the card.
class NumberNoteEditor : public QWidget {
  Q_OBJECT

 public:
  enum class DragPhase { began, moved, ended };

  explicit NumberNoteEditor(const QString& text, QWidget* parent);

  TextAnnotationTextView* textView = nullptr;
  bool didFinish = false;
  QPointF dragStart;
  bool dragging = false;
  std::function<void(bool commit)> onEndEditing;
  std::function<void()> onTextChange;
  // The phase, the global pointer position, and for `ended` whether the press became a drag.
  std::function<void(DragPhase, QPointF globalPoint, bool dragged)> onCardDrag;

  void focus();
  void finish(bool commit);
  // Places the text view inside a card of `size` (11, 7 from the corner).
  void placeTextView(QSizeF size);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double baselineShift_ = 0;
};

// The editor over a callout badge: a blue ring around the badge's disc and at most two digits.
class NumberBadgeEditor : public QWidget {
  Q_OBJECT

 public:
  // `badge` is the 26 x 26 badge in the host's coordinates; the editor is 4 larger on every side.
  NumberBadgeEditor(int number, const QString& colorHex, const QRectF& badge, QWidget* parent);

  TextAnnotationTextView* textView = nullptr;
  QString colorHex;
  bool didFinish = false;
  std::function<void(std::optional<int>)> onEndEditing;

  void filterDigits();
  void commit();
  void discard();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The number a badge editor's text stands for: its decimal value when above 0, else none.
std::optional<int> badgeNumberFromText(const QString& text);
// Only the ASCII digits of `text`, at most the first two.
QString badgeDigits(const QString& text);

}  // namespace kelvane
