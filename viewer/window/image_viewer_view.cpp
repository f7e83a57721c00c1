#include "image_viewer_view.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "image_canvas_view.h"
#include "indeterminate_bar.h"
#include "info_layer.h"
#include "l10n.h"
#include "shadow.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"
#include "window_controls.h"
#include "window_layout.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

constexpr int kChromeFadeMs = 140;

// The top bar's opaque strip with its hairline; the children stand on it.
class TopBar : public QWidget {
 public:
  explicit TopBar(QWidget* parent) : QWidget(parent) { setFixedHeight(ImageViewerView::kTopBarHeight); }
  double cornerRadius = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (cornerRadius > 0) {
      // Only the top corners are the window's.
      QPainterPath shape;
      shape.addRoundedRect(QRectF(0, 0, width(), height() + cornerRadius), cornerRadius, cornerRadius);
      p.setRenderHint(QPainter::Antialiasing);
      p.setClipPath(shape);
    }
    p.fillRect(rect(), QColor(14, 20, 34));
    p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), QColor::fromRgbF(1, 1, 1, 0.12));
  }
};

// The card over the canvas while a compression runs.
class CompressingCard : public QWidget {
 public:
  explicit CompressingCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto* bar = new ui::KVIndeterminateBar(this);
    bar->setFixedWidth(130);
    column->addWidget(bar, 0, Qt::AlignHCenter);
    auto* text = new QLabel(localText("desktop.viewer.compressing"), this);
    text->setTextFormat(Qt::PlainText);
    text->setFont(ui::uiFont(13, QFont::Medium));
    text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    column->addWidget(text, 0, Qt::AlignHCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintViewerGlass(p, QRectF(rect()), 12);
  }
};

// What lies under a tool sheet: the window dimmed, with the sheet's shadow. It keeps the pointer
// from everything beneath; presses go on to the root view, which moves the window when dragged.
class SheetCover : public QWidget {
 public:
  explicit SheetCover(QWidget* parent) : QWidget(parent) {}
  double cornerRadius = 0;
  QRect sheet;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.32));
    if (!sheet.isEmpty()) ui::paintTokenShadow(p, QRectF(sheet), 0, ui::overlayShadow(), ui::currentScheme());
  }
};

// Gives the focus to the first control of `sheet` that takes it from the keyboard, else to the
// sheet itself, so that its keys (Escape among them) go to it.
void focusInto(QWidget* sheet) {
  for (QWidget* w = sheet->nextInFocusChain(); w && w != sheet; w = w->nextInFocusChain()) {
    if (sheet->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  sheet->setFocus(Qt::OtherFocusReason);
}

}  // namespace

ImageViewerView::ImageViewerView(ViewerState* state, std::function<void(bool)> onRevealChrome, ViewerHostedViews hosted,
                                 QWidget* parent)
    : QWidget(parent), state_(state), onRevealChrome_(std::move(onRevealChrome)), hosted_(std::move(hosted)) {
  setMouseTracking(true);
  canvas_ = new ImageCanvasView(state, this);
  canvas_->installEventFilter(this);
  if (hosted_.animationBar) canvas_->setAnimationBar(hosted_.animationBar(state));
  if (hosted_.videoPlayer) canvas_->setVideoPlayer(hosted_.videoPlayer(state));

  compressingCard_ = new CompressingCard(this);

  topBar_ = new TopBar(this);
  auto* bar = new QHBoxLayout(topBar_);
  bar->setContentsMargins(8, 0, 8, 0);
  bar->setSpacing(8);
  trafficLights_ = new ViewerTrafficLights(topBar_);
  bar->addWidget(trafficLights_);
  title_ = new QLabel(topBar_);
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(ui::uiFont(13, QFont::Medium));
  title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  title_->setMinimumWidth(0);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(title_, 1);
  bar->addSpacing(12);
  more_ = new ViewerToolButton(
      QStringLiteral("ellipsis"), 15, localText("desktop.viewer.more"), false,
      [this] { setShowMorePanel(!showMorePanel_); }, nullptr);
  cluster_ = new ViewerToolCluster(state, more_, topBar_);
  bar->addWidget(cluster_);
  topBar_->installEventFilter(this);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);

  chromeOpacity_ = new QGraphicsOpacityEffect(topBar_);
  chromeOpacity_->setOpacity(0.0);
  topBar_->setGraphicsEffect(chromeOpacity_);
  topBar_->hide();
  chromeFade_.setDuration(kChromeFadeMs);
  chromeFade_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&chromeFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { chromeOpacity_->setOpacity(value.toDouble()); });
  connect(&chromeFade_, &QVariantAnimation::finished, this, [this] {
    if (!chromeVisible()) topBar_->hide();
  });

  connect(state, &ViewerState::changed, this, &ImageViewerView::refresh);
  refresh();
}

