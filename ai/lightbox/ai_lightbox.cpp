/*
 * Shows one finished picture of a turn over a dark backdrop, with paging, zoom, a look at the
 * original and buttons to copy, edit or save. The state goes round through the model: close, step
 * and toggleOriginal only publish a new state, setState takes one in, and refresh derives the
 * widgets from it and from the model. The stage turns pinches, drags and double clicks into calls
 * on the lightbox, which keeps the zoom and offset aimed for apart from those on screen and calls
 * the stage's place() whenever the latter change. The vector document and the prompt arrive from
 * coroutines that may outlive their widget, so each checks a shared alive flag before calling
 * back.
 */
#include "ai_lightbox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ai_delivered_image.h"
#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_reference_intake.h"
#include "ai_safe_svg.h"
#include "ai_screen_helpers.h"
#include "ai_turn_display.h"
#include "ai_vector_copy.h"
#include "ai_vector_flow.h"
#include "ai_vector_progress_rules.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "viewer_checkerboard.h"

namespace kelvane {

using aikit::whiteAt;

namespace {

QString keyText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QColor white(double opacity) {
  QColor c(Qt::white);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

QPainterPath capsule(const QRectF& r) {
  QPainterPath path;
  // A radius of half the height makes the ends half circles: a button 34 high gets 17. The same
  // shape serves for painting and for AILightboxButton's hit test.
  path.addRoundedRect(r, r.height() / 2, r.height() / 2);
  return path;
}

// One line of plain text, cut at the tail when it does not fit.
class LineText : public QWidget {
 public:
  LineText(QFont font, QColor color, double maxWidth, QWidget* parent)
      : QWidget(parent), font_(std::move(font)), color_(color), maxWidth_(maxWidth) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  const QString& text() const { return text_; }
  void setText(const QString& text) {
    // refresh sets the text on every model change, so an equal text must not start another layout
    // pass.
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    // The width is rounded up so that a text that fits is not elided for a fraction of a pixel:
    // 100.2 becomes 101.
    const double width = std::min(maxWidth_, ui::textWidth(ui::singleLine(text_), font_));
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(QFontMetricsF(font_).height()))};
  }
  // A minimum width of 0 lets the row squeeze the text when the window is narrow; paintEvent then
  // elides it to the width it really got.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(color_);
    const QString elided =
        QFontMetricsF(font_).elidedText(ui::singleLine(text_), Qt::ElideRight, std::min<double>(width(), maxWidth_));
    p.drawText(QRectF(rect()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
  }

 private:
  QFont font_;
  QColor color_;
  double maxWidth_;
  QString text_;
};

// The mark badge: sparkles and the badge text on a translucent capsule, 24 high.
class MarkBadge : public QWidget {
 public:
  explicit MarkBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    setAccessibleName(keyText("desktop.aiimage.mark.badge"));
  }
  QSize sizeHint() const override {
    // The sum follows the drawing from left to right: margin, symbol, gap, text, margin. The first
    // three make 26, where paintEvent starts the text, and with the right margin they are the 36
    // it takes off the width.
    const double width = 10 + 11 + 5 + ui::textWidth(keyText("desktop.aiimage.mark.badge"), font()) + 10;
    return {static_cast<int>(std::ceil(width)), 24};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(QRectF(rect())), white(0.12));
    ui::paintSymbol(p, QStringLiteral("sparkles"), QRectF(10, 6.5, 11, 11), Qt::white);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRectF(26, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft,
               keyText("desktop.aiimage.mark.badge"));
  }

 private:
  // Hides QWidget::font(), so sizeHint and paintEvent measure and draw with the same font whatever
  // is set on the widget.
  static QFont font() { return ui::uiFont(12, QFont::DemiBold); }
};

// The notice: an info symbol and the runs of the notice text, wrapping onto as many lines as they
// need (height for width), 3 points between lines.
class NoticeText : public QWidget {
 public:
  static constexpr double kSymbol = 14, kSpacing = 10, kLineSpacing = 3;
  explicit NoticeText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  void setRuns(std::vector<AILightboxNoticeRun> runs) {
    // Equal runs stop here; changed ones may wrap onto another number of lines, so the layout has
    // to ask for the height again.
    if (runs == runs_) return;
    runs_ = std::move(runs);
    QString all;
    for (const auto& run : runs_) all += run.text;
    setAccessibleName(all);
    updateGeometry();
    update();
  }
  QString text() const {
    QString all;
    for (const auto& run : runs_) all += run.text;
    return all;
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    QTextLayout layout;
    // Uses the same layOut as paintEvent, so the height reported matches the lines drawn. Of a
    // width of 320 the text gets 320 - 14 - 10 = 296. The result is at least 15, because the
    // symbol is drawn from y = 1 and is 14 high.
    const double height = layOut(layout, width - kSymbol - kSpacing);
    return static_cast<int>(std::ceil(std::max(height, kSymbol + 1)));
  }
  QSize sizeHint() const override { return {320, heightForWidth(320)}; }
  QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, QStringLiteral("info.circle"), QRectF(0, 1, kSymbol, kSymbol), white(0.8));
    QTextLayout layout;
    layOut(layout, width() - kSymbol - kSpacing);
    layout.draw(&p, QPointF(kSymbol + kSpacing, 0));
  }

 private:
  double layOut(QTextLayout& layout, double width) const {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const auto& run : runs_) {
      QTextLayout::FormatRange range;
      // The range starts where the joined text ends so far, so this must be read before the piece
      // is appended.
      range.start = static_cast<int>(text.size());
      QString piece = run.text;
      // QTextLayout breaks a line at LineSeparator, not at a newline. One character replaces one,
      // so the lengths of the ranges stay right.
      piece.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
      text += piece;
      range.length = static_cast<int>(piece.size());
      range.format.setForeground(run.lead ? QColor(Qt::white) : white(0.66));
      if (run.lead) range.format.setFontWeight(QFont::DemiBold);
      formats << range;
    }
    layout.setText(text);
    layout.setFont(ui::uiFont(12));
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (bool first = true;; first = false) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // In a widget narrower than the symbol and its gap the width would be zero or less, so it is
      // held at 1 at least.
      line.setLineWidth(std::max(1.0, width));
      if (!first) y += kLineSpacing;
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    return y;
  }
  std::vector<AILightboxNoticeRun> runs_;
};

