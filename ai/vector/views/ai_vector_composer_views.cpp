/*
 * Paints and lays out four Qt widgets: a check-result badge, a warning banner, a confirmation
 * dialog and a list of background choices. Text goes through localized keys into wrapped labels,
 * while tiles, symbols and the spinner are drawn by hand in gaps the layouts leave free, so
 * painted positions and layout numbers must agree. Colours are looked up from the current scheme
 * at the time of use. The badge is driven by setDisplay(), which rebuilds its labels and decides
 * whether to replay the fade. The dialog and the list report choices through callbacks handed to
 * their constructors.
 */
#include "ai_vector_composer_views.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_wrapped_text.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aikit::whiteAt;
using ui::ColorScheme;

namespace {

// Length of the badge's fade-in. With reduced motion the fade is skipped and this value has no
// effect.
constexpr auto kAppear = std::chrono::milliseconds(140);

// Picks by the scheme in force at the call, so a colour kept in a variable goes stale after a
// scheme change. That is why labels get lambdas rather than finished colours.
QColor hex(const char* light, const char* dark) { return hexIn(ui::currentScheme(), light, dark); }

// What one tone needs for painting. A null symbol is meaningful: paintEvent() then draws the
// spinner, and symbol() returns nullopt.
struct ToneColors {
  const char* symbol;
  QColor symbolColor;
  QColor tile;
  QColor label;
};

// Maps a tone to its colours. In the dark scheme the tile is the accent colour at 0.14 over
// whatever lies behind; in light it is a solid tint. The light tints pass the same value twice
// because that branch is reached just in the light scheme.
ToneColors toneColors(AIVectorTone tone) {
  const bool dark = ui::currentScheme() == ColorScheme::dark;
  switch (tone) {
    case AIVectorTone::success:
      return {"checkmark", hex("#1FAE76", "#34D6A0"), dark ? hexAt("#34D6A0", 0.14) : hex("#E5F7EF", "#E5F7EF"),
              hex("#13784F", "#6FE6C0")};
    case AIVectorTone::warning:
      return {"exclamationmark.triangle", hex("#B54708", "#FDB022"),
              dark ? hexAt("#FDB022", 0.14) : hex("#FEF3E5", "#FEF3E5"), hex("#7A2E0E", "#FDB022")};
    case AIVectorTone::error:
      return {"xmark.octagon", hex("#D92D20", "#F97066"), dark ? hexAt("#F97066", 0.14) : hex("#FEE4E2", "#FEE4E2"),
              hex("#912018", "#FDA29B")};
    // Neutral leaves the switch and takes the fallback below, the one result without a symbol.
    case AIVectorTone::neutral: break;
  }
  return {nullptr, QColor(), hex("#EFF3F9", "#212C3A"), hex("#5B6B82", "#A6B2C4")};
}

QString tableText(const QString& key, const QStringList& arguments = {}) {
  return l10n::localizedString(key, arguments);
}

}  // namespace

// ---- fit badge -------------------------------------------------------------------------------

AIVectorFitBadge::AIVectorFitBadge(std::optional<AIVectorCheckDisplay> display, QWidget* parent) : QWidget(parent) {
  // Kept as a member because applyProgress() moves its left margin while the badge appears.
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(9);
  row_->addSpacing(26);  // the tile, painted
  auto* textBox = new QWidget;
  column_ = new QVBoxLayout(textBox);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(1);
  row_->addWidget(textBox, 1, Qt::AlignVCenter);
  setMinimumHeight(56);
  // The effect covers the whole widget, so the painted tile and the child labels fade as one. It
  // must exist before rebuild(), which sets its opacity through applyProgress().
  fade_ = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(fade_);
  appearance_.setDuration(static_cast<int>(kAppear.count()));
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The two control points and the end point (1, 1) give a curve that rises steeply at first and
  // then settles slowly.
  curve.addCubicBezierSegment(QPointF(0.16, 1), QPointF(0.3, 1), QPointF(1, 1));
  appearance_.setEasingCurve(curve);
  appearance_.setStartValue(0.0);
  appearance_.setEndValue(1.0);
  connect(&appearance_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { applyProgress(value.toDouble()); });
  spinner_.setStartValue(0.0);
  spinner_.setEndValue(360.0);
  spinner_.setDuration(900);
  // A loop count of -1 runs until stopped; rebuild() stops it once the tone is no longer neutral
  // or the display is empty.
  spinner_.setLoopCount(-1);
  connect(&spinner_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    spin_ = value.toDouble();
    // Repaints just the tile on each tick. toAlignedRect() rounds outwards: at height 57 the tile
    // spans 15.5 to 41.5, so rows 15 to 42 are refreshed and no half-covered edge is left behind.
    update(tileRect().toAlignedRect());
  });
  setAccessibleName(QString());
  // Comes last because rebuild() uses the layout, the effect and both animations set up above.
  display_ = std::move(display);
  rebuild(true);
}

