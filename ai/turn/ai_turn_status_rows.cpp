/*
 * Draws the rows of a turn from its first moment to its result: thinking dots, streamed text,
 * drawing progress, the offline banner and the footer of finished images. The dots and the text
 * take their time from the shared animation driver and are painted as a function of it, while the
 * progress row has a timer of its own that ticks once a second. The footer first reduces images
 * and state to a plan that can be compared, and touches its widgets only when the plan changes.
 * User actions go to flows that work on the view model by turn key.
 */
#include "ai_turn_status_rows.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ai_animation_driver.h"
#include "ai_controls.h"
#include "ai_delivered_image.h"
#include "ai_image_store.h"
#include "ai_image_view_model.h"
#include "ai_json.h"
#include "ai_kit_paint.h"
#include "ai_on_image_controls.h"
#include "ai_reference_intake.h"
#include "ai_screen_helpers.h"
#include "ai_send_flow.h"
#include "ai_turn_display.h"
#include "ai_wrapped_text.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aikit::whiteAt;

namespace {

QString rowText(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Asked on each use and not stored, so a change of the reduced motion setting takes effect with
// the next paint.
bool stillMotion() { return AIAnimationDriver::shared().reduceMotion(); }

QColor mutedInk() { return aikit::tertiaryText(ui::currentScheme()); }

// Starts a flow without waiting for it; the view model reports its outcome.
void detach(QCoro::Task<> task) { Q_UNUSED(task); }

// The streamed text laid out at `width` with the caret as its last character.
struct CaretLayout {
  QTextLayout layout;
  double height = 0;
  // Measuring and painting both go through this constructor, so the height reported to the layout
  // belongs to the same line breaks that are drawn.
  CaretLayout(const QString& text, const QFont& font, double width, double caretOpacity) {
    // As a real character the caret wraps with the text and keeps its place while transparent, so
    // blinking never shifts or rewraps a line.
    layout.setText(text + QChar(AIStreamingText::kCaret));
    layout.setFont(font);
    QTextOption option;
    // Breaks at word boundaries where possible, and inside a word that is wider than the line, so
    // a long unbroken string stays within the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const ui::ColorScheme scheme = ui::currentScheme();
    // The two ranges meet without overlap. For a text of 5 characters the body covers positions 0
    // to 4 and the caret position 5; for an empty text the body has length 0 and only the caret
    // remains.
    QTextLayout::FormatRange body;
    body.start = 0;
    body.length = static_cast<int>(text.size());
    body.format.setForeground(aikit::primaryText(scheme));
    QTextLayout::FormatRange caret;
    caret.start = static_cast<int>(text.size());
    caret.length = 1;
    QColor caretColor = aikit::linkBlue(scheme);
    caretColor.setAlphaF(static_cast<float>(caretOpacity));
    caret.format.setForeground(caretColor);
    layout.setFormats({body, caret});
    layout.beginLayout();
    double y = 0;
    bool first = true;
    // createLine() returns an invalid line once the text is used up, which ends the loop. The
    // width has to be set before the height is read, since it decides what the line holds.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // Keeps the line width positive when the widget has no width yet.
      line.setLineWidth(std::max(1.0, width));
      // The spacing goes between lines only: three lines of height 17 give 51 plus two spacings,
      // with none above the first or below the last.
      if (!first) y += AIStreamingText::kLineSpacing;
      first = false;
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    height = y;
  }
};

QFont streamFont() { return ui::uiFont(14); }

}  // namespace

// ---- thinking row ------------------------------------------------------------------------------

AIThinkingRow::AIThinkingRow(QWidget* parent) : QWidget(parent) {
  setAccessibleName(rowText("desktop.aiimage.turn.thinking"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  AIAnimationDriver::shared().attach(this);
}

double AIThinkingRow::dotValue(int index, double t) const { return aiThinkingDotValue(index, t, stillMotion()); }

QSize AIThinkingRow::sizeHint() const {
  const double label = ui::textWidth(rowText("desktop.aiimage.turn.thinking"), ui::uiFont(13));
  // The three dots take 23, as the last one starts at 2 × 9 = 18 and is 5 wide. With the gap of 8
  // the label begins at 31, the x used in paintEvent().
  return QSize(static_cast<int>(std::ceil(23 + 8 + label)), 20);
}

void AIThinkingRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Read once for the whole paint, so the three dots differ by their fixed delay alone.
  const double t = AIAnimationDriver::shared().now();
  const double centre = height() / 2.0;
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    const double v = dotValue(i, t);
    QColor ink = aiBlue();
    ink.setAlphaF(static_cast<float>(0.3 + 0.7 * v));
    p.setBrush(ink);
    // The value v both lifts and brightens the dot. In a row 20 high its top lies at 7.5 for v =
    // 0, with opacity 0.3, and at 5.5 for v = 1, fully opaque.
    p.drawEllipse(QRectF(i * 9.0, centre - 2.5 - 2.0 * v, 5, 5));
  }
  p.setPen(aikit::secondaryText(ui::currentScheme()));
  p.setFont(ui::uiFont(13));
  p.drawText(QRectF(31, 0, width() - 31, height()), Qt::AlignVCenter | Qt::AlignLeft,
             rowText("desktop.aiimage.turn.thinking"));
}

// ---- streaming text ----------------------------------------------------------------------------

AIStreamingText::AIStreamingText(QString text, QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Tells the layout to ask heightForWidth(), since the number of lines depends on the width
  // given.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMaximumWidth(kMaxWidth);
  setText(text);
  AIAnimationDriver::shared().attach(this);
}

void AIStreamingText::setText(const QString& text) {
  // An unchanged text returns early and saves the parent a new layout pass.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  // A longer text can need another line, so the layout must ask for the size again; update() alone
  // would only repaint within the old height.
  updateGeometry();
  update();
}

double AIStreamingText::caretOpacity(double t) const { return aiCaretOpacity(t, stillMotion()); }

int AIStreamingText::heightForWidth(int width) const {
  // The width is capped as in paintEvent(), otherwise a wide parent would get a height for fewer
  // lines than are painted. The opacity of 1 is arbitrary, as it does not affect the size.
  return static_cast<int>(std::ceil(CaretLayout(text_, streamFont(), std::min(width, kMaxWidth), 1).height));
}

QSize AIStreamingText::sizeHint() const {
  // The caret is measured with the text, and one unit is added after rounding up, so that a text
  // that fits on one line is not wrapped by a fraction.
  const double natural = ui::textWidth(text_ + QChar(kCaret), streamFont());
  const int width = std::min(kMaxWidth, static_cast<int>(std::ceil(natural)) + 1);
  return QSize(width, heightForWidth(width));
}

QSize AIStreamingText::minimumSizeHint() const { return QSize(40, heightForWidth(40)); }

void AIStreamingText::paintEvent(QPaintEvent*) {
  const double t = AIAnimationDriver::shared().now();
  const double caret = caretOpacity(t);
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The layout is built again for each frame because the opacity of the caret is part of its
  // formats.
  CaretLayout laid(text_, streamFont(), std::min(width(), kMaxWidth), caret);
  laid.layout.draw(&p, QPointF(0, 0));
}

// ---- draw status row ---------------------------------------------------------------------------

namespace {
constexpr double kStepGap = 6;
constexpr double kConnector = 14;
// The current step is set in a heavier weight and so has another width; code that measures a label
// must pass the same flag as the code that paints it.
QFont stepFont(bool current) { return ui::uiFont(12.5, current ? QFont::DemiBold : QFont::Normal); }
QFont elapsedFont() { return ui::uiFont(11.5, QFont::Normal, true); }
}  // namespace

// With step 2, label 1 is done, 2 is current and 3 is pending. A step above 3 makes all three
// done, and one below 1 leaves all three pending.
AIDrawStatusRow::StepState AIDrawStatusRow::stepState(int n, int step) {
  if (n == step) return StepState::current;
  return n < step ? StepState::done : StepState::pending;
}

QString AIDrawStatusRow::stepLabel(int n) {
  switch (n) {
    case 1: return rowText("desktop.aiimage.turn.step1");
    case 2: return rowText("desktop.aiimage.turn.step2");
    default: return rowText("desktop.aiimage.turn.step3");
  }
}

AIDrawStatusRow::AIDrawStatusRow(AIImageViewModel& model, QString turnKey, int step, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)), step_(step) {
  stop_ = new AIStopPill([this] { stop(); }, this);
  timer_.setInterval(1000);
  // The tick counts nothing itself. It refreshes the accessible name and the painted text, and
  // both read the elapsed time from the model.
  connect(&timer_, &QTimer::timeout, this, [this] {
    describe();
    update();
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  describe();
}

void AIDrawStatusRow::setStep(int step) {
  if (step == step_) return;
  step_ = step;
  describe();
  update();
}

QString AIDrawStatusRow::elapsedText() const {
  // Taken from the model's clock, so a late tick or a time spent hidden does not make the figure
  // fall behind.
  return rowText("desktop.aiimage.turn.elapsed", {QString::number(model_.drawElapsed(turnKey_, model_.clock().now()))});
}

void AIDrawStatusRow::describe() {
  // The current step is the selected one of the three.
  QStringList parts;
  // A step outside 1 to 3 matches no label, and the name then holds the elapsed time alone.
  for (int n = 1; n <= 3; ++n)
    if (stepState(n, step_) == StepState::current) parts << stepLabel(n);
  parts << elapsedText();
  setAccessibleName(parts.join(QStringLiteral(", ")));
}

// Must follow the same advances as paintEvent(). Each of the two connectors takes 6 + 14 + 6 = 26
// and each of the three dots with its gap 11, so the fixed part is 52 + 33 = 85 and the labels
// come on top.
double AIDrawStatusRow::stepsWidth() const {
  double x = 0;
  for (int n = 1; n <= 3; ++n) {
    if (n > 1) x += kStepGap + kConnector + kStepGap;
    x += 6 + 5 + ui::textWidth(stepLabel(n), stepFont(stepState(n, step_) == StepState::current));
  }
  return x;
}

QSize AIDrawStatusRow::sizeHint() const {
  const double elapsed = ui::textWidth(elapsedText(), elapsedFont());
  // After the steps come a gap of 10, the elapsed text, a gap of 8 and the stop pill, in the order
  // they are laid out from left to right.
  return QSize(static_cast<int>(std::ceil(stepsWidth() + 10 + elapsed + 8 + AIStopPill::contentWidth())), 26);
}

// The minimum equals the preferred size, so a layout is asked not to squeeze the labels into the
// pill.
QSize AIDrawStatusRow::minimumSizeHint() const { return sizeHint(); }

// The pill is not in a layout; it is placed by hand at the right edge and centred vertically
// whenever the row changes size.
void AIDrawStatusRow::resizeEvent(QResizeEvent*) {
  stop_->resize(stop_->sizeHint());
  stop_->move(width() - stop_->width(), (height() - stop_->height()) / 2);
}

void AIDrawStatusRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  const bool dark = scheme == ui::ColorScheme::dark;
  const QColor pending = dark ? whiteAt(0.94, 0.18) : ui::cachedHexColor("#D2DAE6");
  const double centre = height() / 2.0;
  double x = 0;
  for (int n = 1; n <= 3; ++n) {
    const StepState state = stepState(n, step_);
    if (n > 1) {
      x += kStepGap;
      // The connector keeps the pending colour whatever the steps beside it have reached; progress
      // shows in the dots and labels only.
      p.fillRect(QRectF(x, centre - 0.5, kConnector, 1), pending);
      x += kConnector + kStepGap;
    }
    const QRectF dot(x, centre - 3, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(state == StepState::current ? aiBlue() : state == StepState::done ? aikit::linkBlue(scheme) : pending);
    p.drawEllipse(dot);
    if (state == StepState::current) {
      // The ring on the dot's outline.
      p.setBrush(Qt::NoBrush);
      // A pen of width 3 straddles the outline: on a dot of radius 3 the ring reaches from 1.5 to
      // 4.5, covering the dot's outer part.
      p.setPen(QPen(dark ? hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"), 3));
      p.drawEllipse(dot);
    }
    x += 6 + 5;
    const QFont font = stepFont(state == StepState::current);
    p.setFont(font);
    p.setPen(state == StepState::current ? aikit::primaryText(scheme)
             : state == StepState::done  ? aikit::secondaryText(scheme)
                                         : aikit::tertiaryText(scheme));
    const QString label = stepLabel(n);
    const double w = ui::textWidth(label, font);
    // The rectangle is 1 wider than the measured text to avoid clipping, but x advances by the
    // plain width, so the positions still agree with stepsWidth().
    p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    x += w;
  }
  x += 10;
  p.setFont(elapsedFont());
  p.setPen(aikit::tertiaryText(scheme));
  // What remains before the pill, less a gap of 8. If the steps end at 200 after the gap and the
  // pill starts at 260, the elapsed text has 52; in a row that is too narrow the room is 0 and not
  // negative.
  const double room = std::max(0.0, stop_->x() - 8 - x);
  p.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, elapsedText());
}

// The timer rests while the row is hidden, so the name is brought up to date at once and not after
// the first second.
void AIDrawStatusRow::showEvent(QShowEvent*) {
  describe();
  timer_.start();
}

void AIDrawStatusRow::hideEvent(QHideEvent*) { timer_.stop(); }

void AIDrawStatusRow::stop() {
  // A turn the service has not accepted yet has nothing to cancel.
  if (turnKey_ == AIImageStore::kLocalKey) return;
  // The QPointer lets the flow notice that the model has gone, as nobody here waits for it to
  // finish.
  detach(stopTurn(QPointer(&model_), turnKey_));
}

// ---- reconnect banner --------------------------------------------------------------------------

namespace {
// The first colour is for the light scheme and the second for the dark one; symbol and text share
// this function so their ink stays the same.
QColor bannerInk() { return hexIn(ui::currentScheme(), "#7A2E0E", "#FDB022"); }

// The banner's "wifi.slash" at 13 points in the banner's ink.
class BannerSymbol : public QWidget {
 public:
  explicit BannerSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(15, 15); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, QStringLiteral("wifi.slash"), QRectF(1, 1, 13, 13), bannerInk());
  }
};
}  // namespace

AIReconnectBanner::AIReconnectBanner(std::function<void()> onReconnect, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(new BannerSymbol(this), 0, Qt::AlignVCenter);
  // The ink is handed over as a function and not as a colour, so it can be asked for again after
  // the scheme changes.
  text_ = new AIWrappedText(rowText("desktop.aiimage.turn.offline"), ui::uiFont(12.5), [] { return bannerInk(); });
  // The stretch of 1 gives the text the spare width, which keeps the link at the right end.
  row->addWidget(text_, 1, Qt::AlignVCenter);
  row->addSpacing(8);
  link_ = new AILinkButton({rowText("desktop.aiimage.turn.reconnect"), 12.5, std::move(onReconnect)}, this);
  row->addWidget(link_, 0, Qt::AlignVCenter);
  setMaximumWidth(kMaxWidth);
  setAccessibleName(rowText("desktop.aiimage.turn.offline"));
}

void AIReconnectBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The background is painted by the banner itself, beneath its child widgets.
  p.setBrush(ui::currentScheme() == ui::ColorScheme::dark ? hexAt("#FDB022", 0.14) : ui::cachedHexColor("#FEF3E5"));
  p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// ---- settled badge -----------------------------------------------------------------------------

AISettledBadge::AISettledBadge(QWidget* parent)
    : AISpringCapsule(0.4, 600, QPointF(0.34, 1.56), QPointF(0.64, 1), parent) {}

void AISettledBadge::setContent(QString text, bool partial) {
  // The same text and the same variant change nothing, so repeated calls cost no resize or
  // repaint.
  if (text == text_ && partial == partial_) return;
  text_ = std::move(text);
  partial_ = partial;
  setAccessibleName(text_);
  // sizeHint() measures text_, so the new text has to be stored before this line.
  setFixedSize(sizeHint());
  update();
}

QSize AISettledBadge::sizeHint() const {
  // Padding 9, symbol 10 and gap 5 put the text at 24; another 9 follows it. These make up the 33
  // that paintContent() subtracts from the width, so a change here must be made there too.
  return QSize(static_cast<int>(std::ceil(9 + 10 + 5 + ui::textWidth(text_, ui::uiFont(12, QFont::DemiBold)) + 9)), 24);
}

void AISettledBadge::paintContent(QPainter& p, const QRectF& r) {
  const ui::ColorScheme scheme = ui::currentScheme();
  const bool dark = scheme == ui::ColorScheme::dark;
  p.setPen(Qt::NoPen);
  if (partial_)
    p.setBrush(dark ? hexAt("#34D6A0", 0.14) : ui::cachedHexColor("#E5F7EF"));
  else
    p.setBrush(hexIn(scheme, "#EFF3F9", "#212C3A"));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  // The partial variant has green ink on a green ground, the plain one the secondary text colour
  // on grey.
  const QColor ink = partial_ ? hexIn(scheme, "#13784F", "#6FE6C0") : aikit::secondaryText(scheme);
  ui::paintSymbol(p, QStringLiteral("sparkle"), QRectF(9, (r.height() - 10) / 2.0, 10, 10), ink);
  p.setPen(ink);
  p.setFont(ui::uiFont(12, QFont::DemiBold));
  p.drawText(QRectF(24, 0, r.width() - 33, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

// ---- done footer -------------------------------------------------------------------------------

namespace {
// "info.circle" at 11 points and the honesty note.
class HonestRow : public QWidget {
 public:
  explicit HonestRow(QWidget* parent) : QWidget(parent) {
    setAccessibleName(rowText("desktop.aiimage.turn.honest"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    // The symbol takes 11 and the gap 5, so the text starts at 16 as painted below; the extra 1
    // guards against clipping after rounding.
    return QSize(static_cast<int>(std::ceil(11 + 5 + ui::textWidth(accessibleName(), ui::uiFont(11.5)))) + 1, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, QStringLiteral("info.circle"), QRectF(0, (height() - 11) / 2.0, 11, 11), mutedInk());
    p.setPen(mutedInk());
    p.setFont(ui::uiFont(11.5));
    p.drawText(QRectF(16, 0, width() - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, accessibleName());
  }
};
}  // namespace

// Depends only on its arguments, so the result can be compared with the plan on show and the
// footer left alone when nothing differs.
AIDoneFooter::Plan AIDoneFooter::plan(const std::vector<AIImageInfo>& images, const AITurnUIState& state,
                                      const std::function<qint64(const AIImageInfo&)>& estimate) {
  Plan made;
  // One image that carries the flag is enough to show the note for the whole turn.
  made.honestNote = std::any_of(images.begin(), images.end(), [](const AIImageInfo& i) { return i.honestNote; });
  // Saving, copying and editing act on the first image, so they are offered only when there is no
  // other image they could be mistaken for.
  made.singleImageActions = images.size() == 1;
  // Without images againPoints stays empty, which hides the button. With images but no estimate
  // function the price is 0 and the button remains.
  if (!images.empty()) made.againPoints = estimate ? estimate(images.front()) : 0;
  if (state.plan) {
    const std::optional<AIRatio> ratio = aijson::parseWord<AIRatio>(state.plan->ratio);
    // A ratio word that cannot be parsed is shown as it stands instead of dropping the summary.
    const QString title = ratio ? aiRatioTitle(*ratio) : state.plan->ratio;
    made.meta = rowText("desktop.aiimage.turn.meta", {title, QString::number(images.size())});
  }
  if (state.chargedPoints >= 1 || state.refundedPoints >= 1) {
    // Charged 30 and refunded 0 gives the plain badge. Charged 20 and refunded 10 is partial, and
    // so is charged 0 with 30 refunded. If both are 0 the outer condition fails and there is no
    // badge.
    const bool partial = state.chargedPoints < 1 || state.refundedPoints >= 1;
    made.badge = partial ? Plan::Badge::partial : Plan::Badge::plain;
    made.badgeText = partial ? rowText("desktop.aiimage.turn.settledPartial",
                                       {QString::number(state.chargedPoints), QString::number(state.refundedPoints)})
                             : rowText("desktop.aiimage.turn.settled", {QString::number(state.chargedPoints)});
  }
  return made;
}

AIDoneFooter::AIDoneFooter(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)), state_(std::move(state)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  honest_ = new HonestRow(this);
  column->addWidget(honest_, 0, Qt::AlignLeft);
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  column->addLayout(row);
  // The actions read the turn's images when they run: the footer may be older than the list.
  const auto withFirst = [this](auto run) {
    // The inner handler holds its own copy of run, because withFirst and its argument are gone
    // once the constructor returns. If the turn has no finished image by the time of the click,
    // nothing happens.
    return [this, run] {
      if (const std::optional<AIImageInfo> image = firstImage()) run(*image);
    };
  };
  save_ = new AIActionButton({rowText("desktop.aiimage.action.save"), QStringLiteral("arrow.down.to.line"), false,
                              std::nullopt, withFirst([this](const AIImageInfo& i) { presentSave(model_, i); })},
                             this);
  copy_ = new AIActionButton({rowText("desktop.aiimage.action.copy"), QStringLiteral("doc.on.doc"), false, std::nullopt,
                              withFirst([this](const AIImageInfo& i) { detach(copyImage(QPointer(&model_), i)); })},
                             this);
  edit_ = new AIActionButton({rowText("desktop.aiimage.turn.edit"), QStringLiteral("pencil"), false, std::nullopt,
                              withFirst([this](const AIImageInfo& i) { editAsReference(model_, i); })},
                             this);
  again_ =
      new AIActionButton({rowText("desktop.aiimage.turn.again"), QStringLiteral("arrow.clockwise"), false, std::nullopt,
                          withFirst([this](const AIImageInfo& i) { detach(again(QPointer(&model_), turnKey_, i)); })},
                         this);
  // The summary line with its leading padding of 4.
  auto* metaHolder = new QWidget(this);
  auto* metaPad = new QHBoxLayout(metaHolder);
  metaPad->setContentsMargins(4, 0, 0, 0);
  // The text stays empty until apply() fills it in from the plan.
  meta_ = new AIWrappedText(QString(), ui::uiFont(11.5), [] { return mutedInk(); });
  metaPad->addWidget(meta_);
  badge_ = new AISettledBadge(this);
  for (QWidget* w : std::initializer_list<QWidget*>{save_, copy_, edit_, again_})
    row->addWidget(w, 0, Qt::AlignVCenter);
  row->addWidget(metaHolder, 0, Qt::AlignVCenter);
  // The stretch takes the free width and pushes the badge to the right edge.
  row->addStretch(1);
  row->addSpacing(8);
  row->addWidget(badge_, 0, Qt::AlignVCenter);
  // Comes last because apply() uses all the widgets created above.
  apply();
}

void AIDoneFooter::setState(AITurnUIState state) {
  state_ = std::move(state);
  apply();
}

std::optional<AIImageInfo> AIDoneFooter::firstImage() const {
  const std::vector<AIImageInfo> images = doneImages(model_, turnKey_);
  if (images.empty()) return std::nullopt;
  return images.front();
}

void AIDoneFooter::apply() {
  // The images and the estimate are read afresh, so a call with an unchanged state still picks up
  // a new image list or price.
  const Plan next = plan(doneImages(model_, turnKey_), state_,
                         [this](const AIImageInfo& image) { return estimatePoints(model_, turnKey_, image); });
  // The first pass must run even if the plan equals a default one; otherwise the children would
  // keep their initial visibility and an unused badge or note could show.
  if (applied_ && next == plan_) return;
  applied_ = true;
  plan_ = next;
  honest_->setVisible(plan_.honestNote);
  for (AIActionButton* b : {save_, copy_, edit_}) b->setVisible(plan_.singleImageActions);
  again_->setVisible(plan_.againPoints.has_value());
  if (plan_.againPoints) {
    // The present inputs are copied and only the help text replaced, so the title, icon and click
    // handler survive.
    AIActionButton::Inputs inputs = again_->inputs();
    inputs.help = rowText("desktop.aiimage.turn.againHelp", {QString::number(*plan_.againPoints)});
    again_->setInputs(std::move(inputs));
  }
  // The holder is hidden and not just the text, so its padding of 4 disappears as well.
  meta_->parentWidget()->setVisible(plan_.meta.has_value());
  // One line: the summary never wraps.
  if (plan_.meta) {
    meta_->setText(*plan_.meta);
    // Fixed a little wider than the text needs, so rounding cannot force a wrap: a natural width
    // of 120.3 becomes 121 + 5 = 126.
    meta_->setFixedWidth(static_cast<int>(std::ceil(meta_->naturalWidth())) + 5);
  }
  badge_->setVisible(plan_.badge != Plan::Badge::none);
  if (plan_.badge != Plan::Badge::none) badge_->setContent(plan_.badgeText, plan_.badge == Plan::Badge::partial);
}

}  // namespace kelvane