// The original tag over the picture while the original shows.
class OriginalTag : public QWidget {
 public:
  explicit OriginalTag(QWidget* parent) : QWidget(parent) {
    // A press on the tag goes through to the stage, so a drag or double click may start there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QFont font = ui::uiFont(12, QFont::DemiBold);
    setFixedSize(static_cast<int>(std::ceil(9 + ui::textWidth(keyText("desktop.aiimage.lightbox.original"), font) + 9)),
                 static_cast<int>(std::ceil(QFontMetricsF(font).height() + 4)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(QRectF(rect())), white(0.9));
    p.setPen(ui::cachedHexColor("#1B2532"));
    p.setFont(ui::uiFont(12, QFont::DemiBold));
    p.drawText(QRectF(rect()), Qt::AlignCenter, keyText("desktop.aiimage.lightbox.original"));
  }
};

// The hold button as assistive technologies see it: one button labelled with its title whose
// default action toggles the original.
class HoldAccessible : public QAccessibleWidget {
 public:
  explicit HoldAccessible(AILightboxHoldButton* button)
      : QAccessibleWidget(button, QAccessible::Button), button_(button) {}
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? button_->title() : QAccessibleWidget::text(t);
  }
  // With no children reported, the whole widget reads as a single control.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) button_->toggle();
  }

 private:
  AILightboxHoldButton* button_;
};

QAccessibleInterface* holdFactory(const QString& className, QObject* object) {
  // Qt asks with the full class name, namespace included, so renaming either one needs this string
  // changed too; otherwise the button silently loses its name and action here. Returning null
  // leaves other classes to other factories.
  if (className == QLatin1String("kelvane::AILightboxHoldButton"))
    if (auto* button = qobject_cast<AILightboxHoldButton*>(object)) return new HoldAccessible(button);
  return nullptr;
}

}  // namespace

// ---- buttons ----

AILightboxButton::AILightboxButton(QString icon, std::optional<QString> title, QString help, bool light,
                                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), title_(std::move(title)), light_(light) {
  // A click does not move the keyboard focus onto the button.
  setFocusPolicy(Qt::NoFocus);
  setToolTip(help);
  setAccessibleName(help);
  if (title_) setText(*title_);
  tracker_ = new ui::HoverTracker(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  // Comes after title_ is set, since sizeHint reads it. A title 50.3 wide gives 13 + 13 + 6 + 50.3
  // + 13 = 95.3, rounded up to 96.
  setFixedSize(sizeHint());
}

QSize AILightboxButton::sizeHint() const {
  if (!title_) return {34, 34};
  const QFont font = ui::uiFont(13, QFont::DemiBold);
  return {static_cast<int>(std::ceil(13 + 13 + 6 + ui::textWidth(*title_, font) + 13)), 34};
}

bool AILightboxButton::hitButton(const QPoint& pos) const {
  // Tests the centre of the pixel against the capsule, so the empty corners do not click. On a 34
  // by 34 button, pixel (0, 0) is about 23 from the centre, outside the radius of 17.
  return capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void AILightboxButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(capsule(QRectF(rect())), light_ ? QColor(Qt::white) : white(hovering_ ? 0.18 : 0.1));
  const QColor ink = light_ ? ui::cachedHexColor("#1B2532") : QColor(Qt::white);
  const QFont font = ui::uiFont(13, QFont::DemiBold);
  if (!title_) {
    ui::paintSymbol(p, icon_, QRectF(10.5, 10.5, 13, 13), ink);
    return;
  }
  const double textWidth = ui::textWidth(*title_, font);
  // Centres symbol, gap and text as one block, which spreads the fraction gained by rounding the
  // width up over both sides.
  double x = (width() - (13 + 6 + textWidth)) / 2;
  ui::paintSymbol(p, icon_, QRectF(x, (height() - 13) / 2.0, 13, 13), ink);
  x += 13 + 6;
  p.setPen(ink);
  p.setFont(font);
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, *title_);
}

AILightboxHoldButton::AILightboxHoldButton(QString title, std::function<void(bool)> setHolding,
                                           std::function<void()> onToggle, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), setHolding_(std::move(setHolding)), onToggle_(std::move(onToggle)) {
  // A function-local static is initialised once per process, so the factory is installed once
  // however many hold buttons are made.
  static const bool factory = (QAccessible::installFactory(holdFactory), true);
  (void)factory;
  setToolTip(title_);
  setAccessibleName(title_);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

QSize AILightboxHoldButton::sizeHint() const {
  const QFont font = ui::uiFont(13, QFont::DemiBold);
  return {static_cast<int>(std::ceil(13 + 13 + 6 + ui::textWidth(title_, font) + 13)), 34};
}

void AILightboxHoldButton::setHolding(bool holding) {
  // holding_ changes before the callback runs, and this test ends the round trip: the callback
  // leads to AILightbox::setHoldingOriginal, which may call back here with the same value.
  if (holding == holding_) return;
  holding_ = holding;
  update();
  setHolding_(holding);
}

void AILightboxHoldButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position();
  setHolding(true);
}