void AIVectorFitBadge::setDisplay(std::optional<AIVectorCheckDisplay> display) {
  // The label key is the badge's identity. New hints or a new tone under the same key swap the
  // content in place without a fade; a different key, or going to or from no display, counts as
  // new. The comparison must run before display_ is overwritten.
  const bool newIdentity = !display_ || !display || display_->labelKey != display->labelKey;
  display_ = std::move(display);
  rebuild(newIdentity);
}

double AIVectorFitBadge::opacity() const { return fade_->opacity(); }

// Centres the 26-point tile vertically, so at height 56 it starts at y = 15. The x comes from
// offset(), the same value applyProgress() gives the layout margin, which keeps tile and text
// moving together.
QRectF AIVectorFitBadge::tileRect() const { return QRectF(offset(), (height() - 26) / 2.0, 26, 26); }

// Gives nullopt both when nothing is displayed and when the tone shows the spinner instead of a
// symbol.
std::optional<QString> AIVectorFitBadge::symbol() const {
  if (!display_) return std::nullopt;
  const ToneColors colors = toneColors(display_->tone);
  if (!colors.symbol) return std::nullopt;
  return QString::fromLatin1(colors.symbol);
}

// Recreates the labels from display_ and brings spinner, visibility and fade in line with it.
// Deleting a child widget also takes it out of its layout, so the column needs no separate
// cleanup. An empty display hides the badge and returns early.
void AIVectorFitBadge::rebuild(bool newIdentity) {
  for (AIWrappedText* hint : hints_) delete hint;
  hints_.clear();
  if (!display_) {
    delete label_;
    // The next rebuild deletes label_ without a check, so a stale pointer here would be freed
    // twice.
    label_ = nullptr;
    spinner_.stop();
    setVisible(false);
    return;
  }
  const bool neutral = display_->tone == AIVectorTone::neutral;
  const QString labelText = display_->labelKey ? tableText(*display_->labelKey) : QString();
  delete label_;
  const AIVectorTone tone = display_->tone;
  labelWeight_ = neutral ? QFont::Medium : QFont::DemiBold;
  // The lambda captures the tone by value and looks the colour up on each call, so it follows the
  // scheme. The captured tone stays right because the label is recreated on every rebuild that has
  // a display.
  label_ = new AIWrappedText(labelText, ui::uiFont(12.5, labelWeight_), [tone] { return toneColors(tone).label; });
  column_->addWidget(label_);
  for (const QString& key : display_->hintKeys) {
    auto* hint = new AIWrappedText(tableText(key), ui::uiFont(12), [] { return hex("#5B6B82", "#A6B2C4"); });
    column_->addWidget(hint);
    hints_.push_back(hint);
  }
  // Assistive technology reads the label and its hints as one phrase, in the order they are shown.
  QStringList spoken{labelText};
  for (const AIWrappedText* hint : hints_) spoken << hint->text();
  setAccessibleName(spoken.join(QLatin1Char(' ')));
  // Starting an animation that is already running does nothing, so a second neutral display does
  // not make the arc jump.
  if (neutral)
    spinner_.start();
  else
    spinner_.stop();
  if (newIdentity) {
    // The reset has to precede setVisible(true): that call can trigger showEvent(), which starts
    // the fade when shown_ is false, and the opacity must already be at its starting value by
    // then.
    shown_ = false;
    appearance_.stop();
    applyProgress(ui::ThemeWatcher::shared().reduceMotion() ? 1.0 : 0.0);
  }
  setVisible(true);
  // Needed when the badge was already visible, since no show event arrives then. If setVisible()
  // did start the fade, the shown_ guard in appear() makes this call do nothing. Under a hidden
  // parent, isVisible() is false and the fade waits for showEvent().
  if (newIdentity && isVisible()) appear();
  update();
}