ImageViewerView::~ImageViewerView() {
  if (toolSheet_) delete toolSheet_.data();
  if (sheetCover_) delete sheetCover_.data();
}

bool ImageViewerView::chromePinned() const {
  return state_ &&
         (state_->showInfo() || showMorePanel_ || state_->activeTool() || state_->mode() == KVViewerMode::comparing);
}

bool ImageViewerView::chromeVisible() const { return mouseInside_ || chromePinned(); }

void ImageViewerView::setShowMorePanel(bool show) {
  if (showMorePanel_ == show) return;
  showMorePanel_ = show;
  // Opening the more panel closes the information panel.
  if (show && state_) state_->setShowInfo(false);
  refresh();
}

void ImageViewerView::setRoundedCorners(bool rounded) {
  roundedCorners_ = rounded;
  canvas_->setCornerRadius(rounded ? kCornerRadius : 0);
  static_cast<TopBar*>(topBar_)->cornerRadius = rounded ? kCornerRadius : 0;
  update();
}

QString ImageViewerView::titleText() const {
  if (!state_) return QStringLiteral("\u2014");
  if (state_->document()) return state_->document()->url.fileName();
  const KVViewerSequence& sequence = state_->sequence();
  if (sequence.index >= 0 && sequence.index < sequence.entries.size())
    return sequence.entries.at(sequence.index).fileName();
  return QStringLiteral("\u2014");
}

void ImageViewerView::refresh() {
  if (!state_) return;
  // Showing the information panel closes the more panel.
  if (state_->showInfo()) showMorePanel_ = false;
  more_->setSelected(showMorePanel_);
  const QString title = titleText();
  title_->setText(QFontMetrics(title_->font()).elidedText(title, Qt::ElideMiddle, std::max(0, title_->width())));
  title_->setToolTip(title);
  compressingCard_->setVisible(state_->mode() != KVViewerMode::comparing &&
                               (state_->mode() == KVViewerMode::compressing || state_->compressing()));
  syncHostedViews();
  syncToolSheet();
  updateChrome();
  layoutChildren();
}

void ImageViewerView::syncHostedViews() {
  const bool comparing = state_->mode() == KVViewerMode::comparing && state_->compareResult();
  if (comparing && !compareStage_ && hosted_.compareStage) {
    compareStage_ = hosted_.compareStage(state_);
    if (compareStage_) {
      compareStage_->setParent(this);
      compareStage_->show();
    }
  } else if (!comparing && compareStage_) {
    compareStage_->deleteLater();
    compareStage_ = nullptr;
  }
  canvas_->setVisible(!compareStage_);

  // The bottom area: the dock while comparing, else the filmstrip for two or more entries.
  const bool wantDock = state_->mode() == KVViewerMode::comparing;
  const bool wantStrip = !wantDock && state_->sequence().entries.size() >= 2;
  if (bottomArea_ && (bottomIsDock_ != wantDock || (!wantDock && !wantStrip))) {
    bottomArea_->deleteLater();
    bottomArea_ = nullptr;
  }
  if (!bottomArea_ && (wantDock || wantStrip)) {
    const auto& factory = wantDock ? hosted_.dock : hosted_.filmstrip;
    if (factory) {
      bottomArea_ = factory(state_);
      bottomIsDock_ = wantDock;
      if (bottomArea_) bottomArea_->setParent(this);
    }
  }

  const auto layer = [this](QPointer<QWidget>& slot, bool wanted, const std::function<QWidget*()>& make) {
    if (wanted && !slot && make) {
      slot = make();
      if (slot) {
        slot->setParent(this);
        slot->show();
      }
    } else if (!wanted && slot) {
      slot->deleteLater();
      slot = nullptr;
    }
  };
  layer(pickOverlay_, state_->activeTool() == KVViewerTool::pick,
        hosted_.pickOverlay ? std::function<QWidget*()>([this] { return hosted_.pickOverlay(state_); })
                            : std::function<QWidget*()>());
  layer(morePanel_, showMorePanel_,
        hosted_.morePanel ? std::function<QWidget*()>(
                                [this] { return hosted_.morePanel(state_, [this] { setShowMorePanel(false); }); })
                          : std::function<QWidget*()>());
  // The information panel stands in its own layer, which goes out with a fade of its own.
  if (state_->showInfo() && !infoPanel_ && hosted_.infoPanel) {
    if (QWidget* panel = hosted_.infoPanel(state_)) {
      infoPanel_ = new ViewerInfoLayer(state_, panel, this);
      infoPanel_->show();
    }
  } else if (!state_->showInfo() && infoPanel_) {
    if (auto* infoLayer = qobject_cast<ViewerInfoLayer*>(infoPanel_.data()))
      infoLayer->dismiss();
    else
      infoPanel_->deleteLater();
    infoPanel_ = nullptr;
  }
}

