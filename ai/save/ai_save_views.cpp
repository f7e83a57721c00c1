/*
 * Draws the small widgets the save dialogues are put together from. Colours are looked up for the
 * current scheme while painting, or set into a label's palette and renewed when ThemeWatcher
 * signals a change. Names are shortened to the width they get, with the full text kept aside. The
 * saving badge is driven by its key: a new key pops it in again, while new numbers alone only
 * change its text.
 */
#include "ai_save_views.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ai_controls.h"
#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_save_folder.h"
#include "buttons.h"
#include "formatters.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "viewer_checkerboard.h"

namespace kelvane {

using aikit::hexIn;
using ui::ColorScheme;

namespace {

// Takes the dark colour first, while hexIn() wants the light one first; the direct hexIn() calls
// below are in that other order.
QColor pair(const char* dark, const char* light) { return hexIn(ui::currentScheme(), light, dark); }

// The thumbnail's hairline, laid over the image.
class ThumbnailRim : public QWidget {
 public:
  explicit ThumbnailRim(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    // Inset by half a pixel so the 1 px line falls on whole pixels and none of it is cut off at
    // the edge.
    rounded.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.setPen(QPen(aikit::hairline(ui::currentScheme()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded);
  }
};

}  // namespace

AIMiddleElidedLabel::AIMiddleElidedLabel(QString text, QFont font, std::function<QColor()> color, bool selectable,
                                         QWidget* parent)
    : QLabel(parent), full_(std::move(text)), color_(std::move(color)) {
  setTextFormat(Qt::PlainText);
  setFont(font);
  setWordWrap(false);
  // Ignored takes whatever width the layout gives, however long the text is, and refit() shortens
  // the text to it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  if (selectable) setTextInteractionFlags(Qt::TextSelectableByMouse);
  setToolTip(full_);
  restyle();
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &AIMiddleElidedLabel::restyle);
  refit();
}

void AIMiddleElidedLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  setToolTip(full_);
  setAccessibleName(full_);
  refit();
  updateGeometry();
}

// Measured from the full text, not the shortened one shown; otherwise a label once squeezed would
// keep asking for the short width and never grow back.
QSize AIMiddleElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_) + 2, fontMetrics().height()};
}

QSize AIMiddleElidedLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, fontMetrics().height()};
}

void AIMiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void AIMiddleElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) refit();
}

void AIMiddleElidedLabel::refit() {
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()));
  // Setting the text only when it differs avoids a needless layout pass on each resize.
  if (shown != QLabel::text()) QLabel::setText(shown);
}

void AIMiddleElidedLabel::restyle() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, color_());
  palette.setColor(QPalette::Text, color_());
  setPalette(palette);
}

AISmallSpinner::AISmallSpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(900);
  // -1 repeats without end; a turn takes 900 ms, so the angle moves 0.4 degrees a millisecond, and
  // 360 joins 0 without a jump.
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toDouble();
    update();
  });
}

void AISmallSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // With reduced motion the spinner is still drawn, but stands at its angle.
  if (!ui::ThemeWatcher::shared().reduceMotion()) spin_.start();
}

void AISmallSpinner::hideEvent(QHideEvent* event) {
  spin_.stop();
  QWidget::hideEvent(event);
}

void AISmallSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintSpinner(p, QRectF(rect()).adjusted(1, 1, -1, -1), aikit::tertiaryText(ui::currentScheme()), angle_);
}

AISymbolView::AISymbolView(QString symbol, int side, const char* dark, const char* light, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), dark_(dark), light_(light) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void AISymbolView::setSymbol(const QString& symbol) {
  symbol_ = symbol;
  update();
}

void AISymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintSymbol(p, symbol_, QRectF(rect()), pair(dark_, light_));
}

AISaveThumbnail::AISaveThumbnail(std::optional<QString> url, bool fill, QWidget* parent) : QWidget(parent) {
  setFixedSize(52, 52);
  image_ = new AIAsyncImage({.url = std::move(url),
                             .contentMode = fill ? AIContentMode::fill : AIContentMode::fit,
                             .fadeIn = false,
                             .showsPlaceholder = true},
                            this);
  image_->setGeometry(rect());
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), 10, 10);
  // The mask is cut once for the fixed 52 by 52 size. resizeEvent() refits the children but not
  // the mask, so a thumbnail of another or changing size needs the mask renewed there.
  image_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
  image_->lower();
  rim_ = new ThumbnailRim(this);
  rim_->setGeometry(rect());
  rim_->raise();
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] {
    update();
    rim_->update();
  });
}

void AISaveThumbnail::setCheckerboard(bool shown) {
  checkerboard_ = shown;
  update();
}

// The constructor fixes the size before the children exist; Qt holds the resize event of a hidden
// widget back until it is shown, so both pointers are set by then.
void AISaveThumbnail::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  image_->setGeometry(rect());
  rim_->setGeometry(rect());
}