void AIVectorFitBadge::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hiding and showing the same display again does not replay the fade, because shown_ is cleared
  // just for a new identity.
  if (!shown_) appear();
}

void AIVectorFitBadge::appear() {
  if (shown_ || !display_) return;
  shown_ = true;
  if (ui::ThemeWatcher::shared().reduceMotion()) {
    applyProgress(1.0);
    return;
  }
  appearance_.start();
}

// Single place where progress becomes visible: opacity, text margin and painted tile are updated
// together. The margin is rounded because layouts take whole pixels, while tileRect() keeps the
// fraction.
void AIVectorFitBadge::applyProgress(double progress) {
  progress_ = progress;
  fade_->setOpacity(progress);
  row_->setContentsMargins(qRound(offset()), 0, 0, 0);
  update();
}

void AIVectorFitBadge::paintEvent(QPaintEvent*) {
  if (!display_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ToneColors colors = toneColors(display_->tone);
  const QRectF tile = tileRect();
  QPainterPath shape;
  shape.addRoundedRect(tile, 8, 8);
  p.fillPath(shape, colors.tile);
  if (colors.symbol) {
    ui::paintSymbol(p, QString::fromLatin1(colors.symbol), QRectF(tile.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                    colors.symbolColor);
    return;
  }
  // The spinner: a three-quarter arc turning.
  QPen pen(hex("#5B6B82", "#A6B2C4"), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const QRectF arc(tile.center() - QPointF(6, 6), QSizeF(12, 12));
  // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock, so the minus
  // sign turns the arc clockwise. With spin_ at 90 the start is -1440, which is six o'clock; the
  // span of 4320 is 270 degrees.
  p.drawArc(arc, static_cast<int>(-spin_ * 16), 270 * 16);
}

// ---- multi-image banner -----------------------------------------------------------------------

AIVectorMultiImageBanner::AIVectorMultiImageBanner(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addSpacing(13);  // the icon, painted
  text_ = new AIWrappedText(tableText(QStringLiteral("desktop.aiimage.vector.composer.multiImage")), ui::uiFont(12.5),
                            [] { return hex("#7A2E0E", "#FDB022"); });
  row->addWidget(text_, 1);
  setAccessibleName(text_->text());
}

void AIVectorMultiImageBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool dark = ui::currentScheme() == ColorScheme::dark;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(shape, dark ? hexAt("#FDB022", 0.14) : hex("#FEF3E5", "#FEF3E5"));
  // The x of 12 and the size of 13 repeat the left margin and the reserved spacing from the
  // constructor; change them together or the icon runs into the text.
  ui::paintSymbol(p, QStringLiteral("info.circle"), QRectF(12, (height() - 13) / 2.0, 13, 13),
                  hex("#7A2E0E", "#FDB022"));
}

// ---- confirmation dialog ----------------------------------------------------------------------

namespace {

class WarningTile : public QWidget {
 public:
  explicit WarningTile(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(40, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::currentScheme() == ColorScheme::dark;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(shape, dark ? hexAt("#FDB022", 0.14) : hex("#FEF3E5", "#FEF3E5"));
    // An 18-point symbol centred in the 40-point tile: (40 - 18) / 2 = 11.
    ui::paintSymbol(p, QStringLiteral("exclamationmark.triangle"), QRectF(11, 11, 18, 18), hex("#B54708", "#FDB022"));
  }
};

// The 1-point border over the thumbnail.
class ThumbnailBorder : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::currentScheme() == ColorScheme::dark;
    p.setPen(QPen(dark ? whiteAt(0.94, 0.1) : hex("#E9EEF5", "#E9EEF5"), 1));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the half-point inset keeps the stroke inside the widget. At
    // 64 wide the path runs from 0.5 to 63.5 and the line covers 0 to 1 and 63 to 64.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

// The source's thumbnail, 64 by 64, clipped to a rounded rectangle with a hairline border.
class ThumbnailFrame : public QWidget {
 public:
  explicit ThumbnailFrame(AIAsyncImage* image, QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(64, 64);
    // The frame takes over the image as its child and sets its geometry directly, with no layout.
    image->setParent(this);
    image->setGeometry(0, 0, 64, 64);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 64, 64), 8, 8);
    // A widget mask cuts by whole pixels, so its corners are not smoothed. The antialiased border
    // raised above the image runs along that cut.
    image->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    auto* border = new ThumbnailBorder(this);
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    border->setGeometry(0, 0, 64, 64);
    border->raise();
  }
};

}  // namespace

// Builds the dialog from inputs_, not from the parameter, which has been moved from by the time
// the body runs. Title, body and both button texts are found by adding a suffix to keyPrefix, so a
// new prefix needs .title, .body, .cancel and .confirm entries.
AIVectorConfirmDialog::AIVectorConfirmDialog(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(20, 18, 20, 8);
  row->setSpacing(14);
  row->addWidget(new WarningTile, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  title_ = new AIWrappedText(tableText(inputs_.keyPrefix + QStringLiteral(".title")), ui::uiFont(16, QFont::DemiBold),
                             [] { return hex("#1B2532", "#EAF0F7"); });
  body_ = new AIWrappedText(
      tableText(inputs_.keyPrefix + QStringLiteral(".body"), {QString::number(inputs_.points)}), ui::uiFont(13),
      [] { return hex("#5B6B82", "#A6B2C4"); }, 3);
  column->addWidget(title_);
  column->addWidget(body_);
  // Either a URL or a local image is enough. With neither, the column ends after the body text and
  // no gap is added.
  if (inputs_.thumbURL || inputs_.thumbnail) {
    thumb_ = new AIAsyncImage({.url = inputs_.thumbURL,
                               .local = inputs_.thumbnail,
                               .contentMode = AIContentMode::fill,
                               .fadeIn = false,
                               .showsPlaceholder = true});
    column->addSpacing(4);
    auto* frame = new ThumbnailFrame(thumb_);
    frame->setAccessibleName(QString());
    column->addWidget(frame, 0, Qt::AlignLeft);
  }
  row->addLayout(column, 1);

  // Although its text key ends in .cancel, this button runs onChooseAnother. onCancel is reached
  // through the Escape shortcut below.
  another_ = new AIDialogButton({.title = tableText(inputs_.keyPrefix + QStringLiteral(".cancel")),
                                 .kind = AIDialogButton::Kind::secondary,
                                 .height = 32,
                                 .action = [this] {
                                   if (inputs_.onChooseAnother) inputs_.onChooseAnother();
                                 }});
  confirm_ = new AIDialogButton({.title = tableText(inputs_.keyPrefix + QStringLiteral(".confirm")),
                                 .kind = AIDialogButton::Kind::primary,
                                 .height = 32,
                                 .action = [this] {
                                   if (inputs_.onConfirm) inputs_.onConfirm();
                                 }});
  auto* footer = new AIDialogFooter({.fine = std::nullopt, .divider = false, .buttons = {another_, confirm_}});
  auto* shell = new AIDialogShell({.width = 420, .content = content, .footer = footer});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(shell);
  setAccessibleName(title_->text());
  setAccessibleDescription(body_->text());

  // Return is the default action, Escape cancels; both while focus is anywhere in the dialog.
  for (const int keyCode : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* confirmKey = new QShortcut(QKeySequence(keyCode), this);
    confirmKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(confirmKey, &QShortcut::activated, this, [this] {
      if (inputs_.onConfirm) inputs_.onConfirm();
    });
  }
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    if (inputs_.onCancel) inputs_.onCancel();
  });
  // The shortcuts work only while focus is on the dialog or one of its children, so the dialog
  // itself must be able to take focus by click or Tab.
  setFocusPolicy(Qt::StrongFocus);
}