void ImageViewerView::syncToolSheet() {
  const std::optional<KVViewerTool> tool = state_->activeTool();
  const std::optional<KVViewerTool> wanted = tool == KVViewerTool::pick ? std::nullopt : tool;
  if (sheetTool_ == wanted) return;
  closeToolSheet();
  sheetTool_ = wanted;
  if (!wanted || !hosted_.toolSheet) return;
  QPointer<ViewerState> state = state_;
  toolSheet_ = hosted_.toolSheet(
      state_, *wanted,
      [state] {
        if (state) state->setActiveTool(std::nullopt);
      },
      window());
  if (!toolSheet_) return;
  // A sheet of this window, not a window of its own: a child drawn inside it, so that it moves with
  // the window and has no frame of the window manager's. The cover beneath keeps the window's own
  // controls from the pointer while it is open, and the window's keys go to it (handleKey).
  toolSheet_->setParent(this, Qt::Widget);
  toolSheet_->setWindowModality(Qt::WindowModal);
  // Dismissing the sheet clears the tool.
  connect(toolSheet_, &QDialog::finished, this, [state] {
    if (state) state->setActiveTool(std::nullopt);
  });
  auto* cover = new SheetCover(this);
  cover->cornerRadius = roundedCorners_ ? kCornerRadius : 0;
  sheetCover_ = cover;
  cover->show();
  growWindowFor(toolSheet_->size());
  // Placed before it is shown: a dialog that was never moved centres itself on its parent's screen
  // position.
  layoutChildren();
  toolSheet_->open();
  focusInto(toolSheet_);
}

void ImageViewerView::closeToolSheet() {
  if (toolSheet_) {
    // Going because the tool changed: it no longer speaks for the tool.
    toolSheet_->disconnect(this);
    toolSheet_->hide();
    toolSheet_->deleteLater();
    toolSheet_ = nullptr;
  }
  if (sheetCover_) {
    sheetCover_->hide();
    sheetCover_->deleteLater();
    sheetCover_ = nullptr;
  }
  if (!sizeBeforeSheet_) return;
  const auto [before, largest] = *sizeBeforeSheet_;
  sizeBeforeSheet_.reset();
  QWidget* w = window();
  // The window goes back to the size it had, unless the user has sized it since.
  if (w->size() != grownForSheet_ || w->isFullScreen() || w->isMaximized()) return;
  QRect frame(QPoint(), before.size());
  frame.moveCenter(w->geometry().center());
  if (QScreen* screen = w->screen()) frame = clampFrameInto(frame, screen->availableGeometry());
  w->setGeometry(frame);
  w->setMaximumSize(largest);
}

void ImageViewerView::growWindowFor(QSize sheet) {
  QWidget* w = window();
  if (w->isFullScreen() || w->isMaximized()) return;
  // Room for the sheet below the top bar with a margin of the cover on the three other sides; what
  // the window holds beside this view keeps its share.
  const QSize need =
      QSize(sheet.width() + 2 * kSheetMargin, kTopBarHeight + sheet.height() + kSheetMargin) + (w->size() - size());
  QSize want = w->size().expandedTo(need);
  QScreen* screen = w->screen();
  if (screen) want = want.boundedTo(screen->availableGeometry().size()).expandedTo(w->size());
  if (want == w->size()) return;
  sizeBeforeSheet_ = std::pair{w->geometry(), w->maximumSize()};
  grownForSheet_ = want;
  w->setMaximumSize(w->maximumSize().expandedTo(want));
  QRect frame(QPoint(), want);
  frame.moveCenter(w->geometry().center());
  if (screen) frame = clampFrameInto(frame, screen->availableGeometry());
  w->setGeometry(frame);
}

