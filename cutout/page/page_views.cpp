/*
 * Draws and lays out the widgets of the background removal flow: a card while the work runs, a
 * drop zone before it, a notice, a bar under the result and a save card. Colours are chosen from
 * the ThemeWatcher's scheme, mostly while painting, and labels that keep a colour get it from
 * followScheme or a refresh. Child widgets are placed by place(), resizeEvent or a Qt layout,
 * while backgrounds, borders and shadows are painted by the parent from the same rectangles, so a
 * changed margin or size usually has to change in two places. User actions leave through
 * std::function callbacks given by the host.
 */
#include "page_views.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "blur.h"
#include "buttons.h"
#include "checkerboard.h"
#include "color_value.h"
#include "editor_background.h"
#include "editor_model.h"
#include "l10n.h"
#include "painted_widget.h"
#include "shadow.h"
#include "shrink_label.h"
#include "symbols.h"
#include "text.h"
#include "toggle_switch.h"

namespace kelvane::cutout {

namespace {

using ui::ColorScheme;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QColor hex(const char* value, double opacity = 1) {
  // Works on a copy, so the cached colour keeps its own alpha. The opacity replaces whatever alpha
  // the copy had, even with the default of 1.
  QColor c = ui::cachedHexColor(value);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}
QColor white(double level, double opacity) { return QColor::fromRgbF(level, level, level, opacity); }
bool dark(ui::ThemeWatcher* theme) { return theme->scheme() == ColorScheme::dark; }
QColor pair(ui::ThemeWatcher* theme, const QColor& light, const QColor& darkColor) {
  return dark(theme) ? darkColor : light;
}
QColor titleColor(ui::ThemeWatcher* t) { return pair(t, hex("#1B2532"), hex("#EAF0F7")); }
QColor secondaryColor(ui::ThemeWatcher* t) { return pair(t, hex("#5B6B82"), hex("#A6B2C4")); }
QColor mutedColor(ui::ThemeWatcher* t) { return pair(t, hex("#7C8AA0"), hex("#7E8BA0")); }
QColor fieldFill(ui::ThemeWatcher* t) { return pair(t, hex("#EFF3F9"), hex("#212C3A")); }
QColor hairline(ui::ThemeWatcher* t) { return pair(t, hex("#E9EEF5"), white(0.94, 0.1)); }
QColor cardFill(ui::ThemeWatcher* t) { return pair(t, hex("#FFFFFF"), hex("#131A24")); }
QColor accent(ui::ThemeWatcher* t) { return pair(t, hex("#2767D6"), hex("#44B4DC")); }

// The gradient runs from corner to corner of `r` in painter coordinates, so it must be built again
// for each rectangle. The scaled wand tile depends on this to keep both end colours at its
// corners.
QLinearGradient brandGradient(const QRectF& r) {
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, hex("#4E9BF8"));
  g.setColorAt(1, hex("#26C0D2"));
  return g;
}

QPainterPath rounded(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

void setTextColor(QWidget* label, const QColor& color) {
  // QLabel draws its text with the WindowText role. Setting it without a colour group covers the
  // active, inactive and disabled states alike, and the other roles keep their values because the
  // label's own palette is the starting point.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// Colours `label`'s text with `color()` now and again whenever the scheme changes.
void followScheme(QWidget* label, ui::ThemeWatcher* theme, std::function<QColor()> color) {
  setTextColor(label, color());
  // The label is the context object of the connection, so Qt drops the connection when the label
  // is destroyed and the captured pointer is not used afterwards.
  QObject::connect(theme, &ui::ThemeWatcher::changed, label, [label, color] { setTextColor(label, color()); });
}
// Overload for shrink labels, which take their colour through setColor and not through the
// palette. A pointer of the exact type selects it ahead of the QWidget version, so the static type
// at the call decides which one runs.
void followScheme(ui::KVShrinkLabel* label, ui::ThemeWatcher* theme, std::function<QColor()> color) {
  label->setColor(color());
  QObject::connect(theme, &ui::ThemeWatcher::changed, label, [label, color] { label->setColor(color()); });
}

QLabel* makeLabel(const QString& value, const QFont& font, QWidget* parent, bool wrap = false) {
  auto* label = new QLabel(value, parent);
  label->setFont(font);
  label->setWordWrap(wrap);
  return label;
}

// A click target drawn by a function: the capsule buttons of the status row and the save card.
class PaintedButton : public QAbstractButton {
 public:
  using Paint = std::function<void(QPainter&, const QRectF&, bool hovered)>;
  PaintedButton(QSize size, Paint paint, QWidget* parent) : QAbstractButton(parent), paint_(std::move(paint)) {
    setFixedHeight(size.height());
    // A width of 0 leaves the width open for the layout, as the folder, Cancel and Save buttons of
    // the save card do by taking a stretch factor.
    if (size.width() > 0) setFixedWidth(size.width());
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which keeps the `hovered` argument
    // current.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, QRectF(rect()), underMouse());
  }

 private:
  Paint paint_;
};

}  // namespace

// --- CutoutProcessingView

CutoutProcessingView::CutoutProcessingView(Picture image, std::function<void()> onCancel, double radius,
                                           ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), radius_(radius), theme_(theme) {
  // As a child widget the glow is painted after this view, so it appears above the picture drawn
  // in paintEvent. It gets the same radius as the card so that both outlines agree.
  glow_ = new EdgeAuraGlow(radius, theme, this);
  row_ = new QWidget(this);
  auto* layout = new QHBoxLayout(row_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  title_ = new ui::KVShrinkLabel(ui::uiFont(16, QFont::DemiBold), 0.8, row_);
  title_->setText(text("desktop.cutout.processing.title"));
  followScheme(title_, theme, [theme] { return titleColor(theme); });
  // This widget paints nothing. It only reserves room in the row: three dots of 4 at a pitch of 7
  // span 0-4, 7-11 and 14-18, hence 18 by 4. The view's paintEvent draws them at this widget's
  // position.
  dots_ = new QWidget(row_);
  dots_->setFixedSize(18, 4);
  dots_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* middle = makeLabel(QStringLiteral("·"), ui::uiFont(16), row_);
  followScheme(middle, theme, [theme] { return mutedColor(theme); });
  const QString cancelText = text("desktop.cutout.processing.cancel");
  const QFont cancelFont = ui::uiFont(13, QFont::Medium);
  // The extra 16 is the 8 of padding on each side that the painter takes off again below. Rounding
  // the text width up keeps a fraction of a pixel from forcing the text to shrink.
  cancel_ = new PaintedButton(
      QSize(static_cast<int>(std::ceil(ui::textWidth(cancelText, cancelFont))) + 16, 26),
      [this, cancelText, cancelFont](QPainter& p, const QRectF& r, bool) {
        p.setPen(Qt::NoPen);
        p.setBrush(fieldFill(theme_));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(secondaryColor(theme_));
        ui::drawOneLine(p, r.adjusted(8, 0, -8, 0), cancelText, cancelFont, Qt::AlignCenter, 0.8);
      },
      row_);
  cancel_->setText(cancelText);
  // The callback is copied here and again for the shortcut, and is called without a check, so the
  // host must pass a callable one.
  connect(cancel_, &QAbstractButton::clicked, this, [onCancel] { onCancel(); });
  layout->addWidget(title_);
  layout->addWidget(dots_);
  layout->addWidget(middle);
  layout->addWidget(cancel_);
  // Escape cancels only while this view is on screen.
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this, [onCancel] { onCancel(); });
  // Window context means that focus may sit anywhere in the same window, not just inside this
  // view.
  escape_->setContext(Qt::WindowShortcut);

  // The breathing dots: one lit at a time, moving on every 0.35 s from the 2001 reference.
  auto* tick = new QTimer(this);
  // Must match the 0.35 s step in litDot. A longer interval would skip dots, a shorter one would
  // repaint without a change.
  tick->setInterval(350);
  // Updating the empty placeholder is enough: it is not opaque, so Qt repaints the view beneath
  // it, limited to that small region, and paintEvent draws the dots anew.
  connect(tick, &QTimer::timeout, dots_, qOverload<>(&QWidget::update));
  if (!theme->reduceMotion()) tick->start();
  // Comes last because the geometry needs the finished row's size hint and an existing glow.
  place();
}

QWidget* CutoutProcessingView::statusLabel() const { return title_; }

// Depends on the clock alone, so no counter is kept. At 1.0 s the quotient is 2.86, giving step 2
// and dot 2; at 1.1 s it is 3.14, giving step 3 and dot 0. The cast truncates towards zero, so
// -0.2 s still lights dot 0, while -0.4 s gives step -1 and no dot.
int CutoutProcessingView::litDot(double secondsSinceReference) {
  const auto step = static_cast<long long>(secondsSinceReference / 0.35);
  if (step < 0) return -1;
  return static_cast<int>(step % 3);
}

// Fits by width first and falls back to height if that is too tall. A 4000 x 3000 picture offered
// 800 x 600 is capped at 680 x 460; the full width would need a height of 510, so the result is
// about 613 x 460. Small pictures are enlarged too, as their own size only sets the aspect.
QSizeF CutoutProcessingView::cardSize(QSize pixels, QSizeF available) {
  // The floor of 1 avoids dividing by zero for a picture without height.
  const double aspect = static_cast<double>(pixels.width()) / std::max(1, pixels.height());
  const double maxW = std::min(kMaxWidth, available.width());
  const double maxH = std::min(kMaxHeight, available.height());
  // The caller's margins can leave no room, or less than none, in a small view. An empty size then
  // stands in for negative lengths.
  if (maxW <= 0 || maxH <= 0) return {0, 0};
  double w = maxW, h = maxW / aspect;
  if (h > maxH) {
    h = maxH;
    w = maxH * aspect;
  }
  return {w, h};
}

// Centres the card, a gap of 24 and the status row as one block inside margins of 32. In an 800 x
// 600 view with a row 26 high, a 4000 x 3000 picture gets a card 460 high whose top is at 32 +
// (536 - 460 - 24 - 26) / 2 = 45. Both place() and paintEvent call this, which keeps the glow and
// the picture aligned.
QRectF CutoutProcessingView::cardRect() const {
  const QRectF inner = QRectF(rect()).adjusted(32, 32, -32, -32);
  const double rowH = row_->sizeHint().height();
  const QSizeF card =
      cardSize(image_ ? image_->size() : QSize(1, 1), QSizeF(inner.width(), inner.height() - rowH - 24));
  const double top = inner.top() + (inner.height() - card.height() - 24 - rowH) / 2;
  return {inner.center().x() - card.width() / 2, top, card.width(), card.height()};
}

void CutoutProcessingView::place() {
  const QRectF card = cardRect();
  glow_->setGeometry(QRect(qRound(card.x()), qRound(card.y()), qRound(card.width()), qRound(card.height())));
  // The row never takes more than the view's width less 32 on each side; a long title has to give
  // way inside it.
  const QSize rowSize(std::min(row_->sizeHint().width(), width() - 64), row_->sizeHint().height());
  row_->setGeometry(QRect(
      QPoint(static_cast<int>(width() / 2.0 - rowSize.width() / 2.0), static_cast<int>(card.bottom() + 24)), rowSize));
}

void CutoutProcessingView::resizeEvent(QResizeEvent*) { place(); }

void CutoutProcessingView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF card = cardRect();
  const QPainterPath shape = rounded(card, radius_);
  ui::KVShadowList shadows{{hex("#1B2532", 0.04), 2, 0, 1}, {hex("#1B2532", 0.05), 16, 0, 6}};
  ui::paintTokenShadow(p, card, radius_, ui::shadowsForScheme(shadows, theme_->scheme()), theme_->scheme());
  if (image_) {
    // The picture is scaled once per card size, not on every frame of the glow.
    const QSize pixels = (card.size() * devicePixelRatioF()).toSize();
    // The size in device pixels is a sufficient key because image_ is not replaced after
    // construction. It also changes when the view moves to a screen with another pixel ratio.
    if (scaled_.size() != pixels) {
      // The aspect can be ignored because the card already has the picture's proportions; keeping
      // it could leave the result a pixel short after rounding.
      scaled_ = image_->scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      // With the ratio set, drawImage at a point covers the card's logical size. Without it the
      // picture would be drawn twice as large on a screen with ratio 2.
      scaled_.setDevicePixelRatio(devicePixelRatioF());
    }
    // The clip is undone before the border is drawn, as it would otherwise cut off the outer half
    // of the stroke.
    p.save();
    p.setClipPath(shape);
    p.drawImage(card.topLeft(), scaled_);
    p.restore();
  }
  p.setPen(QPen(pair(theme_, hex("#E9EEF5"), white(0.94, 0.1)), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  // The dots of the status row.
  const QRect dots(dots_->mapTo(this, QPoint(0, 0)), dots_->size());
  // Subtracting 978307200 turns Unix seconds into seconds since the start of 2001, which litDot
  // expects. With reduced motion the result is -1 and all three dots share an opacity of 0.7 in
  // place of 1 and 0.3.
  const int lit =
      theme_->reduceMotion() ? -1 : litDot(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() / 1000.0 - 978307200.0);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    QColor c = mutedColor(theme_);
    c.setAlphaF(lit < 0 ? 0.7f : (i == lit ? 1.0f : 0.3f));
    p.setBrush(c);
    p.drawEllipse(QRectF(dots.x() + i * 7.0, dots.y(), 4, 4));
  }
}

// --- CutoutDropView

CutoutDropView::CutoutDropView(std::function<void()> onPick, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), theme_(theme) {
  animation_.setDuration(140);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  // progress_ drives the whole drag state: the tile's scale, the border colour and the fill.
  // scale_ is derived from it, from 1 to 1.06, so the two must be set together. The handler uses
  // tile_, created only below, which works because no animation runs before setDragTargeted.
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    scale_ = 1.0 + 0.06 * progress_;
    tile_->update();
    update();
  });
  tile_ = new ui::PaintedWidget(
      QSize(110, 110),
      [this](QPainter& p, const QRectF& r) {
        const double side = 74 * scale_;
        const QRectF tile(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
        ui::paintTokenShadow(p, tile, 20 * scale_,
                             ui::shadowsForScheme({{hex("#2767D6", 0.28), 18, 0, 6}}, theme_->scheme()),
                             theme_->scheme());
        p.setPen(Qt::NoPen);
        p.setBrush(brandGradient(tile));
        p.drawRoundedRect(tile, 20 * scale_, 20 * scale_);
        const double glyph = 34 * scale_;
        ui::paintSymbol(p, QStringLiteral("wand.and.stars"),
                        QRectF(tile.center().x() - glyph / 2, tile.center().y() - glyph / 2, glyph, glyph), Qt::white);
      },
      this);
  title_ = makeLabel(text("desktop.cutout.entry.drop"), ui::uiFont(18, QFont::Bold), this, true);
  title_->setAlignment(Qt::AlignCenter);
  subtitle_ = makeLabel(text("desktop.cutout.editor.drop.subtitle"), ui::uiFont(14), this, true);
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setMaximumWidth(460);
  chips_ = new QWidget(this);
  auto* chipRow = new QHBoxLayout(chips_);
  chipRow->setContentsMargins(0, 2, 0, 0);
  chipRow->setSpacing(8);
  const QFont chipFont = ui::uiFont(12, QFont::DemiBold);
  for (const char* name : {"PNG", "JPEG", "WebP", "HEIC"}) {
    const QString label = QString::fromLatin1(name);
    // The 22 is 11 of padding on each side of the text.
    const int w = static_cast<int>(std::ceil(ui::textWidth(label, chipFont))) + 22;
    chipRow->addWidget(new ui::PaintedWidget(
        QSize(w, 24),
        [this, label, chipFont](QPainter& p, const QRectF& r) {
          p.setPen(Qt::NoPen);
          p.setBrush(fieldFill(theme_));
          p.drawRoundedRect(r, 12, 12);
          p.setPen(secondaryColor(theme_));
          p.setFont(chipFont);
          p.drawText(r, Qt::AlignCenter, label);
        },
        chips_));
  }
  pick_ = new ui::KVPrimaryButton({.title = text("desktop.cutout.editor.drop.pick"),
                                   .systemImage = QStringLiteral("square.and.arrow.up"),
                                   .action = std::move(onPick)},
                                  this);
  const QString privacyText = text("desktop.cutout.trust.local");
  const QFont privacyFont = ui::uiFont(13, QFont::DemiBold);
  // Adds up padding of 12 on both sides, the lock of 11 and a gap of 8. The painter below uses the
  // same numbers, and place() takes the sum as the upper limit of the width.
  privacyWidth_ = static_cast<int>(std::ceil(ui::textWidth(privacyText, privacyFont))) + 24 + 11 + 8;
  privacy_ = new ui::PaintedWidget(
      QSize(privacyWidth_, 30),
      [this, privacyText, privacyFont](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(pair(theme_, hex("#EAF3FF"), hex("#44B4DC", 0.12)));
        p.drawRoundedRect(r, 15, 15);
        const QColor ink = pair(theme_, hex("#194A9F"), hex("#8AC2F5"));
        ui::paintSymbol(p, QStringLiteral("lock.fill"), QRectF(r.left() + 12, r.center().y() - 5.5, 11, 11), ink);
        p.setPen(ink);
        ui::drawOneLine(p, r.adjusted(12 + 11 + 8, 0, -12, 0), privacyText, privacyFont,
                        Qt::AlignLeft | Qt::AlignVCenter, 0.85);
      },
      this);
  place();
}

QString CutoutDropView::title() const { return title_->text(); }

// Repeated calls with the same value return at once, so a host can call this on each drag move
// without restarting the animation.
void CutoutDropView::setDragTargeted(bool targeted) {
  if (targeted_ == targeted) return;
  targeted_ = targeted;
  title_->setText(text(targeted ? "desktop.cutout.entry.dragActive" : "desktop.cutout.entry.drop"));
  animation_.stop();
  // With reduced motion, or while hidden, the end state is set directly. It has to update the same
  // two fields and repaint the same two widgets as the animation's handler.
  if (theme_->reduceMotion() || !isVisible()) {
    progress_ = targeted ? 1 : 0;
    scale_ = 1.0 + 0.06 * progress_;
    tile_->update();
    update();
    return;
  }
  // Starts from the current progress, so a drag that leaves halfway turns back from where the tile
  // is and does not jump. Both ends are doubles because QVariantAnimation interpolates only
  // between values of one type.
  animation_.setStartValue(progress_);
  animation_.setEndValue(targeted ? 1.0 : 0.0);
  animation_.start();
}

// Blends each channel between the resting and active border, alpha included. In the dark scheme at
// progress 0.5 the alpha is 0.18 + (1 - 0.18) * 0.5 = 0.59. The ends return the exact colours
// without any arithmetic.
QColor CutoutDropView::borderColor() const {
  const QColor rest = pair(theme_, hex("#D2DAE6"), white(0.94, 0.18));
  const QColor active = hex("#4E9BF8");
  if (progress_ <= 0) return rest;
  if (progress_ >= 1) return active;
  auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
  return QColor::fromRgbF(
      static_cast<float>(mix(rest.redF(), active.redF())), static_cast<float>(mix(rest.greenF(), active.greenF())),
      static_cast<float>(mix(rest.blueF(), active.blueF())), static_cast<float>(mix(rest.alphaF(), active.alphaF())));
}

QRectF CutoutDropView::zoneRect() const { return QRectF(rect()).adjusted(32, 0, -32, -24); }

// Stacks the children by hand, centred as one block in the zone less 40 on each side. In a 900 x
// 700 view the centre is at 338; with heights of 24, 20, 26 and 44 for title, subtitle, chips and
// button, total is 302. The tile widget goes to 169, its visible tile starts at 187, and the
// privacy line ends at 489, equally far from the centre.
void CutoutDropView::place() {
  const QRectF zone = zoneRect().adjusted(40, 40, -40, -40);
  const int w = std::max(0, static_cast<int>(zone.width()));
  setTextColor(title_, titleColor(theme_));
  setTextColor(subtitle_, secondaryColor(theme_));
  const int subtitleWidth = std::min(460, w);
  // Both labels wrap, so their heights depend on the width. The widths asked about here must be
  // the ones given to setGeometry below, or lines would be cut off.
  const int titleH = title_->heightForWidth(w);
  const int subH = subtitle_->heightForWidth(subtitleWidth);
  const QSize pick = pick_->sizeHint();
  const QSize chips = chips_->sizeHint();
  // The tile widget is 110 high but shows a tile of 74, which leaves 18 empty above and below. The
  // -36 removes both strips so that centring goes by what is visible.
  const int total = 110 + 16 + titleH + 16 + subH + 16 + chips.height() + 16 + pick.height() + 16 + 4 + 30 - 36;
  // The further 18 up puts the widget's empty strip above the block, so the visible tile starts at
  // the block's top.
  int y = static_cast<int>(zone.center().y() - total / 2.0) - 18;
  const int cx = static_cast<int>(zone.center().x());
  tile_->move(cx - 55, y);
  // Skips to the visible tile's lower edge, 110 - 18, and then the usual gap of 16.
  y += 110 - 18 + 16;
  title_->setGeometry(static_cast<int>(zone.left()), y, w, titleH);
  y += titleH + 16;
  subtitle_->setGeometry(cx - subtitleWidth / 2, y, subtitleWidth, subH);
  y += subH + 16;
  chips_->setGeometry(cx - chips.width() / 2, y, chips.width(), chips.height());
  y += chips.height() + 16;
  pick_->setGeometry(cx - pick.width() / 2, y, pick.width(), pick.height());
  y += pick.height() + 16 + 4;
  // Narrower than its text only while the zone is; it grows back with the zone.
  privacy_->setFixedWidth(std::max(1, std::min(privacyWidth_, w)));
  privacy_->move(cx - privacy_->width() / 2, y);
}

void CutoutDropView::resizeEvent(QResizeEvent*) { place(); }

void CutoutDropView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF zone = zoneRect();
  const QColor restFill = pair(theme_, hex("#FFFFFF", 0.66), hex("#131A24", 0.66));
  const QColor activeFill = pair(theme_, hex("#EAF3FF"), hex("#44B4DC", 0.12));
  // The fill is not blended like the border; it switches once, halfway through the animation.
  QColor fill = progress_ >= 0.5 ? activeFill : restFill;
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(zone, 16, 16);
  // Qt counts dashes in pen widths: 7 on and 5 off at width 2.
  QPen pen(borderColor(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setDashPattern({3.5, 2.5});
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A pen of width 2 lies half on each side of its path. Moving the path in by 1 keeps the dashes
  // inside the zone, and the radius drops from 16 to 15 to stay concentric with the fill.
  p.drawRoundedRect(zone.adjusted(1, 1, -1, -1), 15, 15);
  // These two labels have no scheme connection of their own, so they pick up a new scheme's
  // colours when the view repaints or is laid out.
  setTextColor(title_, titleColor(theme_));
  setTextColor(subtitle_, secondaryColor(theme_));
}

// --- CutoutEmptyToast

CutoutEmptyToast::CutoutEmptyToast(CutoutModel::Toast toast, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), toast_(std::move(toast)), theme_(theme) {
  // Clicks go through the notice to whatever lies beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString CutoutEmptyToast::iconName() const {
  // Kinds other than success share this second icon, and paintEvent splits the icon's colour by
  // the same test, so the two should change together.
  return toast_.kind == CutoutModel::Toast::Kind::success ? QStringLiteral("checkmark.circle.fill")
                                                          : QStringLiteral("sparkles");
}

// Adds the room for padding, icon and text, then 24 each way for the shadow. A title 100 wide with
// a hint 140 wide gives 16 + 16 + 8 + 140 + 16 + 24 = 220 by 63 + 24 = 87. The font sizes must
// match those in paintEvent, or the text would not fit.
QSize CutoutEmptyToast::sizeHint() const {
  const double titleW = ui::textWidth(toast_.title, ui::uiFont(14, QFont::DemiBold));
  const double hintW = toast_.hint ? ui::textWidth(*toast_.hint, ui::uiFont(12)) : 0;
  const int h = toast_.hint ? 12 + 20 + 2 + 17 + 12 : 12 + 20 + 12;
  return {static_cast<int>(std::ceil(16 + 16 + 8 + std::max(titleW, hintW) + 16)) + 24, h + 24};
}

void CutoutEmptyToast::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Takes off the 24 that sizeHint added each way. The split is uneven, 7 above and 17 below,
  // since the shadow is offset downwards.
  const QRectF capsule = QRectF(rect()).adjusted(12, 7, -12, -17);
  const double r = std::min(capsule.height(), capsule.width()) / 2;
  ui::KVShadowList shadow{{dark(theme_) ? QColor(0, 0, 0, 71) : hex("#1B2532", 0.14), 12, 0, 5}};
  ui::paintTokenShadow(p, capsule, r, shadow, ui::ColorScheme::light);
  p.setBrush(QColor::fromRgbF(14 / 255.0f, 20 / 255.0f, 34 / 255.0f, 0.92f));
  p.setPen(QPen(white(1, 0.14), 1));
  p.drawRoundedRect(capsule, r, r);
  const QRectF content = capsule.adjusted(16, 12, -16, -12);
  const QColor iconColor = toast_.kind == CutoutModel::Toast::Kind::success ? hex("#34D6A0") : white(1, 0.9);
  ui::paintSymbol(p, iconName(), QRectF(content.left(), content.center().y() - 8, 16, 16), iconColor);
  // The 24 is the icon of 16 and its gap of 8.
  const QRectF texts = content.adjusted(24, 0, 0, 0);
  p.setPen(Qt::white);
  p.setFont(ui::uiFont(14, QFont::DemiBold));
  if (!toast_.hint) {
    p.drawText(texts, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, toast_.title);
    return;
  }
  p.drawText(QRectF(texts.left(), texts.top(), texts.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, toast_.title);
  p.setPen(white(1, 0.75));
  p.setFont(ui::uiFont(12));
  // The title's 20 and a gap of 2 make the offset of 22; with the hint's 17 they fill the 39 left
  // after padding.
  p.drawText(QRectF(texts.left(), texts.top() + 22, texts.width(), 17), Qt::AlignLeft | Qt::AlignVCenter, *toast_.hint);
}

// --- CutoutActionDock

CutoutActionDock::CutoutActionDock(CutoutEditorModel& editor, std::function<void()> onReset,
                                   std::function<void()> onCopy, std::function<void()> onSave, ui::ThemeWatcher* theme,
                                   QWidget* parent)
    : QWidget(parent), editor_(editor), theme_(theme) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(12);
  auto* caption = new QVBoxLayout;
  caption->setSpacing(2);
  label_ = new ui::KVShrinkLabel(ui::uiFont(14, QFont::DemiBold), 0.85, this);
  size_ = makeLabel(QString(), ui::uiFont(12, QFont::Normal, true), this);
  caption->addWidget(label_);
  caption->addWidget(size_);
  // The caption takes all spare width, which pushes the three buttons to the right.
  row->addLayout(caption, 1);
  row->addSpacing(12);
  reset_ = new ui::KVSecondaryButton({.title = text("desktop.cutout.action.reset"),
                                      .systemImage = QStringLiteral("photo"),
                                      .action = std::move(onReset)},
                                     this);
  copy_ = new ui::KVSecondaryButton({.title = text("desktop.cutout.action.copy"),
                                     .systemImage = QStringLiteral("doc.on.doc"),
                                     .action = std::move(onCopy)},
                                    this);
  save_ = new ui::KVPrimaryButton({.title = text("desktop.cutout.action.save"),
                                   .systemImage = QStringLiteral("square.and.arrow.down"),
                                   .action = std::move(onSave)},
                                  this);
  row->addWidget(reset_);
  row->addWidget(copy_);
  row->addWidget(save_);
  connect(&editor_, &CutoutEditorModel::changed, this, &CutoutActionDock::refresh);
  connect(theme_, &ui::ThemeWatcher::changed, this, &CutoutActionDock::refresh);
  // Comes after the labels and save_ exist, as refresh() writes to all of them. Until then the
  // caption and size are blank.
  refresh();
}

QString CutoutActionDock::label() const { return label_->text(); }
QWidget* CutoutActionDock::captionLabel() const { return label_; }
QString CutoutActionDock::sizeText() const { return size_->text(); }
QString CutoutActionDock::saveTitle() const { return save_->inputs().title; }

// Runs on each change of the editor or the scheme and derives all the texts anew, so nothing about
// the background is stored here. A transparent background and any other kind differ in both the
// caption and the save title.
void CutoutActionDock::refresh() {
  const bool transparent = editor_.background().kind == CutoutEditorBackground::Kind::transparent;
  label_->setText(text(transparent ? "desktop.cutout.result.meta" : "desktop.cutout.editor.result.metaComposed"));
  label_->setColor(titleColor(theme_));
  size_->setText(
      l10n::localizedString(QStringLiteral("desktop.cutout.result.pixels"),
                            {QString::number(editor_.canvasWidth()), QString::number(editor_.canvasHeight())}));
  setTextColor(size_, mutedColor(theme_));
  // Starts from the button's current inputs so that its icon and action survive; a fresh set with
  // just a title would lose the save callback.
  auto inputs = save_->inputs();
  const QString title = text(transparent ? "desktop.cutout.action.save" : "desktop.cutout.editor.action.savePng");
  // The editor can signal often, so the button is touched only when its title really differs.
  if (inputs.title != title) {
    inputs.title = title;
    save_->setInputs(inputs);
  }
}

void CutoutActionDock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), cardFill(theme_));
  p.fillRect(QRect(0, 0, width(), 1), hairline(theme_));
}