// ---- background list --------------------------------------------------------------------------

namespace {

// Shared by the name label and the painted symbols, so text, icon and checkmark keep one colour.
QColor rowColor(bool selected) { return selected ? hex("#2767D6", "#44B4DC") : hex("#1B2532", "#EAF0F7"); }

}  // namespace

// The name label is a plain child without a layout; resizeEvent() places it. Its weight and colour
// are fixed here from selected_, which measuring and painting also read instead of isChecked().
AIVectorBackgroundRow::AIVectorBackgroundRow(AIVariableOption option, bool selected, QWidget* parent)
    : QAbstractButton(parent), option_(std::move(option)), selected_(selected) {
  setCheckable(true);
  setChecked(selected_);
  setText(option_.label);
  setAccessibleName(option_.label);
  setMinimumHeight(34);
  name_ = new AIWrappedText(
      option_.label, ui::uiFont(13, selected_ ? QFont::DemiBold : QFont::Normal),
      [s = selected_] { return rowColor(s); }, 0, this);
  // Lets clicks on the text reach the button underneath instead of stopping at the label.
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  new ui::HoverTracker(this, ui::KVHoverKind::clickable, 8, true, {});
}

QString AIVectorBackgroundRow::symbol() const {
  return option_.value == QLatin1String("remove") ? QStringLiteral("checkerboard.rectangle") : QStringLiteral("photo");
}

