// The card a failed turn shows: a tinted badge with the failure's symbol, the title, the message,
// a pill with the points given back, the caller's action buttons and the failure's error reference,
// which the user can copy.
#pragma once

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace kelvane {

class AIWrappedText;

// "↩ 已退回 5 点" on a green capsule.
class AIRefundPill : public QWidget {
  Q_OBJECT
 public:
  explicit AIRefundPill(int points, QWidget* parent = nullptr);
  int points() const { return points_; }
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int points_;
};

// "错误编号：<ref>" in small monospaced type, selectable, and a button that copies the reference as
// plain text and shows a check mark until 1.5 s after the last press.
class AIErrorRefRow : public QWidget {
  Q_OBJECT
 public:
  // `errorRef` is shown and copied as given (the card trims it).
  explicit AIErrorRefRow(QString errorRef, QWidget* parent = nullptr);

  const QString& errorRef() const { return errorRef_; }
  bool copied() const { return copied_; }
  QLabel* label() const { return label_; }
  QAbstractButton* copyButton() const { return button_; }
  // The timer that takes the copied mark away; for tests.
  QTimer* resetTimer() { return &reset_; }
  static constexpr int kCopiedMilliseconds = 1500;

 private:
  void copy();
  void setCopied(bool copied);

  QString errorRef_;
  bool copied_ = false;
  QLabel* label_ = nullptr;
  QAbstractButton* button_ = nullptr;
  QTimer reset_;
};

class AIErrorCard : public QWidget {
  Q_OBJECT
 public:
  enum class Tone { warn, danger, neutral };
  struct Inputs {
    Tone tone = Tone::neutral;
    QString icon{};
    QString title{};
    std::optional<QString> message{};
    std::optional<int> refunded{};
    std::optional<QString> errorRef{};
    std::vector<QWidget*> actions{};  // laid out in a row; the card takes them over
  };
  explicit AIErrorCard(Inputs inputs, QWidget* parent = nullptr);

  Tone tone() const { return tone_; }
  AIWrappedText* titleView() const { return title_; }
  AIWrappedText* messageView() const { return message_; }
  AIRefundPill* refundPill() const { return pill_; }
  AIErrorRefRow* refRow() const { return refRow_; }
  // The badge and the card's shape in widget coordinates.
  QRectF badgeRect() const;
  QRectF cardRect() const { return contentsRect(); }
  static constexpr int kMaxCardWidth = 520;

  // The badge fill and the symbol tint of a tone in the current scheme.
  static QColor badgeColor(Tone tone);
  static QColor tintColor(Tone tone);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Tone tone_;
  QString icon_;
  AIWrappedText* title_ = nullptr;
  AIWrappedText* message_ = nullptr;
  AIRefundPill* pill_ = nullptr;
  AIErrorRefRow* refRow_ = nullptr;
};

}  // namespace kelvane
