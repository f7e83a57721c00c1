/*
 * Draws a small card telling where an image was saved and how its size came out, and runs the life
 * of such cards as floating windows. The view is one widget without child buttons: painting, hit
 * testing and sizing all work from the same computed layout. The controller creates a card,
 * centres it, and lets a click or a timer dismiss it; dismissal fades the window and then deletes
 * it. A card is listed as showing until it is dismissed, and as owned until its fade has finished.
 */
#include "save_result_card.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

#include "clock.h"
#include "file_manager.h"
#include "floating_panel.h"
#include "l10n.h"
#include "save_palette.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "window_fade.h"

namespace kelvane {

namespace {

using namespace save_palette;

// The icon and reveal heights also bound the content height from below: the card is at least 28 +
// 2 * 12 = 52 high, however small the fonts.
constexpr double kPadX = 16, kPadY = 12, kSpacing = 12, kIconSize = 24, kCloseSize = 20, kRevealHeight = 28;

QFont folderFont() { return ui::uiFont(14, QFont::DemiBold); }
QFont fileFont() { return ui::uiFont(12); }
QFont outcomeFont() { return ui::uiFont(12, QFont::DemiBold, true); }
QFont revealFont() { return ui::uiFont(12, QFont::Medium); }

QString revealLabel() { return l10n::localizedString(QStringLiteral("desktop.screenshot.result.reveal")); }
const QString kDot = QStringLiteral("\u00B7");

}  // namespace

// All rectangles are in widget coordinates, so mouse positions can be tested against them
// directly.
struct ScreenshotSaveResultView::Layout {
  QRectF card, icon, folderLine, fileName, dot, outcome, reveal, close;
};

ScreenshotSaveResultView::ScreenshotSaveResultView(const QString& directoryName, const QString& fileName,
                                                   const ScreenshotSaveOutcome& outcome, QWidget* parent)
    : QWidget(parent), directoryName_(directoryName), fileName_(fileName), outcome_(outcome) {
  setObjectName(QStringLiteral("screenshotSaveResult"));
  // Without tracking, move events come only while a button is held, and the cursor would not
  // change over the buttons.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TranslucentBackground);
}

QString ScreenshotSaveResultView::folderLine() const {
  return l10n::localizedString(QStringLiteral("desktop.screenshot.result.savedTo"), {directoryName_});
}

// Computed afresh on each call from fonts and localised texts. The close circle and reveal capsule
// are placed from the right edge inwards, the icon from the left, and the text column gets what
// remains between them. Everything is centred on one middle line.
ScreenshotSaveResultView::Layout ScreenshotSaveResultView::layout() const {
  const QFontMetricsF folder(folderFont()), file(fileFont()), outcome(outcomeFont());
  const double textHeight = folder.height() + 4 + std::max(file.height(), outcome.height());
  const double contentHeight = std::max({kIconSize, textHeight, kRevealHeight});
  Layout l;
  l.card = QRectF(kMargin, kMargin, kCardWidth, contentHeight + 2 * kPadY);
  const double top = l.card.top() + kPadY, middle = top + contentHeight / 2;
  double x = l.card.left() + kPadX;
  const double right = l.card.right() - kPadX;
  l.icon = QRectF(x, middle - kIconSize / 2, kIconSize, kIconSize);
  x += kIconSize + kSpacing;
  l.close = QRectF(right - kCloseSize, middle - kCloseSize / 2, kCloseSize, kCloseSize);
  const double revealWidth = ui::textWidth(revealLabel(), revealFont()) + 24;
  l.reveal = QRectF(l.close.left() - kSpacing - revealWidth, middle - kRevealHeight / 2, revealWidth, kRevealHeight);
  // The text column ends where the spacer of at least 12 begins.
  const double textRight = l.reveal.left() - kSpacing;
  const double textTop = middle - textHeight / 2;
  l.folderLine = QRectF(x, textTop, std::max(0.0, textRight - x), folder.height());
  const double rowTop = textTop + folder.height() + 4, rowHeight = std::max(file.height(), outcome.height());
  // The outcome keeps its whole width; the file name gives way.
  const double outcomeWidth = outcome.horizontalAdvance(outcome_.text());
  const double dotWidth = file.horizontalAdvance(kDot);
  // The 16 is the two gaps of 8 around the dot. With a column of 200, an outcome of 90 and a dot
  // of 4, the name may take 200 - 90 - 4 - 16 = 90: a name 120 wide is cut to 90, while one 60
  // wide keeps 60 and the dot and outcome move left to follow it.
  const double fileWidth = std::max(0.0, textRight - x - outcomeWidth - dotWidth - 16);
  const double shownFile = std::min(fileWidth, file.horizontalAdvance(fileName_));
  l.fileName = QRectF(x, rowTop, shownFile, rowHeight);
  l.dot = QRectF(l.fileName.right() + 8, rowTop, dotWidth, rowHeight);
  l.outcome = QRectF(l.dot.right() + 8, rowTop, outcomeWidth, rowHeight);
  return l;
}

QRectF ScreenshotSaveResultView::cardRect() const { return layout().card; }
QRectF ScreenshotSaveResultView::revealButtonRect() const { return layout().reveal; }
QRectF ScreenshotSaveResultView::closeButtonRect() const { return layout().close; }

// The extra half pixel keeps rounding from eliding a name whose rectangle is exactly as wide as
// its text.
QString ScreenshotSaveResultView::shownFileName() const {
  return QFontMetricsF(fileFont()).elidedText(fileName_, Qt::ElideMiddle, layout().fileName.width() + 0.5);
}

// The margin is added on both sides because layout() starts the card at kMargin; the shadow is
// drawn in that space.
QSize ScreenshotSaveResultView::sizeHint() const {
  const QRectF card = layout().card;
  return QSize(static_cast<int>(std::ceil(card.width())) + 2 * kMargin,
               static_cast<int>(std::ceil(card.height())) + 2 * kMargin);
}

void ScreenshotSaveResultView::paintEvent(QPaintEvent*) {
  const Layout l = layout();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The colour is already the scheme's: drawn as it stands.
  ui::paintTokenShadow(p, l.card, 16, {{cardShadow(), 12, 0, 5}}, ui::ColorScheme::light);
  QPainterPath card;
  card.addRoundedRect(l.card, 16, 16);
  p.fillPath(card, cardFill());
  p.setPen(QPen(border(), 1));
  p.drawPath(card);

  ui::paintSymbol(p,
                  outcome_.succeeded() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("info.circle.fill"),
                  l.icon, outcome_.succeeded() ? success() : muted());

  const QFontMetricsF folder(folderFont());
  p.setFont(folderFont());
  p.setPen(primaryText());
  p.drawText(l.folderLine, Qt::AlignLeft | Qt::AlignVCenter,
             folder.elidedText(folderLine(), Qt::ElideMiddle, l.folderLine.width() + 0.5));
  p.setFont(fileFont());
  p.setPen(secondaryText());
  p.drawText(l.fileName, Qt::AlignLeft | Qt::AlignVCenter, shownFileName());
  p.setPen(muted());
  p.drawText(l.dot, Qt::AlignCenter, kDot);
  p.setFont(outcomeFont());
  p.setPen(secondaryText());
  p.drawText(l.outcome, Qt::AlignLeft | Qt::AlignVCenter, outcome_.text());

  QPainterPath capsule;
  capsule.addRoundedRect(l.reveal, kRevealHeight / 2, kRevealHeight / 2);
  p.fillPath(capsule, revealFill());
  p.setFont(revealFont());
  p.setPen(accent());
  p.drawText(l.reveal, Qt::AlignCenter, revealLabel());

  p.setPen(QPen(border(), 0.5));
  p.setBrush(fieldFill());
  p.drawEllipse(l.close);
  const QRectF cross(l.close.center() - QPointF(4.5, 4.5), QSizeF(9, 9));
  ui::paintSymbol(p, QStringLiteral("xmark"), cross, secondaryText());
}

// Tests the drawn shapes, not their bounding boxes, so the corners outside the capsule and the
// circle count as background and drag the card.
ScreenshotSaveResultView::Button ScreenshotSaveResultView::buttonAt(QPointF point) const {
  const Layout l = layout();
  QPainterPath capsule, circle;
  capsule.addRoundedRect(l.reveal, kRevealHeight / 2, kRevealHeight / 2);
  circle.addEllipse(l.close);
  if (capsule.contains(point)) return Button::reveal;
  if (circle.contains(point)) return Button::close;
  return Button::none;
}

// A press with another button also resets pressed_, so a left release after it triggers nothing.
// The system move needs a top-level window with a native handle; embedded in a parent, the view
// stays put.
void ScreenshotSaveResultView::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? buttonAt(event->position()) : Button::none;
  // The background moves the card.
  if (event->button() == Qt::LeftButton && pressed_ == Button::none && windowHandle() && isWindow())
    windowHandle()->startSystemMove();
}