// --- CutoutSaveDialog

QSizeF CutoutSaveDialog::thumbnailBox(QSize pixels) {
  const double w = pixels.width(), h = pixels.height();
  if (w <= 0 || h <= 0) return {40, 30};
  const double s = std::min(160.0 / h, 320.0 / w);
  if (s > 1) return {w >= 40 ? w : 40, std::max(h, 30.0)};
  return {std::max(w * s, 40.0), std::max(h * s, 30.0)};
}

std::optional<QString> CutoutSaveDialog::chooseFolderWithDialog(QWidget* parent, const QString& start) {
  QFileDialog dialog(parent, QString(), start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, text("desktop.cutout.save.confirm"));
  // exec() blocks in its own event loop until the dialog closes. Cancelling and accepting without
  // a selection both come back as nullopt, which the caller takes as keeping the old folder.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

CutoutSaveDialog::CutoutSaveDialog(const QImage& thumbnail, bool trimAvailable, const QString& directory, bool trim,
                                   ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), theme_(theme), directory_(directory), trimAvailable_(trimAvailable) {
  setFocusPolicy(Qt::StrongFocus);
  card_ = new QWidget(this);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);
  const QSizeF box = thumbnailBox(thumbnail.size());
  auto* preview = new ui::PaintedWidget(
      box.toSize(),
      [this, thumbnail](QPainter& p, const QRectF& r) {
        const QPainterPath clip = rounded(r, 8);
        p.setClipPath(clip);
        // Drawn first so that the transparent parts of the cutout show the pattern.
        paintCheckerboard(p, r, r.topLeft(), theme_->scheme());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(r, thumbnail);
        // The border comes after the clip is lifted, so its full stroke is visible at the rounded
        // corners.
        p.setClipping(false);
        p.setPen(QPen(hairline(theme_), 1));
        p.drawPath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 8));
      },
      card_);
  column->addWidget(preview, 0, Qt::AlignHCenter);
  auto* title = makeLabel(text("desktop.cutout.save.title"), ui::uiFont(18, QFont::Bold), card_);
  title->setAlignment(Qt::AlignCenter);
  followScheme(title, theme, [theme] { return titleColor(theme); });
  subtitle_ =
      makeLabel(text(trimAvailable ? "desktop.cutout.save.subtitle" : "desktop.cutout.editor.save.subtitleComposed"),
                ui::uiFont(13), card_, true);
  subtitle_->setAlignment(Qt::AlignCenter);
  followScheme(subtitle_, theme, [theme] { return mutedColor(theme); });
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(title);
  titles->addWidget(subtitle_);
  column->addLayout(titles);

  auto* location = new QHBoxLayout;
  location->setSpacing(12);
  auto* locationLabel = makeLabel(text("desktop.cutout.save.location"), ui::uiFont(13, QFont::DemiBold), card_);
  followScheme(locationLabel, theme, [theme] { return secondaryColor(theme); });
  folder_ = new PaintedButton(
      QSize(0, 32),
      [this](QPainter& p, const QRectF& r, bool) {
        p.setPen(QPen(hairline(theme_), 1));
        p.setBrush(fieldFill(theme_));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        ui::paintSymbol(p, QStringLiteral("folder.fill"), QRectF(r.left() + 12, r.center().y() - 6.5, 13, 13),
                        accent(theme_));
        const QFont font = ui::uiFont(13, QFont::Medium);
        // Leaves out 33 on the left for padding, icon and gap, and 30 on the right for gap,
        // chevron and padding. A button 300 wide has 237 for the name, and a longer name is
        // shortened in the middle.
        const QRectF nameRect(r.left() + 12 + 13 + 8, r.top(), r.width() - 12 - 13 - 8 - 8 - 10 - 12, r.height());
        p.setPen(titleColor(theme_));
        p.setFont(font);
        // The last path component is shown, such as "Pictures" for "/home/Pictures". It is empty
        // for a root or a path ending in a slash, and then the whole path is shown. directory_ is
        // read on each paint.
        const QString name = QFileInfo(directory_).fileName().isEmpty() ? directory_ : QFileInfo(directory_).fileName();
        p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(name, Qt::ElideMiddle, nameRect.width()));
        ui::paintSymbol(p, QStringLiteral("chevron.down"), QRectF(r.right() - 12 - 10, r.center().y() - 5, 10, 10),
                        mutedColor(theme_));
      },
      card_);
  connect(folder_, &QAbstractButton::clicked, this, &CutoutSaveDialog::chooseFolderNow);
  location->addWidget(locationLabel);
  location->addWidget(folder_, 1);
  column->addLayout(location);

  // Builds one labelled switch and appends it to the column, so the order of the calls is the
  // order on screen. It may capture by reference because it runs only inside this constructor; the
  // colour function inside outlives it and therefore copies `theme` and `enabled`.
  auto switchRow = [&](const char* key, bool enabled, bool on) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* label = makeLabel(text(key), ui::uiFont(13, QFont::DemiBold), card_, true);
    followScheme(label, theme, [theme, enabled] {
      if (enabled) return titleColor(theme);
      QColor c = mutedColor(theme);
      c.setAlphaF(0.7f);
      return c;
    });
    auto* toggle = new ui::KVToggleSwitch(theme, card_);
    toggle->setCheckable(true);
    toggle->setChecked(on);
    toggle->setEnabled(enabled);
    toggle->setAccessibleName(label->text());
    if (enabled) toggle->setCursor(Qt::PointingHandCursor);
    row->addWidget(label, 1);
    row->addSpacing(12);
    row->addWidget(toggle);
    column->addLayout(row);
    return toggle;
  };
  compress_ = switchRow("desktop.cutout.save.compress", true, false);
  // When trimming is unavailable the switch is both disabled and off, whatever the caller's `trim`
  // says.
  trim_ = switchRow("desktop.cutout.save.trim", trimAvailable, trimAvailable && trim);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  const QString cancelText = text("desktop.common.cancel");
  cancel_ = new PaintedButton(
      QSize(0, 40),
      [this, cancelText](QPainter& p, const QRectF& r, bool) {
        p.setPen(Qt::NoPen);
        p.setBrush(fieldFill(theme_));
        p.drawRoundedRect(r, 20, 20);
        p.setPen(titleColor(theme_));
        ui::drawOneLine(p, r, cancelText, ui::uiFont(14, QFont::DemiBold), Qt::AlignCenter, 0.85);
      },
      card_);
  cancel_->setText(cancelText);
  const QString saveText = text("desktop.cutout.save.confirm");
  save_ = new PaintedButton(
      QSize(0, 40),
      [saveText](QPainter& p, const QRectF& r, bool) {
        p.setPen(Qt::NoPen);
        p.setBrush(brandGradient(r));
        p.drawRoundedRect(r, 20, 20);
        p.setPen(Qt::white);
        ui::drawOneLine(p, r, saveText, ui::uiFont(14, QFont::Bold), Qt::AlignCenter, 0.85);
      },
      card_);
  save_->setText(saveText);
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    // A copy: the host may let go of the callbacks while it runs.
    if (auto cancel = onCancel) cancel();
  });
  connect(save_, &QAbstractButton::clicked, this, &CutoutSaveDialog::confirm);
  buttons->addWidget(cancel_, 1);
  buttons->addWidget(save_, 1);
  column->addLayout(buttons);
  card_->setFixedWidth(static_cast<int>(kCardWidth));
}

