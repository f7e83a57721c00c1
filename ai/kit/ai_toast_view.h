// One toast of the cloud image page, and the heading of a section.
//   AIToastView: the kind's symbol, the text (wrapping), an optional monospaced detail after it and
//     an optional action link; 260 to 480 wide on a rounded card. It only draws one toast and
//     reports a press of its action; the page keeps, times and stacks them.
//   AISectionLabel: a title with an optional hint beside it.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace kelvane {

class AIWrappedText;
class AILinkButton;

enum class AIToastKind { success, info, warning, error };

// The symbol and the light and dark tints of a kind.
struct AIToastKindStyle {
  const char* symbol;
  const char* light;
  const char* dark;
};
AIToastKindStyle aiToastKindStyle(AIToastKind kind);

class AIToastView : public QWidget {
  Q_OBJECT
 public:
  // What a toast shows; the page's toast record carries these (its id and action stay with the page).
  struct Content {
    AIToastKind kind = AIToastKind::info;
    QString text{};
    std::optional<QString> detail{};
    std::optional<QString> actionTitle{};
  };
  AIToastView(Content content, std::function<void()> onAction, QWidget* parent = nullptr);

  const Content& content() const { return content_; }
  AIWrappedText* textView() const { return text_; }
  AIWrappedText* detailView() const { return detail_; }
  AILinkButton* actionButton() const { return action_; }
  // The card's shape inside the widget (the rest is the shadow's room).
  QRectF cardRect() const { return contentsRect(); }
  QRectF symbolRect() const;

  static constexpr int kMinWidth = 260;
  static constexpr int kMaxWidth = 480;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the children for a card `cardWidth` wide; returns the card's height.
  int layOutFor(int cardWidth, bool apply) const;

  Content content_;
  std::function<void()> onAction_;
  AIWrappedText* text_ = nullptr;
  AIWrappedText* detail_ = nullptr;
  AILinkButton* action_ = nullptr;
};

class AISectionLabel : public QWidget {
  Q_OBJECT
 public:
  AISectionLabel(QString title, std::optional<QString> hint, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  const std::optional<QString>& hint() const { return hint_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  std::optional<QString> hint_;
};

}  // namespace kelvane
