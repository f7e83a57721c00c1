// The composer's text input: a plain-text editor that grows with its text. AIInputTextView is the
// editor itself (navigation keys reported before its own handling, Return sending and Shift/Alt+Return
// breaking the line, pastes offered to the composer first, the placeholder painted, width changes
// reported); AIComposerTextView keeps it in step with the composer's latest inputs (text both ways,
// enabled state, colours, the focus token) and reports the height the text needs.
#pragma once

#include <QColor>
#include <QMimeData>
#include <QPointer>
#include <QTextEdit>

#include <functional>
#include <optional>

#include "binding.h"
#include "rules.h"

namespace kelvane {

// The key a press maps to (no key while an input method composes): Return or Enter without Shift or
// Alt and Tab without Shift commit; Escape, Down and Up. Ctrl and Meta do not change the mapping.
std::optional<AIInputKey> aiInputKey(int key, Qt::KeyboardModifiers modifiers, bool composing);

class AIInputTextView : public QTextEdit {
  Q_OBJECT
 public:
  explicit AIInputTextView(QWidget* parent = nullptr);

  std::function<void()> onSubmit{};
  std::function<bool(const QMimeData*)> onPaste{};
  std::function<bool(AIInputKey)> onKey{};
  std::function<void(bool)> onFocusChange{};
  std::function<void()> onWidthChange{};

  void setPlaceholder(const QString& text, const QColor& color);
  QString placeholder() const { return placeholder_; }
  QColor placeholderColor() const { return placeholderColor_; }
  // The input method's uncommitted text, empty when none.
  QString markedText() const { return preedit_; }
  bool hasMarkedText() const { return !preedit_.isEmpty(); }
  double lastWidth() const { return lastWidth_; }
  // Offered to `onPaste` first; otherwise its text is inserted plain.
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  // Replaces the text keeping the line spacing, the caret at the end.
  void replaceText(const QString& text);

  // The shared input font: 14.5 px.
  static const QFont& inputFont();
  static constexpr int kInsetX = 16;
  static constexpr int kInsetY = 10;
  static constexpr double kLineSpacing = 6;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyLineSpacing();

  QString placeholder_;
  QColor placeholderColor_;
  QString preedit_;
  double lastWidth_ = 0;
};

class AIComposerTextView : public QObject {
  Q_OBJECT
 public:
  struct Inputs {
    ui::KVBinding<QString> text{};
    QString placeholder{};
    bool isEnabled = true;
    qint64 focusToken = 0;
    QColor textColor{};
    QColor placeholderColor{};
    QColor caretColor{};
    std::function<void()> onSubmit{};
    std::function<bool(const QMimeData*)> onPaste{};
    std::function<bool(AIInputKey)> onKey{};
    std::function<void(bool)> onFocusChange{};
    std::function<void(double)> onHeightChange{};
  };

  // Makes the editor (owned by `parent`); the focus token at creation counts as already handled.
  AIComposerTextView(Inputs inputs, QWidget* parent);

  AIInputTextView* textView() const { return textView_; }
  // Takes the composer's latest inputs: settings, the bound text (kept while an input method
  // composes) and a new focus token, acted on from the event loop.
  void update(Inputs inputs);
  // The height the text needs: the document's height plus both vertical insets, rounded up.
  double neededHeight() const;
  // The last height reported (0 before the first report).
  double reportedHeight() const { return reported_; }

 private:
  void synchronise();
  void textChanged();
  void recomputeHeight();

  Inputs parent_;
  QPointer<AIInputTextView> textView_;
  qint64 lastFocusToken_ = 0;
  double reported_ = 0;
};

}  // namespace kelvane
