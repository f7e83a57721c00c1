// The WeChat tab of the sign-in dialogue: the QR card (the code with the logo badge on a white
// card, or its placeholder, or the unavailable notice) with the overlay of the attempt's state
// (scanned, expired with the refresh button, signed in) and the caption under it. The session runs
// the attempt; the pane draws its state and offers one action, refreshing an expired code.
//
// The code's picture is fetched with the network module's GET (https, plain http only to this
// computer), at most kMaxCodeBytes, decoded by the program's capped decoder and scaled smoothly
// into 202 x 202; a picture that fails leaves a white square. Its address is never logged: it may
// carry the ticket.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "account_session.h"
#include "theme.h"

namespace kelvane {

class WechatLoginPane : public QWidget {
  Q_OBJECT
 public:
  using State = KVAccountSessionModel::WechatState;
  static constexpr qint64 kMaxCodeBytes = 1024 * 1024;
  static constexpr int kCard = 216;
  static constexpr int kCode = 202;

  // What the card shows of the code.
  enum class CodeLook { placeholder, picture, whiteSquare, unavailable };

  WechatLoginPane(KVAccountSessionModel& session, ui::ThemeWatcher* theme, QWidget* parent = nullptr);

  CodeLook codeLook() const;
  // The state drawn (the session's, as last seen).
  State state() const { return state_; }
  // The refresh button, shown on the expired card only.
  QAbstractButton* refreshButton() const { return refresh_; }
  // The caption's lines: one (the scan hint row) or two.
  QStringList captionLines() const;
  // The card inside the pane.
  QRectF cardRect() const;
  // The picture of the current code, null while none has loaded.
  const QImage& codePicture() const { return picture_; }
  // 0..1 of the success mark's entrance.
  double successProgress() const { return success_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // A fetch of the code's picture has ended, with or without a picture.
  void codeSettled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  void fetchCode();
  static QCoro::Task<> loadCode(QPointer<WechatLoginPane> self, quint64 which, QUrl url);
  void paintCode(QPainter& p, const QRectF& code);
  void paintOverlay(QPainter& p, const QRectF& card);
  void paintCaption(QPainter& p, double top);
  double captionHeight() const;

  KVAccountSessionModel& session_;
  ui::ThemeWatcher* theme_;
  State state_;
  std::optional<QUrl> shownUrl_;
  QImage picture_;
  bool pictureFailed_ = false;
  quint64 loads_ = 0;
  QAbstractButton* refresh_ = nullptr;
  QWidget* logo_ = nullptr;
  double spin_ = 0;
  double success_ = 1;
  QVariantAnimation spinner_;
  QVariantAnimation successIn_;
};

}  // namespace kelvane