void ImageViewerView::updateChrome() {
  const bool visible = chromeVisible();
  canvas_->setChromeVisible(visible);
  if (bottomArea_) bottomArea_->setVisible(visible);
  const double target = visible ? 1.0 : 0.0;
  if (visible) topBar_->show();
  if (chromeOpacity_->opacity() != target &&
      !(chromeFade_.state() == QAbstractAnimation::Running && chromeFade_.endValue().toDouble() == target)) {
    chromeFade_.stop();
    if (ui::ThemeWatcher::shared().reduceMotion()) {
      chromeOpacity_->setOpacity(target);
      if (!visible) topBar_->hide();
    } else {
      chromeFade_.setStartValue(chromeOpacity_->opacity());
      chromeFade_.setEndValue(target);
      chromeFade_.start();
    }
  }
  if (reportedChrome_ != visible && isVisible()) {
    reportedChrome_ = visible;
    if (onRevealChrome_) onRevealChrome_(visible);
  }
}

void ImageViewerView::layoutChildren() {
  const QRect all = rect();
  canvas_->setGeometry(all);
  if (compareStage_) compareStage_->setGeometry(all);
  if (pickOverlay_) pickOverlay_->setGeometry(all);
  topBar_->setGeometry(0, 0, width(), kTopBarHeight);
  compressingCard_->adjustSize();
  compressingCard_->move((width() - compressingCard_->width()) / 2, (height() - compressingCard_->height()) / 2);
  int bottomReach = 0;
  if (bottomArea_) {
    const int h = bottomArea_->sizeHint().height();
    bottomArea_->setGeometry(8, height() - 8 - h, width() - 16, h);
    bottomReach = 8 + h;
  }
  // A turned picture is fitted between the top bar and the filmstrip, kept centred: the larger
  // reach counts at both edges. Fixed whether the chrome shows or not, so that the picture holds
  // still as the pointer comes and goes.
  canvas_->setChromeInset(std::max(kTopBarHeight, bottomReach));
  if (morePanel_) {
    // A panel may ask for room around it for its shadow.
    const int m = morePanel_->property("kelvaneShadowMargin").toInt();
    const int h = morePanel_->sizeHint().height();
    morePanel_->setGeometry(width() - 8 - 258 - m, 48 - m, 258 + 2 * m, h);
  }
  // The information panel's layer starts below the top bar, whose buttons (its own toggle among
  // them) stay within reach while it is open.
  if (infoPanel_) infoPanel_->setGeometry(all.adjusted(0, kTopBarHeight, 0, 0));
  if (toolSheet_) toolSheet_->move((width() - toolSheet_->width()) / 2, kTopBarHeight);
  if (auto* cover = static_cast<SheetCover*>(sheetCover_.data())) {
    cover->setGeometry(all);
    cover->sheet = toolSheet_ ? toolSheet_->geometry() : QRect();
  }
  // Stacking, bottom to top: stage, pick overlay, chrome, more panel, information panel, the
  // sheet's cover and the sheet.
  compressingCard_->raise();
  if (pickOverlay_) pickOverlay_->raise();
  topBar_->raise();
  if (bottomArea_) bottomArea_->raise();
  if (morePanel_) morePanel_->raise();
  if (infoPanel_) infoPanel_->raise();
  if (sheetCover_) sheetCover_->raise();
  if (toolSheet_) toolSheet_->raise();
  const QString title = titleText();
  title_->setText(QFontMetrics(title_->font()).elidedText(title, Qt::ElideMiddle, std::max(0, title_->width())));
}

void ImageViewerView::resizeEvent(QResizeEvent*) { layoutChildren(); }

void ImageViewerView::showEvent(QShowEvent*) {
  trafficLights_->setWindow(window());
  updateChrome();
  layoutChildren();
}

void ImageViewerView::enterEvent(QEnterEvent*) {
  mouseInside_ = true;
  updateChrome();
}

void ImageViewerView::leaveEvent(QEvent*) {
  mouseInside_ = false;
  updateChrome();
}

Qt::Edges ImageViewerView::edgesAt(QPoint position) const {
  Qt::Edges edges;
  if (window()->isFullScreen() || window()->isMaximized()) return edges;
  if (position.x() < kResizeMargin) edges |= Qt::LeftEdge;
  if (position.x() >= width() - kResizeMargin) edges |= Qt::RightEdge;
  if (position.y() < kResizeMargin) edges |= Qt::TopEdge;
  if (position.y() >= height() - kResizeMargin) edges |= Qt::BottomEdge;
  return edges;
}