QString CutoutSaveDialog::subtitle() const { return subtitle_->text(); }

void CutoutSaveDialog::chooseFolderNow() {
  // The host may replace the chooser, for instance with one that opens no dialog; an empty one
  // turns the folder button into a no-op.
  if (!chooseFolder) return;
  if (auto chosen = chooseFolder(window(), directory_)) {
    // Only a real choice gets here. The button reads directory_ when it paints, so a repaint is
    // all it takes to show the new name.
    directory_ = *chosen;
    folder_->update();
  }
}

void CutoutSaveDialog::confirm() {
  // The trim answer is tied to availability again, so a switch checked from outside cannot request
  // a trim that is not offered. Without a callback nothing happens.
  if (auto save = onSave) save(compress_->isChecked(), trimAvailable_ && trim_->isChecked(), directory_);
}

// The dialog has no layout of its own, so the card is sized and centred here. The wrapped labels
// make its height depend on its width; heightForWidth gives -1 if that does not apply, and the
// size hint takes over. In a 1000 x 700 host a card 380 high lands at (300, 160).
void CutoutSaveDialog::resizeEvent(QResizeEvent*) {
  const QSize size(card_->width(), card_->heightForWidth(card_->width()) > 0 ? card_->heightForWidth(card_->width())
                                                                             : card_->sizeHint().height());
  card_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

// An unaccepted press would travel on to the parent widget. Presses on blank parts of the card
// arrive here too, since plain widgets pass them up.
void CutoutSaveDialog::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CutoutSaveDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (auto cancel = onCancel) cancel();
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    confirm();
  } else {
    // Other keys go to the base class, which leaves them unaccepted so that the parent can have
    // them. The early return skips the accept below.
    return QWidget::keyPressEvent(event);
  }
  // Escape and Return count as handled even when no callback is set. Only the event is touched
  // once a callback has run.
  event->accept();
}

void CutoutSaveDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Black at 102 of 255, an opacity of 0.4, dims what lies under the dialog.
  p.fillRect(rect(), QColor(0, 0, 0, 102));
  // card_ has no painting of its own, so its shadow, fill and border are drawn here at its current
  // geometry, beneath its children.
  const QRectF card = QRectF(card_->geometry());
  ui::KVShadowList shadow{{dark(theme_) ? QColor(0, 0, 0, 71) : hex("#1B2532", 0.14), 12, 0, 5}};
  ui::paintTokenShadow(p, card, 16, shadow, ui::ColorScheme::light);
  p.setBrush(cardFill(theme_));
  p.setPen(QPen(hairline(theme_), 1));
  // The half pixel inset centres the 1 wide pen on whole pixels, which keeps straight edges sharp.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

}  // namespace kelvane::cutout
