/*
 * Builds, places, resizes and tears down the preparation window. Opening it creates a panel with
 * its view and driver, measures and places it, and then puts the request into the shared state,
 * whose requestChanged signal carries it to the driver. The driver's events come back through
 * handle, which updates the state or the frame before it tells the owner. The view takes its texts
 * from the same state through the changed signal. Placement is worked out with y pointing up while
 * Qt's y points down, so frames are flipped on the way in and on the way out.
 */
#include "prep_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "indeterminate_bar.h"
#include "l10n.h"
#include "langpack_bar.h"
#include "local_parts.h"
#include "log.h"
#include "sheet_registry.h"

namespace kelvane {
namespace {

using local_parts::pick;
using Side = TranslatePrepPlacement::Side;

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Gives the side a name for the log line in open. The return after the switch covers a value
// outside the enum.
QString sideName(Side side) {
  switch (side) {
    case Side::right: return QStringLiteral("right");
    case Side::left: return QStringLiteral("left");
    case Side::below: return QStringLiteral("below");
    case Side::above: return QStringLiteral("above");
    case Side::overlap: return QStringLiteral("overlap");
  }
  return QStringLiteral("right");
}

// Flipping with twice the screen's top plus its height maps the screen onto itself.
double flipHeight(const QRect& screen) { return 2.0 * screen.top() + screen.height(); }

// Rounds position and size separately, so a frame of one size keeps the same whole-number size
// wherever it stands.
QRect rounded(const QRectF& rect) {
  return QRect(qRound(rect.x()), qRound(rect.y()), qRound(rect.width()), qRound(rect.height()));
}

}  // namespace

// The signal goes out even when the value is unchanged; the driver ignores a request equal to its
// active one.
void TranslatePrepWindowState::setRequest(std::optional<TranslatePrepareRequest> request) {
  request_ = std::move(request);
  emit requestChanged();
}

void TranslatePrepWindowState::setLanguages(const QString& languages) {
  languages_ = languages;
  emit changed();
}

void TranslatePrepWindowState::setDownloading(bool downloading) {
  downloading_ = downloading;
  emit changed();
}

// The edge that faces the overlay stays put where the side has one. With a base at x 100, y 200 of
// 300 x 120, a 400 x 250 sheet, chrome 28 and side right, the size becomes 432 x 294; x stays 100
// and y becomes 320 - 294 = 26, so the top edge is still at 320.
QRectF prepWindowFrameForSheet(const QRectF& base, QSizeF sheet, double chrome, Side side, const QRectF& visible) {
  const double width = std::max(base.width(), sheet.width() + 32);
  const double height = std::max(base.height(), sheet.height() + chrome + 16);
  // Both sizes are at least the base's, so this means that neither grew. The base is returned as
  // it is, without being held inside the visible area.
  if (width <= base.width() && height <= base.height()) return base;
  // y points up: base.top() is the bottom edge, base.bottom() the top edge.
  double x = base.left();
  double y = base.bottom() - height;
  switch (side) {
    case Side::right: break;
    case Side::left: x = base.right() - width; break;
    case Side::below:
    case Side::overlap: x = base.center().x() - width / 2; break;
    // Above the overlay the bottom edge is the near one, so it stays and the window grows upward;
    // the other sides keep the top edge.
    case Side::above:
      x = base.center().x() - width / 2;
      y = base.top();
      break;
  }
  // The inner max keeps the upper limit from falling below the lower one: when the window is
  // larger than the visible area, the left edge, and below it the bottom edge, win. With a visible
  // width of 0 to 1000 and a width of 432, x 700 becomes 568.
  x = std::min(std::max(x, visible.left()), std::max(visible.left(), visible.right() - width));
  y = std::min(std::max(y, visible.top()), std::max(visible.top(), visible.bottom() - height));
  return QRectF(x, y, width, height);
}

TranslatePrepWindowView::TranslatePrepWindowView(TranslatePrepWindowState* state, ui::ColorScheme scheme,
                                                 QWidget* parent)
    : QWidget(parent), state_(state), scheme_(scheme) {
  setObjectName(QStringLiteral("translatePrepWindowView"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(this);
  // The text column keeps its width and stays in the top left corner when the window grows for a
  // sheet; the outer stretch takes the added height.
  column->setFixedWidth(300);
  column->setMinimumHeight(96);
  outer->addWidget(column, 0, Qt::AlignTop | Qt::AlignLeft);
  outer->addStretch(1);
  auto* row = new QHBoxLayout(column);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(12);
  auto* glyph = new TranslateGlyphTile(28, column);
  glyph->setObjectName(QStringLiteral("glyph"));
  row->addWidget(glyph, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  row->addLayout(texts, 1);
  title_ = local_parts::wrappingText(QString(), 14, QFont::DemiBold, pick(scheme, "#EAF0F7", "#1B2532"), column);
  title_->setObjectName(QStringLiteral("title"));
  body_ = local_parts::wrappingText(QString(), 13, QFont::Normal, pick(scheme, "#A6B2C4", "#5B6B82"), column);
  body_->setObjectName(QStringLiteral("body"));
  texts->addWidget(title_);
  texts->addWidget(body_);
  // The bar sits in its own container so that the 8 points above it disappear together with the
  // bar when progress_ is hidden.
  auto* progressRoom = new QWidget(column);
  auto* progressLayout = new QVBoxLayout(progressRoom);
  progressLayout->setContentsMargins(0, 8, 0, 0);
  auto* bar = new ui::KVIndeterminateBar(progressRoom);
  bar->setObjectName(QStringLiteral("progress"));
  progressLayout->addWidget(bar);
  progress_ = progressRoom;
  texts->addWidget(progressRoom);
  texts->addStretch(1);
  connect(state_, &TranslatePrepWindowState::changed, this, &TranslatePrepWindowView::refresh);
  // The signal reports later changes, so the first texts have to be set here.
  refresh();
}

QString TranslatePrepWindowView::title() const { return title_->text(); }
QString TranslatePrepWindowView::body() const { return body_->text(); }

void TranslatePrepWindowView::refresh() {
  const bool downloading = state_->downloading();
  title_->setText(downloading ? textOf("desktop.screenshot.translate.prep.helperDownloadingTitle")
                              : textOf("desktop.screenshot.translate.prep.helperTitle"));
  body_->setText(downloading ? textOf("desktop.screenshot.translate.prep.helperDownloadingBody")
                             : l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.helperLangs"),
                                                     {state_->languages()}));
  progress_->setVisible(downloading);
}

void TranslatePrepWindowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), pick(scheme_, "#131A24", "#FFFFFF"));
}