void AILightboxHoldButton::mouseMoveEvent(QMouseEvent* event) {
  if (!holding_) return;
  const QPointF moved = event->position() - pressedAt_;
  // Moving more than kMaxDistance from the press ends the hold. Moving back does not resume it,
  // because holding_ is then false and the handler returns early until the next press.
  if (std::hypot(moved.x(), moved.y()) > kMaxDistance) setHolding(false);
}

void AILightboxHoldButton::mouseReleaseEvent(QMouseEvent* event) {
  // After a hold that ended by moving away this does nothing, since setHolding ignores an
  // unchanged value.
  if (event->button() == Qt::LeftButton) setHolding(false);
}

void AILightboxHoldButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(capsule(QRectF(rect())), white(holding_ ? 0.22 : 0.1));
  const QFont font = ui::uiFont(13, QFont::DemiBold);
  const double textWidth = ui::textWidth(title_, font);
  double x = (width() - (13 + 6 + textWidth)) / 2;
  ui::paintSymbol(p, QStringLiteral("eye"), QRectF(x, (height() - 13) / 2.0, 13, 13), Qt::white);
  x += 13 + 6;
  p.setPen(Qt::white);
  p.setFont(font);
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
}

AILightboxChevron::AILightboxChevron(QString symbol, QString help, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
  setFocusPolicy(Qt::NoFocus);
  setToolTip(help);
  setAccessibleName(help);
  setFixedSize(40, 40);
  tracker_ = new ui::HoverTracker(this, ui::KVHoverKind::clickable, 9999, false, {});
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void AILightboxChevron::setAvailable(bool available) {
  // At either end of the turn the chevron is disabled, not hidden, so it keeps its place in the
  // row and the stage keeps its width.
  setEnabled(available);
  tracker_->setKind(available ? ui::KVHoverKind::clickable : ui::KVHoverKind::locked);
  update();
}

void AILightboxChevron::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.25);
  p.setPen(Qt::NoPen);
  p.setBrush(white(0.1));
  p.drawEllipse(QRectF(rect()));
  ui::paintSymbol(p, symbol_, QRectF(12, 12, 16, 16), Qt::white);
}

// ---- the vector picture ----

namespace {

// The parameters are taken by value, so they live in the coroutine's frame while the load is
// waiting, whatever becomes of the caller.
QCoro::Task<> loadVector(QPointer<AILightboxVectorPicture> picture, std::shared_ptr<bool> alive, QString url,
                         std::function<void(std::optional<QByteArray>)> apply) {
  const AIImageSource source = AIAsyncImage::defaultSource();
  std::optional<QByteArray> bytes;
  // Without a loader, or with an address that is not accepted (local files are refused here),
  // nothing is loaded. `bytes` stays empty, and apply still runs so that the picture can show its
  // failure.
  if (source.load && AIImageLoader::acceptable(url, AILocalFiles::refused)) {
    QCoro::Task<std::optional<QByteArray>> pending = source.load(url);
    bytes = co_await std::move(pending);
  }
  // The picture may have been destroyed during the wait, and `apply` holds a bare pointer to it,
  // so this has to come before the call.
  if (!*alive || !picture) co_return;
  apply(std::move(bytes));
}

}  // namespace

AILightboxVectorPicture::AILightboxVectorPicture(std::optional<QString> url, QWidget* parent)
    : QWidget(parent), url_(std::move(url)) {
  placeholder_ = new AIImagePlaceholder(this);
  placeholder_->setFailed(!url_);
}

// A load still waiting reads this flag when it resumes and ends without calling back.
AILightboxVectorPicture::~AILightboxVectorPicture() { *alive_ = false; }

void AILightboxVectorPicture::showEvent(QShowEvent*) {
  // Loading starts with the first show, not in the constructor, so whoever connects to settled()
  // before showing hears the outcome, even the immediate one when there is no address. Later shows
  // do not load again.
  if (started_) return;
  started_ = true;
  if (!url_) {
    failed_ = true;
    emit settled();
    return;
  }
  const QString url = *url_;
  // The coroutine runs on after the task object is dropped; alive_ guards its way back, not the
  // task.
  QCoro::Task<> task = loadVector(this, alive_, url, [this, url](std::optional<QByteArray> bytes) {
    if (bytes) apply(*bytes);
    // Success is judged by whether there is something to draw, not by whether bytes came: a
    // refused SVG or an undecodable bitmap also ends as failed.
    if (!loaded()) {
      failed_ = true;
      // Bytes that draw as nothing are not kept for the next view.
      if (bytes && AIAsyncImage::defaultSource().remove) AIAsyncImage::defaultSource().remove(url);
    }
    placeholder_->setFailed(failed_);
    placeholder_->setVisible(!loaded());
    update();
    emit settled();
  });
  Q_UNUSED(task);
}

void AILightboxVectorPicture::apply(const QByteArray& bytes) {
  if (sniffsAsSvg(bytes)) {
    std::expected<QByteArray, AISvgRejection> cleaned = safeVectorSvg(bytes);
    // Bytes that look like SVG but are refused leave both pictures unset, so loaded() stays false.
    // They are not tried as a bitmap.
    if (!cleaned) return;
    auto drawing = std::make_unique<QSvgRenderer>(*cleaned);
    if (!drawing->isValid()) return;
    drawing->setAspectRatioMode(Qt::KeepAspectRatio);
    // What is kept is the cleaned document, the same one the renderer was built from, not the
    // bytes as they came.
    svg_ = *cleaned;
    drawing_ = std::move(drawing);
    return;
  }
  bitmap_ = decodeAIImageBytes(bytes, url_.value_or(QString()));
}

void AILightboxVectorPicture::resizeEvent(QResizeEvent*) { placeholder_->setGeometry(rect()); }