bool ImageViewerView::eventFilter(QObject* watched, QEvent* event) {
  // Presses near the window's edges resize it, whatever lies beneath.
  if (event->type() == QEvent::MouseButtonPress && (watched == canvas_ || watched == topBar_)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint local = mapFromGlobal(mouse->globalPosition().toPoint());
    const Qt::Edges edges = edgesAt(local);
    if (mouse->button() == Qt::LeftButton && edges && window()->windowHandle()) {
      window()->windowHandle()->startSystemResize(edges);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ImageViewerView::mousePressEvent(QMouseEvent* event) {
  // Presses that no control took (the canvas in fit mode, the top bar's empty parts) move the window.
  if (event->button() == Qt::LeftButton) dragStart_ = event->globalPosition().toPoint();
}

void ImageViewerView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragStart_ || !(event->buttons() & Qt::LeftButton)) return;
  if ((event->globalPosition().toPoint() - *dragStart_).manhattanLength() < QApplication::startDragDistance()) return;
  dragStart_.reset();
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

void ImageViewerView::mouseReleaseEvent(QMouseEvent*) { dragStart_.reset(); }

void ImageViewerView::escapeChain() {
  if (showMorePanel_) {
    setShowMorePanel(false);
  } else if (state_->activeTool()) {
    state_->setActiveTool(std::nullopt);
  } else if (state_->mode() == KVViewerMode::comparing) {
    state_->discardCompression();
  } else if (state_->showInfo()) {
    state_->setShowInfo(false);
  } else {
    window()->close();
  }
}

QDialog* ImageViewerView::toolSheet() const { return toolSheet_; }

bool ImageViewerView::sheetShown() const { return toolSheet_ && toolSheet_->isVisible(); }

bool ImageViewerView::claimsShortcut(const QKeyEvent& event) const {
  if (!state_ || state_->mode() == KVViewerMode::comparing || sheetShown()) return false;
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  return modifiers == Qt::ControlModifier && event.key() == Qt::Key_0;
}

bool ImageViewerView::handleKey(const QKeyEvent& event) {
  if (!state_) return false;
  // An open sheet takes the keys; Escape closes it from here only when the focus lies elsewhere
  // (inside it, an editor may want Escape first, and the sheet closes on the rest).
  if (sheetShown()) {
    if (event.key() != Qt::Key_Escape || toolSheet_->isAncestorOf(QApplication::focusWidget())) return false;
    escapeChain();
    return true;
  }
  ViewerState& s = *state_;
  const bool comparing = s.mode() == KVViewerMode::comparing;
  const int key = event.key();
  if (event.modifiers() & Qt::ControlModifier) {
    const bool shifted = event.modifiers() & Qt::ShiftModifier;
    switch (key) {
      case Qt::Key_Plus:
      case Qt::Key_Equal:
        if (comparing) return false;
        s.setZoom(s.zoomPct() + 25);
        return true;
      case Qt::Key_Minus:
      case Qt::Key_Underscore:
        if (comparing) return false;
        s.setZoom(s.zoomPct() - 25);
        return true;
      case Qt::Key_0:
        if (comparing) return false;
        if (s.canZoom()) {
          s.setFitMode(true);
          s.setZoomPct(100);
        }
        return true;
      case Qt::Key_C:
        // The character is compared exactly: Ctrl+Shift+C is another key.
        if (shifted) return false;
        if (s.canZoom())
          s.copyImage();
        else
          s.copyFile();
        return true;
      case Qt::Key_K:
        if (shifted || !s.canUseTools()) return false;
        s.compress();
        setShowMorePanel(false);
        return true;
      default: return false;
    }
  }
  switch (key) {
    case Qt::Key_I:
      if (s.activeTool()) return false;
      s.setShowInfo(!s.showInfo());
      return true;
    case Qt::Key_Space:
      if (s.canUseTools() && s.document()->animation) {
        s.togglePlay();
        return true;
      }
      if (s.canZoom() && !comparing) {
        s.setFitMode(true);
        s.setZoomPct(100);
        return true;
      }
      return false;
    case Qt::Key_Escape: escapeChain(); return true;
    case Qt::Key_Left:
      if (comparing)
        s.setCompareView(s.compareView() == KVViewerCompareView::compressed ? KVViewerCompareView::compare
                                                                            : KVViewerCompareView::original);
      else
        s.previous();
      return true;
    case Qt::Key_Right:
      if (comparing)
        s.setCompareView(s.compareView() == KVViewerCompareView::original ? KVViewerCompareView::compare
                                                                          : KVViewerCompareView::compressed);
      else
        s.next();
      return true;
    default: return false;
  }
}

}  // namespace kelvane