TranslatePrepPanel::TranslatePrepPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("translatePrepPanel"));
  // Closing just hides the panel. The controller deletes it with deleteLater, because it still
  // works with the panel after the close event has run its callback.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void TranslatePrepPanel::keyPressEvent(QKeyEvent* event) {
  // Escape is the owner's, never a plain close of this window.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    // The callback may close this window through the controller. Deletion is deferred, so the
    // panel outlives the call, but nothing here should touch it afterwards.
    if (onEscape) onEscape();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TranslatePrepPanel::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (onClosed) onClosed();
}

TranslatePrepWindowController::TranslatePrepWindowController(TranslatePrepareServices services,
                                                             std::optional<ui::ColorScheme> scheme, QObject* parent)
    : QObject(parent), services_(std::move(services)), scheme_(scheme) {
  // While the window is closed there is no driver and the change stops here. That is why open
  // creates the driver before it sets the request.
  connect(&state_, &TranslatePrepWindowState::requestChanged, this, [this] {
    if (driver_) driver_->setRequest(state_.request());
  });
}

// The panel belongs to the caller's widget, not to this controller, and its view points at state_.
// It therefore has to be closed here, while the members still exist.
TranslatePrepWindowController::~TranslatePrepWindowController() { close(); }

void TranslatePrepWindowController::open(const TranslatePrepareRequest& request, const QString& languages,
                                         QScreen* screen, QWidget* parent, const QRect& anchor) {
  state_.setLanguages(languages);
  state_.setDownloading(false);
  // An open window keeps its place: the new request goes to the existing driver, and screen,
  // parent and anchor are not used.
  if (panel_) {
    state_.setRequest(request);
    makeKey();
    return;
  }
  auto* panel = new TranslatePrepPanel(parent);
  panel->setWindowTitle(textOf("desktop.screenshot.translate.prep.windowTitle"));
  const ui::ColorScheme scheme = scheme_.value_or(ui::ThemeWatcher::shared().scheme());
  auto* view = new TranslatePrepWindowView(&state_, scheme, panel);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  // As large as the downloading content (with the progress bar) from the start.
  state_.setDownloading(true);
  // The view has refreshed by now, since the signal runs it directly. A hidden progress bar takes
  // no room in the layout, so the size must be read before downloading is set back to false.
  layout->activate();
  const QSize fitting = panel->sizeHint();
  state_.setDownloading(false);
  panel->setMinimumSize(fitting);
  panel->resize(fitting);

  // The callbacks live in the panel, which can outlast the controller until its deferred deletion,
  // so they hold a guarded pointer instead of this.
  const QPointer<TranslatePrepWindowController> self(this);
  panel->onEscape = [self] {
    if (self && self->onEscape) self->onEscape();
  };
  panel->onClosed = [self] {
    if (self) self->userClosed();
  };
  // The panel is both the driver's host and its parent, so the driver is destroyed with the panel
  // at the latest.
  driver_ = new TranslatePrepareDriver(
      panel, services_,
      [self](const TranslatePrepareRequest& ofRequest, const TranslatePrepareEvent& event) {
        if (self) self->handle(ofRequest, event);
      },
      panel);

  // With no screen at all, the anchor itself stands in for both the available area and the screen.
  QScreen* on = screen ? screen : QGuiApplication::primaryScreen();
  visible_ = on ? on->availableGeometry() : QRect(anchor);
  const QRect screenRect = on ? on->geometry() : visible_;
  const double height = flipHeight(screenRect);
  const TranslatePrepPlacement::Placement placed =
      TranslatePrepPlacement::place(QSizeF(fitting), TranslatePrepPlacement::flipY(QRectF(anchor), height),
                                    TranslatePrepPlacement::flipY(QRectF(visible_), height));
  side_ = placed.side;
  baseFrame_ = rounded(TranslatePrepPlacement::flipY(placed.frame, height));
  // This frame was computed before the window had a title bar; fitToSheet replaces it once with
  // the real outer frame.
  baseFromWindow_ = false;
  panel->move(baseFrame_.topLeft());
  parentPanel_ = parent;
  // Set before the request goes out, because handle needs panel_ for the driver's events.
  panel_ = panel;
  state_.setRequest(request);
  panel->show();
  makeKey();
  appLog(KVLogLevel::info,
         QStringLiteral("准备翻译语言小窗：打开 side=%1 frame={{%2, %3}, {%4, %5}}")
             .arg(sideName(side_))
             .arg(baseFrame_.x())
             .arg(baseFrame_.y())
             .arg(baseFrame_.width())
             .arg(baseFrame_.height()),
         QStringLiteral("screenshot"));
}

