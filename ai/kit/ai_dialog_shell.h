// The common frame of the cloud image dialogs and sheets: a header with a title, an optional
// subtitle and an optional close button (no title, no header), the dialog's content and its footer,
// on a white (dark: deep blue-grey) card of radius 16; and the footer row of small print and buttons.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kelvane {

class AIWrappedText;

class AIDialogShell : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    int width = 420;
    std::optional<QString> title{};
    std::optional<QString> subtitle{};
    std::function<void()> onClose{};  // empty: no close button
    QWidget* content = nullptr;       // taken over
    QWidget* footer = nullptr;        // taken over
  };
  explicit AIDialogShell(Inputs inputs, QWidget* parent = nullptr);

  QWidget* header() const { return header_; }
  AIWrappedText* titleView() const { return title_; }
  AIWrappedText* subtitleView() const { return subtitle_; }
  QAbstractButton* closeButton() const { return close_; }
  QRectF cardRect() const { return contentsRect(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* header_ = nullptr;
  AIWrappedText* title_ = nullptr;
  AIWrappedText* subtitle_ = nullptr;
  QAbstractButton* close_ = nullptr;
};

class AIDialogFooter : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    std::optional<QString> fine{};
    bool divider = false;
    std::vector<QWidget*> buttons{};  // in order, at the trailing end; taken over
  };
  explicit AIDialogFooter(Inputs inputs, QWidget* parent = nullptr);

  AIWrappedText* fineView() const { return fine_; }
  bool divider() const { return divider_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AIWrappedText* fine_ = nullptr;
  bool divider_ = false;
};

}  // namespace kelvane