void AILightboxVectorPicture::paintEvent(QPaintEvent*) {
  if (!loaded()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipRect(rect());
  if (drawing_) {
    drawing_->render(&p, QRectF(rect()));
    return;
  }
  // Fits the bitmap inside the widget without distorting it: 1000 by 500 in a 400 by 400 widget is
  // drawn at 400 by 200, starting at y = 100.
  const QSizeF drawn = QSizeF(bitmap_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  p.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), bitmap_);
}

// ---- the stage ----

AILightboxStage::AILightboxStage(AILightbox& lightbox, QWidget* parent) : QWidget(parent), lightbox_(lightbox) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  originalTag_ = new OriginalTag(this);
  originalTag_->hide();
}

QRectF AILightboxStage::fittedRect() const {
  const QSizeF fitted = aiLightboxFittedSize(lightbox_.imageSize(), QSizeF(size()));
  // The picture's place at zoom 1 with no offset, centred in the stage. toggleActualSize measures
  // against this width, so it must not depend on the current zoom.
  return QRectF(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
}

QRectF AILightboxStage::contentRect() const {
  const QRectF fitted = fittedRect();
  const double zoom = lightbox_.shownZoom();
  const QSizeF scaled = fitted.size() * zoom;
  // Zoom grows around the fitted centre and the offset then moves it. A fitted 600 by 400
  // rectangle centred at (400, 300), at zoom 2 and offset (50, 0), becomes 1200 by 800 centred at
  // (450, 300), with its corner at (-150, -100).
  const QPointF centre = fitted.center() + lightbox_.shownOffset();
  return QRectF(centre - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

bool AILightboxStage::pictureLoaded() const {
  // The stage holds one of two unrelated kinds of widget, or none, so each cast is tried in turn.
  if (auto* vector = qobject_cast<AILightboxVectorPicture*>(picture_)) return vector->loaded();
  if (auto* image = qobject_cast<AIAsyncImage*>(picture_)) return image->image().has_value();
  return false;
}

void AILightboxStage::setPicture(QWidget* picture) {
  if (picture_) {
    // Hidden at once so that old and new do not overlap, but deleted only when control is back in
    // the event loop.
    picture_->hide();
    picture_->deleteLater();
  }
  picture_ = picture;
  if (picture_) {
    // setParent hides a widget, hence the show() below. For a vector picture, being shown is also
    // what starts its load.
    picture_->setParent(this);
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture_->show();
  }
  place();
}

void AILightboxStage::place() {
  const QRectF content = contentRect();
  const double radius = 12 * lightbox_.shownZoom();
  if (picture_) {
    // A widget needs whole pixels, so the box is the smallest one around the content. The mask
    // below keeps the fraction: content starting at x = 10.4 gives a box at 10 and a mask starting
    // at 0.4.
    const QRect box = content.toAlignedRect();
    picture_->setGeometry(box);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(content.topLeft() - QPointF(box.topLeft()), content.size()), radius, radius);
    // Without the mask the picture, a child widget, would paint square corners over the rounded
    // shape drawn by paintEvent.
    picture_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    picture_->lower();
  }
  // The tag is tied to the picture's corner, so it travels with zoom and drag but keeps its own
  // size.
  originalTag_->move((content.topLeft() + QPointF(12, 12)).toPoint());
  originalTag_->setVisible(lightbox_.showingOriginal());
  originalTag_->raise();
  update();
}

void AILightboxStage::resizeEvent(QResizeEvent*) { place(); }

void AILightboxStage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF content = contentRect();
  const double radius = 12 * lightbox_.shownZoom();
  QPainterPath shape;
  shape.addRoundedRect(content, radius, radius);
  p.fillPath(shape, ui::cachedHexColor("#111111"));
  if (lightbox_.showsCheckerboard()) {
    // The checkerboard is clipped to the same rounded shape; it shows where the picture above it
    // is transparent.
    p.setClipPath(shape);
    ui::paintViewerCheckerboard(p, content, ui::ColorScheme::dark);
  }
}

bool AILightboxStage::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
      case Qt::BeginNativeGesture:
        // The scale since the fingers went down is kept as a running product, which starts at 1.
        pinch_ = 1.0;
        pinching_ = false;
        break;
      case Qt::ZoomNativeGesture:
        // The value is the change of scale since the last step.
        pinch_ = pinch_.value_or(1.0) * (1.0 + gesture->value());
        // Small changes are ignored until the product is at least kAILightboxPinchStart away from
        // 1. Steps of 0.02 and 0.03 make 1.02 * 1.03 = 1.0506. After that the whole product is
        // passed on, not the step, because pinchChanged reckons from a base that stays put during
        // the pinch.
        if (!pinching_ && std::abs(*pinch_ - 1.0) >= kAILightboxPinchStart) pinching_ = true;
        if (pinching_) lightbox_.pinchChanged(*pinch_);
        break;
      case Qt::EndNativeGesture:
        // A pinch that never passed the threshold changed nothing, so there is nothing to settle.
        if (pinching_) lightbox_.pinchEnded();
        pinch_.reset();
        pinching_ = false;
        break;
      default: break;
    }
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void AILightboxStage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position();
  dragging_ = false;
}

void AILightboxStage::mouseMoveEvent(QMouseEvent* event) {
  // Moves without a recorded press are ignored, such as those after a double click, which clears
  // pressedAt_.
  if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPointF moved = event->position() - *pressedAt_;
  // The threshold counts only until the drag begins, so the picture can afterwards be dragged back
  // close to where it was pressed.
  if (!dragging_ && std::hypot(moved.x(), moved.y()) < kAILightboxDragStart) return;
  dragging_ = true;
  lightbox_.dragChanged(moved);
}

void AILightboxStage::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (dragging_) lightbox_.dragEnded();
  pressedAt_.reset();
  dragging_ = false;
}

void AILightboxStage::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The release that follows a double click finds no drag under way, so it does not call
  // dragEnded.
  pressedAt_.reset();
  dragging_ = false;
  lightbox_.toggleActualSize();
}

