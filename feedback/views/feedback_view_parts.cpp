/*
 * Holds the pieces the feedback views share: colours that follow the theme, a wrapping layout, the
 * bubble outline, the choice of badges, small self-painted widgets and the opening of web
 * addresses. A null theme pointer stands for the shared watcher and is resolved by themeOf() on
 * use. Painted widgets look up their colours during each paint, while labels store them in a
 * palette that is refreshed when the theme changes. Text is measured with the font it is painted
 * in, so sizes and drawing have to be changed together. Callbacks passed in may be empty and are
 * checked before they are called.
 */
#include "feedback_view_parts.h"

#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "buttons.h"
#include "color_value.h"
#include "flow.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"

namespace kelvane::feedback_views {

ui::ThemeWatcher& themeOf(ui::ThemeWatcher* theme) { return theme ? *theme : ui::ThemeWatcher::shared(); }

// Resolved for the scheme of the moment; keep the ColorPair rather than the returned colour if it
// must outlast a theme change.
QColor colour(ui::ThemeWatcher* theme, const ColorPair& pair) { return cards::resolve(pair, themeOf(theme).scheme()); }

QString localized(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QString localized(const char* key, qint64 number) {
  // The number goes in as plain digits without grouping, so 1234 appears as "1234".
  return l10n::localizedString(QString::fromLatin1(key), {QString::number(number)});
}

// ---- wrapping row

QSizeF flowMeasure(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing) {
  // One spacing serves both between items and between rows. flowPlace() below must pass the same
  // values, or the measured height no longer fits the placed rows.
  return ui::flowMeasure(sizes, width, spacing, spacing);
}

std::vector<QPointF> flowPlace(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing) {
  return ui::flowPlace(sizes, bounds, spacing, spacing);
}

FlowLayoutHStack::FlowLayoutHStack(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  // Measuring and placing work on the full rectangle and do not look at contents margins, so they
  // are set to zero; other values would have no effect here.
  setContentsMargins(0, 0, 0, 0);
}

FlowLayoutHStack::~FlowLayoutHStack() {
  // The layout owns its items but not the widgets in them; those belong to their parent widget.
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayoutHStack::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayoutHStack::itemAt(int index) const {
  // Qt walks a layout by raising the index until it gets null, so an index past the end is a
  // normal call.
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayoutHStack::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  // The later items move down by one, so a loop that empties the layout has to keep taking index
  // 0. The caller now owns the returned item.
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<QSizeF> FlowLayoutHStack::sizes() const {
  std::vector<QSizeF> out;
  // An empty item, such as one with a hidden widget, stays in the list with an invalid size of -1
  // by -1. Leaving it out would shift the indexes that setGeometry() matches with items_.
  for (QLayoutItem* item : items_) out.emplace_back(item->isEmpty() ? QSize() : item->sizeHint());
  return out;
}

int FlowLayoutHStack::heightForWidth(int width) const {
  // Rounded up, since a fraction cut off would clip the last row.
  return static_cast<int>(std::ceil(flowMeasure(sizes(), width, spacing_).height()));
}

QSize FlowLayoutHStack::sizeHint() const { return flowMeasure(sizes(), std::nullopt, spacing_).toSize(); }

QSize FlowLayoutHStack::minimumSize() const {
  QSize widest;
  // Takes the largest width and the largest height separately: items of 80 x 20 and 50 x 30 give
  // 80 x 30, enough for one item per row. Without items the result is an invalid size.
  for (const QSizeF& size : sizes()) widest = widest.expandedTo(size.toSize());
  return widest;
}

void FlowLayoutHStack::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  // Taken once and used for both the corners and the sizes, so the two agree item by item.
  const std::vector<QSizeF> all = sizes();
  const std::vector<QPointF> corners = flowPlace(all, rect, spacing_);
  for (std::size_t i = 0; i < items_.size(); ++i) items_[i]->setGeometry(QRect(corners[i].toPoint(), all[i].toSize()));
}

// ---- speech bubble

QPainterPath bubblePath(const QRectF& rect, SmallCorner small, double radius, double smallRadius) {
  // With the 14 and 5 used by the thread's bubbles, topTrailing gives 14 on the left and 5 on the
  // right; the bottom corners keep the large radius. Leading is left here whatever the layout
  // direction. The radii are not limited, so the rectangle needs at least 28 by 28 for these
  // values.
  const double tl = small == SmallCorner::topLeading ? smallRadius : radius;
  const double tr = small == SmallCorner::topTrailing ? smallRadius : radius;
  const double r = radius;
  // Qt's angles grow counter-clockwise on screen, so each quarter sweeps by -90.
  QPainterPath path;
  path.moveTo(rect.left() + tl, rect.top());
  path.lineTo(rect.right() - tr, rect.top());
  // arcTo() wants the square around the full circle, hence sides of twice the radius. The path
  // runs clockwise from the top edge, and each arc starts where the line before it ended.
  path.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(rect.right(), rect.bottom() - r);
  path.arcTo(QRectF(rect.right() - 2 * r, rect.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
  path.lineTo(rect.left() + r, rect.bottom());
  path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
  path.lineTo(rect.left(), rect.top() + tl);
  path.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

// ---- badges

BadgeLook statusBadgeLook(KVFeedbackStatus status) {
  using Kind = ui::KVStatusBadge::Kind;
  switch (status) {
    case KVFeedbackStatus::open: return {feedbackStatusTitle(status), Kind::neutral};
    case KVFeedbackStatus::replied: return {feedbackStatusTitle(status), Kind::brand};
    case KVFeedbackStatus::done: return {feedbackStatusTitle(status), Kind::success};
  }
  // Reached only by a value outside the cases above. As the switch has no default, a compiler with
  // switch warnings can point out a status that was not handled.
  return {feedbackStatusTitle(status), Kind::neutral};
}

BadgeLook typeBadgeLook(const QString& typeRaw) {
  using Kind = ui::KVStatusBadge::Kind;
  const std::optional<KVFeedbackType> type = feedbackTypeFromRawValue(typeRaw);
  // A type this program does not know is shown by its raw name in neutral colours instead of being
  // hidden.
  if (!type) return {typeRaw, Kind::neutral};
  switch (*type) {
    case KVFeedbackType::clientBug: return {feedbackTypeTitle(*type), Kind::danger};
    case KVFeedbackType::quality: return {feedbackTypeTitle(*type), Kind::warning};
    case KVFeedbackType::suggestion: return {feedbackTypeTitle(*type), Kind::brand};
    case KVFeedbackType::other: return {feedbackTypeTitle(*type), Kind::neutral};
  }
  return {typeRaw, Kind::neutral};
}

ui::KVStatusBadge* makeBadge(const BadgeLook& look, QWidget* parent) {
  return new ui::KVStatusBadge(look.text, look.kind, parent);
}

// ---- reply editor

int editorHeight(const QString& replyText) {
  // Only line breaks count, not wrapped lines. One line gives 20 + 24 = 44, four give 104, and
  // five would give 124 but are held at 120; from there on the editor scrolls.
  const auto lines = 1 + replyText.count(QLatin1Char('\n'));
  return static_cast<int>(std::min<qsizetype>(std::max<qsizetype>(20 * lines + 24, 44), 120));
}

// ---- a sentence with a link

LinkedSentence linkedSentence(const QString& sentence, const QString& link) {
  // "Read the guide now." with the link "guide" becomes "Read the ", "guide" and " now.". An empty
  // link would be found at position 0, so it is treated as not found. A link that is not in the
  // sentence is put after it, behind a space.
  const qsizetype at = link.isEmpty() ? -1 : sentence.indexOf(link, 0, Qt::CaseSensitive);
  if (at < 0) return {sentence + QLatin1Char(' '), link, {}};
  return {sentence.left(at), link, sentence.mid(at + link.size())};
}

SentenceText::SentenceText(LinkedSentence sentence, double px, ColorPair textColour, ColorPair linkColour,
                           std::function<void()> onClick, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      sentence_(std::move(sentence)),
      font_(ui::uiFont(px)),
      text_(textColour),
      link_(linkColour),
      onClick_(std::move(onClick)),
      theme_(theme) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Makes the parent layout ask heightForWidth(), so the widget grows taller as its text wraps.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(whole());
  if (onClick_) ui::hoverable(this, ui::KVHoverKind::clickable, 4, false);
}

namespace {

// Lays `text` out in `width`; answers the height.
double layOut(QTextLayout& layout, double width) {
  layout.beginLayout();
  double y = 0;
  // createLine() returns an invalid line once the text is used up. Measuring and painting both go
  // through this loop, so they break lines at the same places.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace

int SentenceText::heightForWidth(int width) const {
  QTextLayout layout(whole(), font_);
  // A width of zero or less, possible before the first layout, is raised to 1 for the line
  // breaking.
  return static_cast<int>(std::ceil(layOut(layout, std::max(width, 1))));
}

QSize SentenceText::sizeHint() const {
  // The extra pixel keeps a sentence that just fits from wrapping through rounding. Up to 420 it
  // asks for one line; a sentence 600 wide asks for 420 and the height of its wrapped lines.
  const int width = static_cast<int>(std::ceil(ui::textWidth(whole(), font_))) + 1;
  return {std::min(width, 420), heightForWidth(std::min(width, 420))};
}

void SentenceText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QTextLayout layout(whole(), font_);
  QTextCharFormat plain;
  plain.setForeground(colour(theme_, text_));
  QTextCharFormat link;
  link.setForeground(colour(theme_, link_));
  link.setFontUnderline(true);
  const int linkStart = static_cast<int>(sentence_.before.size());
  const int linkLength = static_cast<int>(sentence_.link.size());
  // The ranges follow each other without gaps: with "Read the " before it, the link starts at 9.
  // They change only colour and underline, not the font, so the height from heightForWidth(),
  // measured without them, still holds.
  layout.setFormats({{0, linkStart, plain},
                     {linkStart, linkLength, link},
                     {linkStart + linkLength, static_cast<int>(sentence_.after.size()), plain}});
  layOut(layout, width());
  layout.draw(&p, QPointF(0, 0));
}

void SentenceText::mouseReleaseEvent(QMouseEvent* event) {
  // The whole sentence reacts, not only the underlined part. Letting go outside the widget cancels
  // the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
}

// ---- text boxes

FieldBox::FieldBox(QWidget* field, QMargins padding, double radius, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), field_(field), radius_(radius), theme_(theme) {
  auto* layout = new QVBoxLayout(this);
  // Three pixels around the box for the glow.
  layout->setContentsMargins(padding + QMargins(3, 3, 3, 3));
  field->setParent(this);
  layout->addWidget(field);
  field->installEventFilter(this);
  // The field must not paint a background, as the rounded box is drawn by this widget behind it.
  field->setAttribute(Qt::WA_TranslucentBackground);
  field->setAutoFillBackground(false);
}

void FieldBox::setDanger(bool danger) {
  if (danger == danger_) return;
  danger_ = danger;
  update();
}

QColor FieldBox::borderColour() const {
  // Danger wins over focus for the border, while the glow in paintEvent() depends on focus alone;
  // a focused box in danger shows both.
  if (danger_) return colour(theme_, kDanger);
  if (focused_) return ui::cachedHexColor(kBrandBlue);
  return colour(theme_, kHairline);
}

bool FieldBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // Set before the signal, so a receiver already sees the new border colour. The event is only
    // watched and goes on to the field.
    focused_ = event->type() == QEvent::FocusIn;
    update();
    emit focusChanged(focused_);
  }
  return QWidget::eventFilter(watched, event);
}

void FieldBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Three pixels for the glow and half a pixel for the one-pixel border.
  const QRectF box = QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5);
  QPainterPath shape;
  shape.addRoundedRect(box, radius_, radius_);
  if (focused_) {
    QColor glow = ui::cachedHexColor(kBrandBlue);
    // The widest ring comes first and is the faintest: 6 pixels at 0.03, then 4 at 0.06, then 2 at
    // 0.09. They overlap, so the glow is strongest at the frame and fades over three pixels
    // outwards.
    for (int ring = 3; ring >= 1; --ring) {
      glow.setAlphaF(0.18f * static_cast<float>(4 - ring) / 6.0f);
      p.setPen(QPen(glow, ring * 2.0));
      p.drawPath(shape);
    }
  }
  // Has to follow the glow, since the inner half of each ring lies under the fill.
  p.fillPath(shape, colour(theme_, kSurface));
  p.setPen(QPen(borderColour(), 1));
  p.drawPath(shape);
}

QLabel* plainLabel(const QString& text, double px, QFont::Weight weight, ColorPair pair, bool wrap,
                   ui::ThemeWatcher* theme, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Keeps QLabel from guessing the format, so markup in a message appears as typed characters.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(ui::uiFont(px, weight));
  label->setWordWrap(wrap);
  setLabelColour(label, pair, theme);
  // The label is the context of the connection, which therefore ends with the label. Its colour is
  // stored in a palette and would otherwise stay that of the old theme.
  QObject::connect(&themeOf(theme), &ui::ThemeWatcher::changed, label,
                   [label, pair, theme] { setLabelColour(label, pair, theme); });
  return label;
}

void setLabelColour(QLabel* label, ColorPair pair, ui::ThemeWatcher* theme) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour(theme, pair));
  palette.setColor(QPalette::Text, colour(theme, pair));
  label->setPalette(palette);
}

namespace {

class TextButton : public QAbstractButton {
 public:
  TextButton(const QString& title, double px, QFont::Weight weight, ColorPair pair, ui::ThemeWatcher* theme,
             QWidget* parent)
      : QAbstractButton(parent), pair_(pair), theme_(theme) {
    setText(title);
    setFont(ui::uiFont(px, weight));
    setAccessibleName(title);
    ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
  }
  QSize sizeHint() const override {
    // Leaves 8 pixels on each side of the title and 4 above and below it.
    return QSize(static_cast<int>(std::ceil(ui::textWidth(text(), font()))) + 16, fontMetrics().height() + 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(colour(theme_, pair_));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ColorPair pair_;
  ui::ThemeWatcher* theme_;
};

}  // namespace

QAbstractButton* textButton(const QString& title, double px, QFont::Weight weight, ColorPair pair,
                            std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent) {
  auto* button = new TextButton(title, px, weight, pair, theme, parent);
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

SymbolMark::SymbolMark(QString name, double size, ColorPair pair, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pair_(pair), theme_(theme) {
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
}

void SymbolMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintSymbol(p, name_, rect(), colour(theme_, pair_));
}

Spinner::Spinner(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
  setFixedSize(sizeHint());
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(900);
  spin_.setLoopCount(-1);
  // update() is overloaded; this picks the form without arguments, so the signal's value is
  // dropped and paintEvent() reads the angle from the animation.
  connect(&spin_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void Spinner::showEvent(QShowEvent*) {
  // With reduced motion the animation is not started and the spinner is drawn standing still. The
  // setting is read at each showing, so a change takes effect the next time.
  if (!themeOf(theme_).reduceMotion()) spin_.start();
}

// An endless animation would otherwise go on asking for repaints while hidden.
void Spinner::hideEvent(QHideEvent*) { spin_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintSpinner(p, QRectF(rect()).adjusted(1, 1, -1, -1), colour(theme_, kMuted), spin_.currentValue().toDouble());
}

// ---- contact support

ContactSupportRow::ContactSupportRow(std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), theme_(theme) {
  setObjectName(QStringLiteral("contactSupportRow"));
  setAccessibleName(localized("desktop.feedback.contactSupport"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ui::hoverable(this, ui::KVHoverKind::clickable, 14, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

QSize ContactSupportRow::sizeHint() const { return {360, 58}; }

void ContactSupportRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  p.fillPath(shape, colour(theme_, hovering_ ? kNeutralTile : kSoftSurface));
  p.setPen(QPen(colour(theme_, kHairline), 1));
  p.drawPath(shape);
  // Centred in height: in a row of 58 the tile starts at 12.
  const QRectF tile(16, (height() - 34) / 2.0, 34, 34);
  QPainterPath tileShape;
  tileShape.addRoundedRect(tile, 9, 9);
  p.fillPath(tileShape, colour(theme_, kBrandTile));
  ui::paintSymbol(p, QStringLiteral("headphones"), tile.adjusted(9.5, 9.5, -9.5, -9.5), colour(theme_, kLink));
  const double left = tile.right() + 10;
  // Leaves room for the arrow at the end. In a row 360 wide the text runs from 60 to 330 and the
  // arrow from 333 to 344.
  const double right = width() - 16 - 14;
  p.setPen(colour(theme_, kInk));
  ui::drawOneLine(p, QRectF(left, height() / 2.0 - 19, right - left, 20), localized("desktop.feedback.contactSupport"),
                  ui::uiFont(14, QFont::DemiBold), Qt::AlignLeft | Qt::AlignVCenter);
  p.setPen(colour(theme_, kMuted));
  ui::drawOneLine(p, QRectF(left, height() / 2.0 + 1, right - left, 18),
                  localized("desktop.feedback.contactSupportHint"), ui::uiFont(12), Qt::AlignLeft | Qt::AlignVCenter);
  ui::paintSymbol(p, QStringLiteral("chevron.right"), QRectF(width() - 16 - 11, height() / 2.0 - 5.5, 11, 11),
                  colour(theme_, kMuted));
}

// ---- addresses

UrlOpener desktopUrlOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool openHttps(const QUrl& url, const UrlOpener& opener) {
  // Refuses other schemes such as http or file, and addresses without a host. True means that the
  // address was handed to the opener; whether anything opened is not reported.
  if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
      url.host().isEmpty() || !opener)
    return false;
  opener(url);
  return true;
}

// Strict parsing turns a malformed address into an invalid QUrl, which openHttps() then refuses,
// instead of repairing it silently. The macro has to be a string literal for QStringLiteral.
QUrl supportPageUrl() { return QUrl(QStringLiteral(KELVANE_SUPPORT_URL), QUrl::StrictMode); }

}  // namespace kelvane::feedback_views

// The meta-object code in this object file: the application library and this one use each other.
#include "moc_feedback_view_parts.cpp"