void TranslatePrepWindowController::makeKey() {
  if (!panel_) return;
  panel_->raise();
  panel_->activateWindow();
}

// The flag keeps a close event raised along the way from being taken for the user's. The request
// is cleared first, so the driver stops and handle drops late events, including one for the sheet
// closed next. The panel's deletion is deferred because this can run inside its own key handler.
void TranslatePrepWindowController::close() {
  if (!panel_) return;
  closingProgrammatically_ = true;
  state_.setRequest(std::nullopt);
  if (services_.sheets)
    if (QWidget* sheet = services_.sheets->attachedSheet(panel_)) sheet->close();
  TranslatePrepPanel* panel = panel_;
  panel_ = nullptr;
  panel->hide();
  panel->deleteLater();
  parentPanel_ = nullptr;
  driver_ = nullptr;
  knownSheets_.clear();
  closingProgrammatically_ = false;
}

// Reached from the panel's close event, which already hides the window. The owner is told last,
// when the members are reset, so it may open the window again from its callback.
void TranslatePrepWindowController::userClosed() {
  if (closingProgrammatically_ || !panel_) return;
  state_.setRequest(std::nullopt);
  TranslatePrepPanel* panel = panel_;
  panel_ = nullptr;
  panel->deleteLater();
  parentPanel_ = nullptr;
  driver_ = nullptr;
  knownSheets_.clear();
  if (onUserClosed) onUserClosed();
}