// The wheel neither zooms nor reaches the page below.
void AILightboxStage::wheelEvent(QWheelEvent* event) { event->accept(); }

// ---- the lightbox ----

AILightbox::AILightbox(AIImageViewModel& model, AILightboxState state, QWidget* parent)
    : QWidget(parent), model_(model), state_(std::move(state)) {
  setObjectName(QStringLiteral("aiLightbox"));
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(keyText("desktop.aiimage.lightbox.a11y"));
  // Taken before the lightbox receives the focus; follow hands the focus back to this widget on
  // closing.
  returnFocus_ = QApplication::focusWidget();

  zoomAnimation_.setDuration(kAIEaseMilliseconds);
  zoomAnimation_.setEasingCurve(aiEaseCurve());
  // The animation runs from 0 to 1 and mixes start and target itself, so one animation moves zoom
  // and offset together. From zoom 1 to 3, t = 0.5 shows 2.
  zoomAnimation_.setStartValue(0.0);
  zoomAnimation_.setEndValue(1.0);
  connect(&zoomAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double t = v.toDouble();
    applyShown(animationFromZoom_ + (zoom_ - animationFromZoom_) * t,
               animationFromOffset_ + (offset_ - animationFromOffset_) * t);
  });
  connect(&zoomAnimation_, &QVariantAnimation::finished, this, [this] { applyShown(zoom_, offset_); });

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(18, 14, 18, 14);
  top->setSpacing(12);
  badge_ = new MarkBadge(this);
  title_ = new LineText(ui::uiFont(13), white(0.75), 560, this);
  counter_ = new LineText(ui::uiFont(12, QFont::Normal, true), white(0.6), 200, this);
  closeButton_ = new AILightboxButton(
      QStringLiteral("xmark"), std::nullopt, keyText("desktop.aiimage.lightbox.close"), false, [this] { close(); },
      this);
  top->addWidget(badge_);
  top->addWidget(title_, 0, Qt::AlignVCenter | Qt::AlignLeft);
  top->addSpacing(8);
  top->addStretch(1);
  top->addWidget(counter_);
  top->addWidget(closeButton_);
  root->addLayout(top);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(18, 0, 18, 0);
  row->setSpacing(16);
  previousButton_ = new AILightboxChevron(
      QStringLiteral("chevron.left"), keyText("desktop.aiimage.lightbox.prev"), [this] { previous(); }, this);
  nextButton_ = new AILightboxChevron(
      QStringLiteral("chevron.right"), keyText("desktop.aiimage.lightbox.next"), [this] { next(); }, this);
  stage_ = new AILightboxStage(*this, this);
  row->addWidget(previousButton_, 0, Qt::AlignVCenter);
  row->addWidget(stage_, 1);
  row->addWidget(nextButton_, 0, Qt::AlignVCenter);
  // The stretch gives the middle row all the height that the top and bottom rows leave.
  root->addLayout(row, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(18, 14, 18, 18);
  bottom->setSpacing(14);
  notice_ = new NoticeText(this);
  bottom->addWidget(notice_, 1, Qt::AlignTop);
  // The hold button and the action buttons share this widget; rebuildActions finds its layout
  // through it and appends after the hold button.
  actionGroup_ = new QWidget(this);
  auto* actions = new QHBoxLayout(actionGroup_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(8);
  hold_ = new AILightboxHoldButton(
      keyText("desktop.aiimage.lightbox.hold"), [this](bool holding) { setHoldingOriginal(holding); },
      [this] { toggleOriginal(); }, actionGroup_);
  actions->addWidget(hold_);
  bottom->addWidget(actionGroup_, 0, Qt::AlignVCenter);
  root->addLayout(bottom);

  // The keys, while the lightbox has the keyboard: a sheet over it (the delete dialog, the report
  // sheet) keeps its own Escape, Return and Space.
  const auto key = [this](Qt::Key k, std::function<void()> action) {
    auto* shortcut = new QShortcut(QKeySequence(k), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Holding an arrow key pages on, but holding Space or Return must not flip the original back
    // and forth.
    shortcut->setAutoRepeat(k == Qt::Key_Left || k == Qt::Key_Right);
    connect(shortcut, &QShortcut::activated, this, [action = std::move(action)] { action(); });
    shortcuts_.push_back(shortcut);
    return shortcut;
  };
  key(Qt::Key_Escape, [this] { close(); });
  key(Qt::Key_Left, [this] { previous(); });
  key(Qt::Key_Right, [this] { next(); });
  spaceKey_ = key(Qt::Key_Space, [this] {
    if (originalRef()) toggleOriginal();
  });
  returnKey_ = key(Qt::Key_Return, [this] {
    if (originalRef()) toggleOriginal();
  });

  // The model reports its own changes through follow, while a new page or original state arrives
  // through setState; both end in refresh.
  connect(&model_, &AIImageViewModel::changed, this, &AILightbox::follow);
  refresh();
  startPrompt();
}

// Closes both ways back into the lightbox: the prompt fetch checks alive_ before it applies
// anything, and a stopped animation sends no more steps to applyShown.
AILightbox::~AILightbox() {
  *alive_ = false;
  zoomAnimation_.stop();
}

void AILightbox::setState(AILightboxState state) {
  if (state == state_) return;
  // Only a change of picture counts as paging. Switching the original on or off keeps the zoom, so
  // the same detail can be compared.
  const bool paged = state.index != state_.index || state.turnKey != state_.turnKey;
  state_ = std::move(state);
  // Follows the assignment because the stage, when it is placed again, asks for the size of the
  // picture named by state_.
  if (paged) resetZoom(true);
  refresh();
  startPrompt();
}

std::optional<AIImageInfo> AILightbox::currentImage() const {
  const std::vector<AIImageInfo> images = doneImages(model_, state_.turnKey);
  // The state may point past the pictures the model now holds, so both ends are checked: with
  // three images, index 3 gives none.
  if (state_.index < 0 || state_.index >= static_cast<qint64>(images.size())) return std::nullopt;
  return images[static_cast<std::size_t>(state_.index)];
}

std::optional<AIEchoRef> AILightbox::originalRef() const {
  const std::optional<AIUserEcho> echo = userEcho(model_, state_.turnKey);
  if (!echo || echo->refs.empty()) return std::nullopt;
  // Only the turn's first reference serves as the original.
  return echo->refs.front();
}

// Either the toggled state or a held button is enough, but without an original both are ignored.
bool AILightbox::showingOriginal() const { return (state_.showOriginal || holdingOriginal_) && originalRef(); }

qint64 AILightbox::imageCount() const { return static_cast<qint64>(doneImages(model_, state_.turnKey).size()); }

QString AILightbox::titleText() const {
  const std::optional<AIImageInfo> image = currentImage();
  const std::optional<AIUserEcho> echo = userEcho(model_, state_.turnKey);
  AILightboxTitleInputs inputs;
  inputs.vector = aiLightboxIsVector(image);
  inputs.fetchedPrompt = prompt_;
  if (echo) {
    inputs.echoText = echo->text;
    inputs.echoTemplateName = echo->templateName;
  }
  if (inputs.vector)
    if (const std::optional<AITemplate> vector = vectorTemplate(model_)) inputs.vectorTemplateName = vector->name;
  return aiLightboxTitle(inputs);
}

std::vector<AILightboxNoticeRun> AILightbox::noticeRuns() const {
  return aiLightboxNotice(currentImage(), model_.gate().config());
}

QSizeF AILightbox::imageSize() const {
  const std::optional<AIImageInfo> image = currentImage();
  // With no image a square stands in, so the stage still has a rectangle to lay out. While the
  // original shows, the size remains that of the generated image, so the frame does not jump
  // between the two.
  if (!image) return {1024, 1024};
  return {static_cast<double>(image->width), static_cast<double>(image->height)};
}

bool AILightbox::showsCheckerboard() const {
  const std::optional<AIImageInfo> image = currentImage();
  // Squares are drawn only behind a ready vector result marked transparent, and not while the
  // original covers it.
  return aiLightboxIsVector(image) && !showingOriginal() && isReadyVector(*image) && image->vector &&
         image->vector->transparent;
}

QString AILightbox::shownTitle() const { return static_cast<LineText*>(title_)->text(); }

QString AILightbox::counterText() const { return static_cast<LineText*>(counter_)->text(); }

std::vector<AILightboxButton*> AILightbox::actionButtons() const { return actions_; }

void AILightbox::close() {
  // Only clears the state in the model and does not hide the widget. follow returns the focus once
  // it finds the state gone.
  model_.publish([](AIImageViewModel::Published& state) { state.lightbox.reset(); });
}

void AILightbox::step(int delta) {
  // Counts from the model's published state, not from state_, so a second key press starts from
  // the page the first one published.
  const std::optional<AILightboxState> current = model_.published().lightbox;
  if (!current) return;
  const qint64 index = current->index + delta;
  // At either end the step is dropped rather than wrapped: from index 2 of three images, +1 gives
  // 3 and nothing is published.
  if (index < 0 || index >= static_cast<qint64>(doneImages(model_, current->turnKey).size())) return;
  model_.publish([&](AIImageViewModel::Published& state) {
    // The last field goes back to false, so paging lands on the generated picture even if the
    // original was showing.
    state.lightbox = AILightboxState{current->turnKey, index, false};
  });
}

void AILightbox::toggleOriginal() {
  const std::optional<AILightboxState> current = model_.published().lightbox;
  if (!current) return;
  const bool target = !state_.showOriginal;
  // The target comes from the state shown. If an earlier toggle is published but has not yet
  // arrived through setState, a second one finds its target already there and does nothing.
  if (current->showOriginal == target) return;
  model_.publish([&](AIImageViewModel::Published& state) {
    state.lightbox = AILightboxState{current->turnKey, current->index, target};
  });
}

void AILightbox::resetZoom(bool animated) {
  zoom_ = 1.0;
  // The bases go back as well; otherwise the next pinch or drag would start from the old zoom or
  // offset.
  zoomBase_ = 1.0;
  offset_ = QPointF();
  offsetBase_ = QPointF();
  animateTo(zoom_, offset_, animated);
}

void AILightbox::setZoom(double zoom, bool animated) {
  zoom_ = zoom;
  zoomBase_ = zoom;
  animateTo(zoom_, offset_, animated);
}

void AILightbox::toggleActualSize() {
  // Any zoom above kAILightboxResetZoom goes back to the fitted view; otherwise the zoom for
  // actual size is worked out from the image's width, its fitted width and the screen's pixel
  // ratio, if a screen is known.
  if (zoom_ > kAILightboxResetZoom) {
    resetZoom(true);
    return;
  }
  const QScreen* screen = this->screen();
  const std::optional<double> ratio =
      screen ? std::optional<double>(screen->devicePixelRatio()) : std::optional<double>();
  setZoom(aiLightboxActualSizeZoom(imageSize().width(), stage_->fittedRect().width(), ratio), true);
}

void AILightbox::pinchChanged(double magnification) {
  // zoomBase_ stays fixed during the pinch, since the magnification passed in is the total since
  // it began. The picture follows the fingers without animation.
  zoom_ = aiLightboxPinchZoom(zoomBase_, magnification);
  animateTo(zoom_, offset_, false);
}

void AILightbox::pinchEnded() {
  // The zoom reached is the base of the next pinch, unless the rule below sends the picture back
  // to its fitted view.
  zoomBase_ = zoom_;
  if (aiLightboxPinchEndResets(zoom_)) resetZoom(true);
}

void AILightbox::dragChanged(QPointF translation) {
  // A picture that is not enlarged cannot be dragged.
  if (zoom_ <= 1.0) return;
  // The translation is the whole way from the press, so it is added to the offset from before the
  // drag: base (30, 0) and translation (10, 5) give (40, 5).
  offset_ = offsetBase_ + translation;
  animateTo(zoom_, offset_, false);
}

// Makes the place reached the base of the next drag.
void AILightbox::dragEnded() { offsetBase_ = offset_; }

void AILightbox::setHoldingOriginal(bool holding) {
  if (holding == holdingOriginal_) return;
  holdingOriginal_ = holding;
  // Keeps the button in step when the change did not start there. When it did, the button already
  // has the value and is not called again.
  if (hold_->holding() != holding) hold_->setHolding(holding);
  refresh();
}

bool AILightbox::reduceMotion() const { return ui::ThemeWatcher::shared().reduceMotion(); }

void AILightbox::animateTo(double zoom, QPointF offset, bool animated) {
  // Stopping first keeps a running animation from overwriting the new values. stop() does not emit
  // finished, so the old target is not applied either.
  zoomAnimation_.stop();
  // The values are set at once without animation, with reduced motion, or when the picture is
  // already there.
  if (!animated || reduceMotion() || (zoom == shownZoom_ && offset == shownOffset_)) {
    applyShown(zoom, offset);
    return;
  }
  // Starts from what is on screen, not from the previous target, so an interrupted animation turns
  // smoothly toward the new one.
  animationFromZoom_ = shownZoom_;
  animationFromOffset_ = shownOffset_;
  zoomAnimation_.start();
}

void AILightbox::applyShown(double zoom, QPointF offset) {
  shownZoom_ = zoom;
  shownOffset_ = offset;
  stage_->place();
}

void AILightbox::follow() {
  // Closed by the view model: the focus goes back to where it was before the lightbox took it.
  if (!model_.published().lightbox) {
    // The model may change again after closing; the focus is handed back once, so it is not pulled
    // away from the user later.
    if (focusReturned_) return;
    focusReturned_ = true;
    if (returnFocus_ && returnFocus_->isVisible() && returnFocus_->window() == window())
      returnFocus_->setFocus(Qt::OtherFocusReason);
    return;
  }
  refresh();
}

void AILightbox::refresh() {
  const std::optional<AIImageInfo> image = currentImage();
  const std::optional<AIEchoRef> original = originalRef();
  const bool vector = aiLightboxIsVector(image);
  const qint64 count = imageCount();
  const bool showOriginal = showingOriginal();

  badge_->setVisible(!image || !vector);
  static_cast<LineText*>(title_)->setText(titleText());
  // A turn with one picture needs no counter. With more, the index is shown from 1: index 0 of
  // three is sent as "1" and "3".
  counter_->setVisible(count >= 2);
  static_cast<LineText*>(counter_)->setText(l10n::localizedString(
      QStringLiteral("desktop.aiimage.lightbox.counter"), {QString::number(state_.index + 1), QString::number(count)}));
  previousButton_->setAvailable(aiLightboxCanGoBack(state_.index));
  nextButton_->setAvailable(aiLightboxCanGoForward(state_.index, count));

  // The picture: the original's thumbnail and address, else the image's address (its thumbnail's
  // without one), fitted, with the placeholder while it loads.
  std::optional<std::tuple<bool, std::optional<QString>, qint64>> key;
  AIAsyncImage::Inputs inputs{.contentMode = AIContentMode::fit, .fadeIn = false, .showsPlaceholder = true};
  if (showOriginal) {
    inputs.url = original->thumbURL;
    if (!original->thumbnail.isNull()) inputs.local = original->thumbnail;
    // The thumbnail's cache key is part of the key, so a new thumbnail under the same address
    // still rebuilds the picture.
    key = std::make_tuple(true, original->thumbURL, original->thumbnail.cacheKey());
  } else if (image) {
    inputs.url = image->url ? image->url : image->thumbUrl;
    key = std::make_tuple(false, inputs.url, qint64(0));
  }
  // The picture is replaced only when its key changes; otherwise each model change would throw it
  // away and load it again. actionsBuilt_ is false only on the first pass, which must run even
  // when there is no picture and both keys are empty.
  if (key != pictureKey_ || !actionsBuilt_) {
    pictureKey_ = key;
    // A ready vector result is drawn from its document, sharp at every zoom.
    if (!key)
      stage_->setPicture(nullptr);
    else if (!showOriginal && vector && isReadyVector(*image))
      stage_->setPicture(new AILightboxVectorPicture(inputs.url));
    else
      stage_->setPicture(new AIAsyncImage(inputs));
  }
  stage_->setAccessibleName(showOriginal ? keyText("desktop.aiimage.lightbox.original")
                                         : l10n::localizedString(QStringLiteral("desktop.aiimage.a11y.image"),
                                                                 {QString::number(state_.index + 1)}));
  // Needed even when the picture stayed, as the image's size or the original tag may have changed.
  stage_->place();

  static_cast<NoticeText*>(notice_)->setRuns(noticeRuns());

  hold_->setVisible(original.has_value());
  // If the original disappears while the button is held, the hold is released. This comes back
  // into refresh through setHoldingOriginal, once, because the button no longer holds then.
  if (!original && hold_->holding()) hold_->setHolding(false);
  // Without an original the shortcuts are switched off, so Space and Return are not taken by the
  // lightbox.
  spaceKey_->setEnabled(original.has_value());
  returnKey_->setEnabled(original.has_value());

  // A vector result that is not ready gets no action buttons.
  Actions wanted = Actions::none;
  if (image && !vector) wanted = Actions::bitmap;
  if (image && vector && isReadyVector(*image)) wanted = Actions::vector;
  // The buttons are kept while their kind stays the same, so paging between pictures of one kind
  // does not rebuild them.
  if (wanted != shownActions_ || !actionsBuilt_) rebuildActions(wanted);
  actionsBuilt_ = true;
  update();
}

void AILightbox::rebuildActions(Actions actions) {
  for (AILightboxButton* button : actions_) {
    // Hiding takes the button out of the layout at once. Deleting it later means a rebuild set off
    // by its own click does not destroy it under the running handler.
    button->hide();
    button->deleteLater();
  }
  actions_.clear();
  shownActions_ = actions;
  auto* layout = static_cast<QHBoxLayout*>(actionGroup_->layout());
  const auto add = [&](const char* icon, const char* titleKey, const char* helpKey, bool light,
                       std::function<void(const AIImageInfo&)> run) {
    auto* button = new AILightboxButton(
        QString::fromLatin1(icon), keyText(titleKey), keyText(helpKey), light,
        [this, run = std::move(run)] {
          // The image is looked up at the click, not when the button is built, because the buttons
          // outlive paging. If there is none by then, the click does nothing.
          if (const std::optional<AIImageInfo> image = currentImage()) run(*image);
        },
        actionGroup_);
    layout->addWidget(button);
    actions_.push_back(button);
  };
  // The copy actions are coroutines that may run on after the click, so they get a guarded pointer
  // that becomes null if the model is destroyed.
  QPointer<AIImageViewModel> model(&model_);
  switch (actions) {
    case Actions::none: break;
    case Actions::bitmap:
      add("doc.on.doc", "desktop.aiimage.action.copy", "desktop.aiimage.action.copy", false,
          [model](const AIImageInfo& image) {
            QCoro::Task<> task = copyImage(model, image);
            Q_UNUSED(task);
          });
      add("pencil", "desktop.aiimage.turn.edit", "desktop.aiimage.action.editHelp", false,
          [this](const AIImageInfo& image) { editAsReference(model_, image); });
      add("arrow.down.to.line", "desktop.aiimage.action.save", "desktop.aiimage.action.save", true,
          [this](const AIImageInfo& image) { presentSave(model_, image); });
      break;
    case Actions::vector:
      add("doc.on.doc", "desktop.aiimage.vector.action.copySvg", "desktop.aiimage.vector.action.copySvg", false,
          [model](const AIImageInfo& image) {
            QCoro::Task<> task = copyVectorSVG(model, image);
            Q_UNUSED(task);
          });
      add("arrow.down.to.line", "desktop.aiimage.vector.action.download", "desktop.aiimage.vector.action.download",
          true, [this](const AIImageInfo& image) {
            // The result may have changed since the button was built, so readiness is checked
            // again at the click.
            if (!isReadyVector(image)) return;
            // The choice for this image must be in the controller before presentSave starts.
            model_.vectorController().setPreselect(image.imageId, std::nullopt);
            presentSave(model_, image);
          });
      break;
  }
}

namespace {

// The prompt of one image from the service; nothing is applied once the lightbox has gone or
// shows another image, and a failure leaves the prompt empty without a word.
QCoro::Task<> fetchPrompt(std::function<AITask<AIImageDetail>(QString)> fetch, QString imageId,
                          std::shared_ptr<bool> alive, std::function<void(std::optional<QString>)> apply) {
  AITask<AIImageDetail> pending = fetch(std::move(imageId));
  AIResult<AIImageDetail> detail = co_await std::move(pending);
  // Checked first after the wait, since `apply` points into the lightbox. An answer for a picture
  // no longer shown is dropped later, by the generation test in startPrompt.
  if (!*alive) co_return;
  if (detail && detail->prompt && !detail->prompt->isEmpty()) apply(detail->prompt);
}

}  // namespace

void AILightbox::startPrompt() {
  const std::optional<AIImageInfo> image = currentImage();
  const std::optional<QString> key = image ? std::optional<QString>(image->imageId) : std::nullopt;
  // promptStarted_ tells the first call from a later one with no image: both have an empty key,
  // and only the later one may stop here.
  if (promptStarted_ && key == promptKey_) return;
  promptStarted_ = true;
  promptKey_ = key;
  // The run before is cancelled: whatever it brings is for another generation.
  const quint64 generation = ++promptGeneration_;
  if (prompt_) {
    // The old prompt is cleared before the new one is asked for, so the title does not show one
    // picture's prompt over another.
    prompt_.reset();
    refresh();
  }
  if (!image || image->imageId.isEmpty() || !model_.client().image) return;
  ++promptRequests_;
  QCoro::Task<> task =
      fetchPrompt(model_.client().image, image->imageId, alive_, [this, generation](std::optional<QString> prompt) {
        // Paging from A to B raises the generation from 1 to 2; A's late answer still carries 1
        // and is dropped.
        if (generation != promptGeneration_) return;
        prompt_ = std::move(prompt);
        refresh();
      });
  Q_UNUSED(task);
}

void AILightbox::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The focus is considered on the first show only, so hiding and showing the lightbox again does
  // not take the keyboard.
  if (focusGiven_) return;
  focusGiven_ = true;
  // The lightbox shows at the end of its fade: a sheet opened over it meanwhile keeps the keyboard.
  QWidget* focus = QApplication::focusWidget();
  // The lightbox takes the focus if no widget has it, if the one from before the lightbox still
  // has it, or if it is already inside; otherwise it stays where it is.
  if (focus && focus != returnFocus_ && !isAncestorOf(focus)) return;
  setFocus(Qt::OtherFocusReason);
}

void AILightbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), aiLightboxBackdrop());
}

}  // namespace kelvane
