// The notice that another device has taken this account's session: a 400-wide card with the
// warning badge, the title and the message from the string table, "got it" as the primary button
// and "sign in again" as a plain capsule that darkens under the pointer. It only reports which of
// the two was pressed; its host clears the revoked flag (and opens the sign-in for the second).
// The card's fill is translucent over the window beneath; the card grows with a long message. For
// assistive technology it is one dialog named by the title and described by the message.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "theme.h"

namespace kelvane {

class SessionKickedModal : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 400;

  SessionKickedModal(std::function<void()> onDismiss, std::function<void()> onRelogin, ui::ThemeWatcher* theme,
                     QWidget* parent = nullptr);

  // Replaces the message (the table's text until then); the card takes the height it needs.
  void setMessage(const QString& message);
  const QString& message() const { return body_; }

  QAbstractButton* gotItButton() const { return gotIt_; }
  QAbstractButton* reloginButton() const { return relogin_; }
  bool reloginHovering() const;
  // The card inside the widget (the rest is room for its shadow).
  QRectF cardRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Geometry {
    QRectF card, badge, title, body;
    QRect gotIt, relogin;
  };
  Geometry geometry() const;

  ui::ThemeWatcher* theme_;
  QString title_, body_;
  QAbstractButton* gotIt_ = nullptr;
  QAbstractButton* relogin_ = nullptr;
};

}  // namespace kelvane