void AISaveThumbnail::paintEvent(QPaintEvent*) {
  // What lies under the image view: the checkerboard.
  if (!checkerboard_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.setClipPath(rounded);
  ui::paintViewerCheckerboard(p, QRectF(rect()), ui::currentScheme());
}

AISaveBox::AISaveBox(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumHeight(40);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void AISaveBox::paintEvent(QPaintEvent*) {
  const ColorScheme s = ui::currentScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(shape, hexIn(s, "#FAFCFF", "#18212D"));
  p.setPen(QPen(aikit::hairline(s), 1));
  p.drawPath(shape);
}

// The first control point lies at 1.56, above the end value, so the curve overshoots: it rises to
// about 1.1 and settles at 1. Scale and opacity have to cope with values above 1.
QEasingCurve AISavingBadge::curve() {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(0.34, 1.56), QPointF(0.64, 1.0), QPointF(1.0, 1.0));
  return c;
}

AISavingBadge::AISavingBadge(std::uint64_t input, std::uint64_t output, QString key, QWidget* parent)
    : QWidget(parent), input_(input), output_(output), key_(std::move(key)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFont(ui::uiFont(12, QFont::DemiBold, true));
  pop_.setStartValue(0.0);
  pop_.setEndValue(1.0);
  pop_.setDuration(kDurationMs);
  pop_.setEasingCurve(curve());
  connect(&pop_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  setAccessibleName(text());
}

QString AISavingBadge::text() const { return ui::formatSizeChangePercent(input_, output_); }

// Takes the name of QWidget::update(), which is why the repaint at its end is called with the
// class name.
void AISavingBadge::update(std::uint64_t input, std::uint64_t output, const QString& key) {
  input_ = input;
  output_ = output;
  setAccessibleName(text());
  updateGeometry();
  if (key != key_) {
    key_ = key;
    if (shown_) {
      // Hidden without animation and at once popped in again.
      shown_ = false;
      pop_.stop();
      popIn();
    }
  }
  QWidget::update();
}

void AISavingBadge::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hiding does not clear shown_, so a badge shown again with the same key does not pop a second
  // time.
  if (!shown_) popIn();
}

void AISavingBadge::popIn() {
  shown_ = true;
  ++pops_;
  pop_.stop();
  pop_.start();
}

double AISavingBadge::progress() const {
  if (!shown_) return 0;
  if (pop_.state() != QAbstractAnimation::Running) return 1;
  return pop_.currentValue().toDouble();
}

// Grows from 0.4 to full size: progress 0.5 gives 0.7, and the overshoot of 1.1 gives 1.06 for a
// moment.
double AISavingBadge::scale() const {
  if (ui::ThemeWatcher::shared().reduceMotion()) return 1;
  return 0.4 + 0.6 * progress();
}

double AISavingBadge::opacity() const {
  if (ui::ThemeWatcher::shared().reduceMotion()) return 1;
  // The overshoot is clamped away, since an opacity above 1 has no meaning.
  return std::clamp(progress(), 0.0, 1.0);
}

QSize AISavingBadge::sizeHint() const {
  const QFontMetrics metrics(font());
  // Leaves 9 px on each side of the text and 2 px above and below.
  return {metrics.horizontalAdvance(text()) + 18, metrics.height() + 4};
}

void AISavingBadge::paintEvent(QPaintEvent*) {
  const ColorScheme s = ui::currentScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity());
  const QPointF centre = QRectF(rect()).center();
  p.translate(centre);
  p.scale(scale(), scale());
  p.translate(-centre);
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  p.fillPath(capsule, s == ColorScheme::dark ? aikit::hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"));
  p.setPen(hexIn(s, "#194A9F", "#8AC2F5"));
  p.setFont(font());
  p.drawText(shape, Qt::AlignCenter, text());
}

QLabel* aiSaveText(const QString& text, double pixels, QFont::Weight weight, bool mono, const char* dark,
                   const char* light) {
  // Made without a parent: the layout it is added to gives it one, and a label never added stays
  // the caller's to delete.
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::uiFont(pixels, weight, mono));
  // The two colours are kept as bare pointers for later theme changes, so callers must pass
  // strings that live as long as the label, such as literals.
  const auto restyle = [label, dark, light] {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, pair(dark, light));
    label->setPalette(palette);
  };
  restyle();
  // The label as context ends the connection with it, so restyle never runs on a deleted label.
  QObject::connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, label, restyle);
  return label;
}

QLabel* aiSaveRowLabel(const QString& text) {
  QLabel* label = aiSaveText(text, 12.5, QFont::Medium, false, "#A6B2C4", "#5B6B82");
  label->setFixedWidth(56);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

AISaveFolderRow::AISaveFolderRow(std::function<void()> change, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new AISymbolView(QStringLiteral("folder.fill"), 12, "#44B4DC", "#2767D6"));
  row->addWidget(aiSaveText(l10n::localizedString(QStringLiteral("desktop.aiimage.save.to")), 12.5, QFont::Normal,
                            false, "#A6B2C4", "#5B6B82"));
  name_ = new AIMiddleElidedLabel({}, ui::uiFont(12.5, QFont::DemiBold), [] { return pair("#EAF0F7", "#1B2532"); });
  // Replaces the label's Ignored policy, so the name takes its own width and the link follows
  // right after it; the stretch at the end takes the spare room.
  name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(name_);
  change_ = new AILinkButton({.title = l10n::localizedString(QStringLiteral("desktop.aiimage.save.change")),
                              .size = 12.5,
                              .action = std::move(change)});
  row->addWidget(change_);
  row->addStretch(1);
}

void AISaveFolderRow::setDirectory(const QString& path) {
  name_->setFullText(aiFolderDisplayName(path));
  // Has to follow setFullText(), which makes the short name the tooltip. Going from /a/Photos to
  // /b/Photos leaves the name unchanged and setFullText() returns early, yet the tooltip still
  // gets the new path.
  name_->setToolTip(path);
}

}  // namespace kelvane