namespace {
// Insets 10 each side, the 18-point symbol and 8 of spacing before the name; the spacer of at
// least 8 and, when chosen, the 12-point checkmark after it.
constexpr int kNameLeft = 10 + 18 + 8;
// Gives 18 for a plain row and 38 for a chosen one. Measuring and placing both use it, so the
// height is computed for the same name width that is later laid out.
int nameRightReserve(bool selected) { return 10 + 8 + (selected ? 12 + 8 : 0); }
}  // namespace

int AIVectorBackgroundRow::heightForWidth(int width) const {
  const int nameWidth = std::max(1, width - kNameLeft - nameRightReserve(selected_));
  // The 12 leaves 6 above and below the centred name. A name 17 high gives 29 and is lifted to 34;
  // one 34 high gives 46.
  return std::max(34, name_->heightForWidth(nameWidth) + 12);
}

QSize AIVectorBackgroundRow::sizeHint() const {
  const int width =
      std::max(248, kNameLeft + static_cast<int>(std::ceil(name_->naturalWidth())) + nameRightReserve(selected_));
  return {width, heightForWidth(width)};
}

void AIVectorBackgroundRow::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // Must match the width used in heightForWidth(). The lower bound of 1 keeps the width positive
  // when the row is narrower than its fixed parts.
  const int nameWidth = std::max(1, width() - kNameLeft - nameRightReserve(selected_));
  const int nameHeight = name_->heightForWidth(nameWidth);
  name_->setGeometry(kNameLeft, (height() - nameHeight) / 2, nameWidth, nameHeight);
}

void AIVectorBackgroundRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    const bool dark = ui::currentScheme() == ColorScheme::dark;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, dark ? hexAt("#44B4DC", 0.12) : hex("#EAF3FF", "#EAF3FF"));
  }
  const QColor color = rowColor(selected_);
  // The 2.5 centres the 13-point symbol in the 18-point slot counted in kNameLeft: (18 - 13) / 2.
  ui::paintSymbol(p, symbol(), QRectF(10 + 2.5, (height() - 13) / 2.0, 13, 13), color);
  if (selected_)
    ui::paintSymbol(p, QStringLiteral("checkmark"), QRectF(width() - 10 - 12, (height() - 12) / 2.0, 12, 12), color);
}

AIVectorBackgroundList::AIVectorBackgroundList(AITemplateVariable variable, QString selection,
                                               std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent) {
  auto* list = new QVBoxLayout(this);
  list->setContentsMargins(6, 6, 6, 6);
  list->setSpacing(2);
  // Equals the row's smallest hinted width of 248 plus the 6-point margins on both sides.
  setMinimumWidth(260);
  heading_ =
      new AIWrappedText(variable.label, ui::uiFont(12, QFont::DemiBold), [] { return hex("#5B6B82", "#A6B2C4"); });
  auto* headingBox = new QVBoxLayout;
  // The side margin of 10 lines the heading up with the inset where each row's symbol slot begins.
  headingBox->setContentsMargins(10, 4, 10, 2);
  headingBox->addWidget(heading_);
  list->addLayout(headingBox);
  // A variable without options yields just the heading. The selection is compared here, while the
  // rows are built, and a selection that matches no option leaves every row plain.
  for (const AIVariableOption& option : variable.options.value_or(std::vector<AIVariableOption>{})) {
    auto* row = new AIVectorBackgroundRow(option, option.value == selection);
    // Each row holds its own copy of the callback and value, so neither depends on the
    // constructor's arguments living on. Clicking the row that is already selected reports its
    // value too.
    connect(row, &QAbstractButton::clicked, this, [onSelect, value = option.value] {
      if (onSelect) onSelect(value);
    });
    list->addWidget(row);
    rows_.push_back(row);
  }
  // Takes up spare height so the rows stay together at the top.
  list->addStretch(1);
}

}  // namespace kelvane