std::optional<QRect> TranslatePrepWindowController::frameIncludingSheets() const {
  if (!panel_) return std::nullopt;
  QRect frame = panel_->frameGeometry();
  // Hidden sheets do not count. A panel at 0, 0 of 300 x 120 and a sheet at 50, 100 of 300 x 300
  // give 0, 0 of 350 x 400, gaps included.
  if (services_.sheets)
    for (QWidget* sheet : services_.sheets->sheets(panel_))
      if (sheet->isVisible()) frame = frame.united(sheet->frameGeometry());
  return frame;
}

bool TranslatePrepWindowController::ownsWindow(const QWindow* window) const {
  if (!panel_ || !window) return false;
  const QWindow* own = panel_->windowHandle();
  // Remembered sheets are compared by address and not dereferenced, so a window that has already
  // left the registry is still recognised.
  if (window == own || knownSheets_.contains(window)) return true;
  // Climbs the whole chain of transient parents, so a window opened from a sheet that hangs from
  // the panel counts too.
  for (const QWindow* step = window; step; step = step->transientParent())
    if (step == own || step->transientParent() == own) return true;
  if (services_.sheets)
    for (QWidget* sheet : services_.sheets->sheets(panel_))
      if (sheet->windowHandle() == window) return true;
  return false;
}

void TranslatePrepWindowController::handle(const TranslatePrepareRequest& request, const TranslatePrepareEvent& event) {
  // An event can arrive after close or after a newer request has taken over; it must not resize or
  // relabel the window then.
  if (!state_.request() || state_.request()->id != request.id) return;
  using Kind = TranslatePrepareEvent::Kind;
  switch (event.kind) {
    case Kind::sheetPresented:
      if (panel_ && services_.sheets)
        if (QWidget* sheet = services_.sheets->attachedSheet(panel_))
          if (sheet->windowHandle()) knownSheets_.insert(sheet->windowHandle());
      fitToSheet(event.sheetSize);
      break;
    case Kind::finished: break;
    case Kind::downloadStarted: state_.setDownloading(true); break;
    case Kind::sheetDismissed:
      if (panel_ && panel_->frameGeometry() != baseFrame_) setFrame(baseFrame_);
      break;
  }
  // Runs after the window has changed, so the owner sees the new frame and state. A finished event
  // leaves the window open; closing it is up to the owner.
  if (onEvent) onEvent(event);
}

void TranslatePrepWindowController::fitToSheet(QSizeF sheet) {
  if (!panel_) return;
  // Until it first grows the window stands at its base: its frame now has the title bar in it.
  if (!baseFromWindow_) {
    baseFrame_ = panel_->frameGeometry();
    baseFromWindow_ = true;
  }
  const double chrome = panel_->frameGeometry().height() - panel_->geometry().height();
  const QRect screen = panel_->screen() ? panel_->screen()->geometry() : visible_;
  const double height = flipHeight(screen);
  // Measured from the base and not from the current frame, so repeated fits do not add up and a
  // smaller sheet shrinks the window again.
  const QRectF target = prepWindowFrameForSheet(TranslatePrepPlacement::flipY(QRectF(baseFrame_), height), sheet,
                                                chrome, side_, TranslatePrepPlacement::flipY(QRectF(visible_), height));
  const QRect frame = rounded(TranslatePrepPlacement::flipY(target, height));
  if (frame != panel_->frameGeometry()) setFrame(frame);
}

// setGeometry takes the area inside the decoration, so the margins are taken off first. With a 28
// point title bar and 1 point borders, a frame at 100, 100 of 400 x 300 becomes 101, 128 of 398 x
// 271.
void TranslatePrepWindowController::setFrame(const QRect& frame) {
  if (!panel_) return;
  const QRect outer = panel_->frameGeometry();
  const QRect inner = panel_->geometry();
  const int left = inner.left() - outer.left();
  const int top = inner.top() - outer.top();
  const int right = outer.right() - inner.right();
  const int bottom = outer.bottom() - inner.bottom();
  panel_->setGeometry(frame.adjusted(left, top, -right, -bottom));
}

}  // namespace kelvane