// A button acts only when the left button goes down and up on the same one, so sliding off before
// release cancels the click. pressed_ is cleared before a callback runs.
void ScreenshotSaveResultView::mouseReleaseEvent(QMouseEvent* event) {
  const Button released = buttonAt(event->position());
  const Button pressed = std::exchange(pressed_, Button::none);
  if (event->button() != Qt::LeftButton || released != pressed) return;
  if (released == Button::reveal && onReveal) onReveal();
  if (released == Button::close && onClose) onClose();
}

void ScreenshotSaveResultView::mouseMoveEvent(QMouseEvent* event) {
  setCursor(buttonAt(event->position()) == Button::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

// The buttons are only painted areas, so the tip is chosen here by position; over the background a
// tip left from a button is hidden.
bool ScreenshotSaveResultView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Button button = buttonAt(help->pos());
    if (button == Button::none) {
      QToolTip::hideText();
    } else {
      const QString tip =
          button == Button::reveal ? revealLabel() : l10n::localizedString(QStringLiteral("desktop.common.close"));
      QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
  }
  return QWidget::event(event);
}

ScreenshotSaveResultController& ScreenshotSaveResultController::shared() {
  // Kept for the whole run: cards still showing at exit go with the windows.
  static auto* controller = new ScreenshotSaveResultController();
  return *controller;
}

// Each argument replaces a default: a null scheduler means the system one, no compositing value
// means asking the compositor each time, and an empty reveal means the file manager.
ScreenshotSaveResultController::ScreenshotSaveResultController(Scheduler* scheduler, std::optional<bool> compositing,
                                                               Reveal reveal)
    : scheduler_(scheduler),
      compositing_(compositing),
      reveal_(std::move(reveal)),
      alive_(std::make_shared<bool>(true)) {}

// Goes through owned_ rather than panels_, so cards in the middle of their fade are deleted too.
// Entries whose widget is already gone are null, and deleting null does nothing. Once alive_ goes,
// callbacks still waiting see it expired and leave the controller alone.
ScreenshotSaveResultController::~ScreenshotSaveResultController() {
  for (const QPointer<ScreenshotSaveResultView>& panel : owned_) delete panel.data();
}

Scheduler& ScreenshotSaveResultController::scheduler() const {
  return scheduler_ != nullptr ? *scheduler_ : Scheduler::system();
}

bool ScreenshotSaveResultController::compositing() const {
  return compositing_.value_or(floating_panel::compositorActive());
}

// Cards in their fade are already missing here, and entries whose widget was deleted elsewhere are
// skipped.
std::vector<ScreenshotSaveResultView*> ScreenshotSaveResultController::panels() const {
  std::vector<ScreenshotSaveResultView*> out;
  for (const auto& panel : panels_)
    if (panel) out.push_back(panel);
  return out;
}

// Earlier cards stay open; a new one is centred on the same screen area and raised above them.
void ScreenshotSaveResultController::show(const QString& directoryName, const QString& fileName, const QString& path,
                                          const ScreenshotSaveOutcome& outcome) {
  auto* panel = new ScreenshotSaveResultView(directoryName, fileName, outcome);
  panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
  panel->setFixedSize(panel->sizeHint());
  if (!compositing()) {
    // No translucency: the window is the card itself.
    QPainterPath card;
    card.addRoundedRect(panel->cardRect(), 16, 16);
    // A mask is all or nothing per pixel, so it cuts away the margin and shadow, which could not
    // blend with the desktop.
    panel->setMask(QRegion(card.toFillPolygon().toPolygon()));
  }
  // The callbacks need both checks: alive protects the use of this after the controller is gone,
  // guard the use of a card that has been deleted.
  const QPointer<ScreenshotSaveResultView> guard(panel);
  const std::weak_ptr<bool> alive = alive_;
  panel->onReveal = [this, alive, path] {
    if (!alive.expired()) revealInFileManager(path);
  };
  panel->onClose = [this, alive, guard] {
    if (!alive.expired() && guard) dismiss(guard);
  };
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // QRect::center() is in whole pixels, hence the half. For an area 1920 wide from 0 and a card
    // 400 wide, the centre is 959, and 959.5 - 200 = 759.5 rounds to 760, leaving 760 on either
    // side.
    panel->move(static_cast<int>(std::lround(area.center().x() + 0.5 - panel->width() * 0.5)),
                static_cast<int>(std::lround(area.center().y() + 0.5 - panel->height() * 0.5)));
  } else {
    panel->move(0, 0);
  }
  // Forces the native window to exist now; before that windowHandle() would be null, and prepare()
  // has to get it ahead of show().
  panel->winId();
  floating_panel::prepare(panel->windowHandle());
  panels_.push_back(guard);
  owned_.push_back(guard);
  panel->show();
  panel->raise();

  // The timer is not cancelled when the card is closed early; it then finds the guard null or the
  // card no longer in panels_, and nothing happens.
  scheduler().schedule(kLifetime, [this, alive, guard] {
    if (!alive.expired() && guard) dismiss(guard);
  });
}

