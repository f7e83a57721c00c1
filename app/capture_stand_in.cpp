/*
 * Answers a colour-picker request with a log entry and one reused on-screen notice. The label is
 * built on the first request and kept; each later request sets its text, places it, shows it and
 * restarts its child timer, whose timeout hides it.
 */
#include "capture_stand_in.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "l10n.h"
#include "log.h"

namespace kelvane {

namespace {

constexpr int kNoticeMs = 2500;

QLabel* makeNotice() {
  auto* notice = new QLabel;
  notice->setObjectName(QStringLiteral("captureUnavailableNotice"));
  notice->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus);
  notice->setAttribute(Qt::WA_ShowWithoutActivating);
  notice->setTextFormat(Qt::PlainText);
  notice->setStyleSheet(
      QStringLiteral("QLabel { background: #2B2B2E; color: #FFFFFF; border: 1px solid #3C3C40; padding: 10px 18px; }"));
  QFont font = notice->font();
  font.setPixelSize(14);
  notice->setFont(font);
  auto* timer = new QTimer(notice);
  timer->setObjectName(QStringLiteral("hideTimer"));
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, notice, &QWidget::hide);
  return notice;
}

}  // namespace

ColorPickController& ColorPickController::shared() {
  static ColorPickController controller;
  return controller;
}

void ColorPickController::start() {
  appLog(KVLogLevel::info, QStringLiteral("取色功能未包含在此版本"), QStringLiteral("colorpicker"));
  showCaptureUnavailableNotice();
}

void showCaptureUnavailableNotice() {
  // Widgets need a widget application; a program without one has nobody to show a notice to.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  // Turns null if the label is ever deleted, so the next request builds a new one instead of using
  // a dangling pointer.
  static QPointer<QLabel> notice;
  if (notice.isNull()) notice = makeNotice();
  notice->setText(l10n::localizedString(QStringLiteral("desktop.hotkey.captureUnavailable")));
  notice->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Needs the width adjustSize() has just set: a 200-wide notice centred on x 960 starts at 860.
    notice->move(area.center().x() - notice->width() / 2, area.top() + 48);
  }
  notice->show();
  notice->raise();
  // Starting a running timer restarts it: a second request 2000 ms after the first keeps the
  // notice up until 4500 ms.
  notice->findChild<QTimer*>(QStringLiteral("hideTimer"))->start(kNoticeMs);
}

}  // namespace kelvane