void ScreenshotSaveResultController::dismiss(ScreenshotSaveResultView* panel) {
  const auto it = std::find(panels_.begin(), panels_.end(), panel);
  // A null panel could match an entry whose widget was deleted, so it is refused whatever the
  // search found. A card not in the list is already fading, which makes a second click or the
  // timer harmless.
  if (panel == nullptr || it == panels_.end()) return;
  // Removed before the fade starts, so that no second fade can begin for the same card; owned_
  // keeps it until finish().
  panels_.erase(it);
  const QPointer<ScreenshotSaveResultView> guard(panel);
  const std::weak_ptr<bool> alive = alive_;
  fadeOutWindow(panel, kFadeMs, compositing(), scheduler(), [this, alive, guard] {
    if (!alive.expired()) finish(guard);
  });
}

// Drops dead entries first, even when this card is itself gone. Deletion is left to the event
// loop, so a card still inside one of its own event handlers is not destroyed under it.
void ScreenshotSaveResultController::finish(const QPointer<ScreenshotSaveResultView>& panel) {
  std::erase_if(owned_, [](const QPointer<ScreenshotSaveResultView>& p) { return p.isNull(); });
  if (!panel) return;
  std::erase(owned_, panel);
  panel->hide();
  panel->deleteLater();
}

void ScreenshotSaveResultController::revealInFileManager(const QString& path) {
  if (reveal_) {
    reveal_(path);
    return;
  }
  // The qualification matters: unqualified, the name would find this member, whose parameter also
  // accepts {path}, and the call would recurse.
  kelvane::revealInFileManager({path});
}

}  // namespace kelvane
