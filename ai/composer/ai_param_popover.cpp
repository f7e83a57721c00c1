/*
 * Builds the parameter choices from the view model and shows them in an arrowed popup window. Each
 * model change makes the content replace its whole body, then signal the popup, which measures and
 * places itself again. A click runs a stored action that writes to the model and then calls the
 * close callback. The popup paints the panel, arrow and shadow behind the content. Its hide
 * handler reports the closing, whichever way it came about. Place the popup with anchorTo() once
 * it is built, since the first build happens before the popup listens.
 */
#include "ai_param_popover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include "ai_composer_state.h"
#include "ai_kit_paint.h"
#include "ai_screen_helpers.h"
#include "ai_turn_display.h"
#include "ai_vector_composer_views.h"
#include "ai_vector_flow.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using ui::ColorScheme;

namespace {

QString paramText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
bool paramDark(ColorScheme s) { return s == ColorScheme::dark; }

// Full panel width. The ratio and count bodies are 12 narrower, 224, because the column adds a
// margin of 6 on both sides; the background list takes all 236.
constexpr int kWidth = 236;

QColor mutedText(ColorScheme s) { return hexIn(s, "#7C8AA0", "#7E8BA0"); }

// Plain text format makes Qt show markup characters in the content literally instead of guessing
// at rich text.
QLabel* plainLabel(const QString& content, double size, QFont::Weight weight, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::uiFont(size, weight));
  return label;
}

void colourLabel(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

qint64 aiCountLimit(const AIImageViewModel& model) { return serviceLimits(model).maxCount; }

// The upper bound is raised to at least 1, so the row is not left empty: a limit of 4 gives 1 2 3
// 4, and 0 or a negative limit gives just 1.
std::vector<qint64> aiCountCells(qint64 limit) {
  std::vector<qint64> cells;
  for (qint64 n = 1; n <= std::max<qint64>(limit, 1); ++n) cells.push_back(n);
  return cells;
}

// --- one ratio row ---

AIParamOption::AIParamOption(Inputs inputs, QWidget* parent) : QAbstractButton(parent), inputs_(std::move(inputs)) {
  // A click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 8, !inputs_.selected);
  setAccessibleName(inputs_.title + QStringLiteral(", ") + inputs_.subtitle);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (inputs_.action) inputs_.action();
  });
}

QSize AIParamOption::sizeHint() const { return {kWidth - 12, 38}; }

void AIParamOption::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF r(rect());
  if (inputs_.selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(paramDark(s) ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"));
    p.drawRoundedRect(r, 8, 8);
  }
  const QColor accent = hexIn(s, "#2767D6", "#44B4DC");
  double x = 10;
  ui::paintSymbol(p, inputs_.icon, QRectF(x + 2, r.center().y() - 7, 14, 14),
                  inputs_.selected ? accent : hexIn(s, "#5B6B82", "#A6B2C4"));
  x += 18 + 10;
  // Room for the texts: what remains after the icon column (x is 38 by now), a gap of 8, the 16
  // wide checkmark slot and a right margin of 10. A 224 wide row leaves 152. The slot is kept on
  // unselected rows too, so the text width does not depend on the selection.
  const double textWidth = r.width() - x - 8 - 16 - 10;
  const QFont titleFont = ui::uiFont(13);
  const QFont subFont = ui::uiFont(11.5);
  const double titleH = QFontMetricsF(titleFont).height(), subH = QFontMetricsF(subFont).height();
  // Title, a gap of 1 and subtitle are centred vertically as one block.
  const double top = r.center().y() - (titleH + 1 + subH) / 2;
  p.setPen(hexIn(s, "#1B2532", "#EAF0F7"));
  ui::drawOneLine(p, QRectF(x, top, textWidth, titleH), ui::singleLine(inputs_.title), titleFont,
                  Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  p.setPen(mutedText(s));
  ui::drawOneLine(p, QRectF(x, top + titleH + 1, textWidth, subH), ui::singleLine(inputs_.subtitle), subFont,
                  Qt::AlignLeft | Qt::AlignVCenter, 1.0);
  // The 11 px mark sits in the middle of its 16 px slot, hence the 2.5 on its left.
  if (inputs_.selected)
    ui::paintSymbol(p, QStringLiteral("checkmark"), QRectF(r.right() - 10 - 16 + 2.5, r.center().y() - 5.5, 11, 11),
                    accent);
}

// --- one count cell ---

AICountCell::AICountCell(qint64 n, bool selected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), n_(n), selected_(selected), action_(std::move(action)) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ui::hoverable(this, ui::KVHoverKind::clickable, 8, false);
  setAccessibleName(l10n::localizedString(QStringLiteral("desktop.aiimage.param.countValue"), {QString::number(n)}));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

void AICountCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF r(rect());
  p.setPen(Qt::NoPen);
  if (selected_) {
    QLinearGradient brand(r.topLeft(), r.bottomRight());
    brand.setColorAt(0, ui::cachedHexColor("#4E9BF8"));
    brand.setColorAt(1, ui::cachedHexColor("#26C0D2"));
    p.setBrush(brand);
  } else {
    p.setBrush(hexIn(s, "#EFF3F9", "#212C3A"));
  }
  p.drawRoundedRect(r, 8, 8);
  p.setPen(selected_ ? QColor(Qt::white) : hexIn(s, "#5B6B82", "#A6B2C4"));
  ui::drawOneLine(p, r, QString::number(n_), ui::uiFont(14, QFont::DemiBold, true), Qt::AlignCenter, 1.0);
}

// --- the content ---

AIParamPopover::AIParamPopover(AIParamKind kind, AIImageViewModel& model, std::function<void()> onClose,
                               QWidget* parent)
    : QWidget(parent), kind_(kind), model_(&model), onClose_(std::move(onClose)) {
  setAttribute(Qt::WA_TranslucentBackground);
  column_ = new QVBoxLayout(this);
  column_->setSpacing(0);
  // The popover is held at its layout's size hint, so it grows and shrinks with the body;
  // AIParamPopup measures the same hint.
  column_->setSizeConstraint(QLayout::SetFixedSize);
  connect(&model, &AIImageViewModel::changed, this, &AIParamPopover::rebuild);
  rebuild();
}

// Writes first and closes second, so the new value is already in the model when onClose runs. The
// write may trigger rebuild() through the changed signal while the clicked button is still
// handling its click.
void AIParamPopover::choose(const std::function<void()>& write) {
  write();
  if (onClose_) onClose_();
}

void AIParamPopover::rebuild() {
  // The model is held by a QPointer; once it is destroyed, the last body simply stays.
  if (!model_) return;
  AIImageViewModel& model = *model_;
  // The old body may hold the row whose click led here: it goes once that click is over.
  if (body_) {
    column_->removeWidget(body_);
    // Deletion waits for the event loop, so the old body is hidden now or it would stay visible
    // beside the new one.
    body_->hide();
    body_->deleteLater();
  }
  // These all point into the old body and would dangle once it is deleted. Whatever the current
  // kind does not build stays empty or null, which is what empty() tests.
  options_.clear();
  cells_.clear();
  background_ = nullptr;
  header_ = nullptr;
  note_ = nullptr;
  body_ = new QWidget(this);
  auto* inner = new QVBoxLayout(body_);
  inner->setSpacing(0);
  const ColorScheme s = ui::currentScheme();

  if (kind_ == AIParamKind::background) {
    inner->setContentsMargins(0, 0, 0, 0);
    column_->setContentsMargins(0, 0, 0, 0);
    // Without a background variable the body stays bare and empty() returns true.
    if (const std::optional<AITemplateVariable> variable = backgroundVariable(model)) {
      const QString key = variable->key;
      background_ = new AIVectorBackgroundList(
          *variable, backgroundSelection(model),
          [this, key](const QString& value) {
            choose([&] {
              // Checked again at click time: if the model is gone or has no background variable
              // any more, nothing is written, but the popover still closes. The inner lambda may
              // capture by reference because choose() runs it before returning.
              if (model_ && backgroundVariable(*model_)) model_->vectorController().setComposerVar(key, value);
            });
          },
          body_);
      background_->setAccessibleName(variable->label);
      background_->setFixedWidth(kWidth);
      inner->addWidget(background_);
    }
  } else {
    column_->setContentsMargins(6, 6, 6, 6);
    inner->setContentsMargins(0, 0, 0, 0);
    const bool ratio = kind_ == AIParamKind::ratio;
    header_ = plainLabel(paramText(ratio ? "desktop.aiimage.param.ratioTitle" : "desktop.aiimage.param.countHeader"),
                         11.5, QFont::DemiBold, body_);
    header_->setContentsMargins(10, 6, 10, 4);
    colourLabel(header_, mutedText(s));
    inner->addWidget(header_);
    body_->setAccessibleName(header_->text());
    const AIComposerDraft& draft = model.published().composer;
    if (ratio) {
      // The order here is the order of the rows on screen and in options().
      for (AIRatio r : {AIRatio::autoRatio, AIRatio::square, AIRatio::portrait, AIRatio::landscape}) {
        auto* option = new AIParamOption({aiRatioIcon(r), aiRatioTitle(r), aiRatioSubtitle(r), draft.ratio == r,
                                          [this, r] {
                                            choose([&] {
                                              if (model_) setRatio(*model_, r);
                                            });
                                          }},
                                         body_);
        options_.push_back(option);
        inner->addWidget(option);
      }
    } else {
      auto* row = new QWidget(body_);
      auto* cells = new QHBoxLayout(row);
      cells->setContentsMargins(4, 4, 4, 4);
      cells->setSpacing(4);
      for (qint64 n : aiCountCells(aiCountLimit(model))) {
        auto* cell = new AICountCell(
            n, draft.count == n,
            [this, n] {
              choose([&] {
                if (model_) setCount(*model_, n);
              });
            },
            row);
        cells_.push_back(cell);
        // Equal stretch shares the row evenly: of 224, the margins leave 216, and four cells with
        // three gaps of 4 get 51 each.
        cells->addWidget(cell, 1);
      }
      inner->addWidget(row);
    }
    inner->addSpacing(4);
    noteRule_ = new QWidget(body_);
    noteRule_->setFixedHeight(1);
    noteRule_->setAutoFillBackground(true);
    QPalette rule = noteRule_->palette();
    rule.setColor(QPalette::Window, aikit::hairline(s));
    noteRule_->setPalette(rule);
    inner->addWidget(noteRule_);
    note_ = plainLabel(paramText(ratio ? "desktop.aiimage.param.ratioNote" : "desktop.aiimage.param.countNote"), 11.5,
                       QFont::Normal, body_);
    note_->setWordWrap(true);
    note_->setContentsMargins(10, 6, 10, 4);
    colourLabel(note_, mutedText(s));
    inner->addWidget(note_);
    // The fixed width gives the wrapping note a definite line length, from which its height
    // follows.
    body_->setFixedWidth(kWidth - 12);
  }
  column_->addWidget(body_);
  // A child created in an already visible parent starts hidden, and a box layout counts hidden
  // widgets as nothing. Showing the body before adjustSize() lets the new size include it, and
  // only then are listeners told to measure.
  body_->show();
  adjustSize();
  emit rebuilt();
}

// Draws nothing, so the panel painted by AIParamPopup::paintEvent shows through behind the rows.
void AIParamPopover::paintEvent(QPaintEvent*) {}

void AIParamPopover::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // Colours follow the scheme; the rebuild picks them anew.
  }
  QWidget::changeEvent(event);
}

// --- the popup window ---

AIParamPopup::AIParamPopup(AIParamKind kind, AIImageViewModel& model, std::function<void()> onClose,
                           std::function<void(QPoint)> onOutsidePress, std::function<void(bool)> onClosed,
                           QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      onOutsidePress_(std::move(onOutsidePress)),
      onClosed_(std::move(onClosed)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // A press outside only closes it; the composer acts on a press on another tool button itself.
  setAttribute(Qt::WA_NoMouseReplay);
  content_ = new AIParamPopover(kind, model, std::move(onClose), this);
  // The content's constructor has already built once and emitted rebuilt() unheard; this
  // connection serves the later rebuilds, whose size may differ.
  connect(content_, &AIParamPopover::rebuilt, this, &AIParamPopup::place);
}

// With no screen at all an empty rectangle is passed, and place() then skips the fitting and
// clamping.
void AIParamPopup::anchorTo(const QRect& anchor) {
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  anchorTo(anchor, screen ? screen->availableGeometry() : QRect());
}

void AIParamPopup::anchorTo(const QRect& anchor, const QRect& screen) {
  anchor_ = anchor;
  screen_ = screen;
  place();
}

// The panel in window coordinates. The window has room for one arrow: above the panel when it
// points up, below it otherwise. The result depends on arrowUp_, so place() sets that first.
QRectF AIParamPopup::panelRect() const {
  const QSize inner = content_->sizeHint();
  const double top = kShadow + (arrowUp_ ? kArrow : 0);
  return QRectF(kShadow, top, inner.width(), inner.height());
}

// Computes the panel's global position first and derives the window's from it by taking off the
// shadow margin and, for an upward arrow, the arrow's height.
void AIParamPopup::place() {
  const QSize inner = content_->sizeHint();
  const QSize outer(inner.width() + 2 * kShadow, inner.height() + kArrow + 2 * kShadow);
  // Below the button when the panel fits there, else above it.
  const int below = anchor_.bottom() + 1 + 2;
  const int above = anchor_.top() - 2 - (inner.height() + kArrow);
  // Above is chosen only when the panel does not fit below and does fit above. If neither side has
  // room it goes below, and the clamping moves it back on screen.
  arrowUp_ = screen_.isEmpty() || below + inner.height() + kArrow <= screen_.bottom() + 1 || above < screen_.top();
  int panelX = anchor_.center().x() - inner.width() / 2;
  int panelY = arrowUp_ ? below + kArrow : above;
  if (!screen_.isEmpty()) {
    // std::clamp needs a lower bound no greater than the upper one. The inner max ensures that for
    // a panel larger than the screen, which then lines up with the left or top edge.
    panelX = std::clamp(panelX, screen_.left(), std::max(screen_.left(), screen_.right() + 1 - inner.width()));
    panelY = std::clamp(panelY, screen_.top(), std::max(screen_.top(), screen_.bottom() + 1 - inner.height()));
  }
  // The arrow points at the button's centre, kept on the panel's straight edge.
  arrowX_ = std::clamp(anchor_.center().x() - panelX, 18, std::max(18, inner.width() - 18));
  resize(outer);
  move(panelX - kShadow, panelY - kShadow - (arrowUp_ ? kArrow : 0));
  content_->move(panelRect().topLeft().toPoint());
  update();
}

void AIParamPopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  const QRectF panel = panelRect();
  const ui::KVShadowList shadows{{hexAt("#1B2532", 0.12), 18, 0, 6}, {hexAt("#1B2532", 0.06), 2, 0, 1}};
  ui::paintTokenShadow(p, panel, 12, shadows, s);
  QPainterPath shape;
  shape.addRoundedRect(panel, 12, 12);
  QPainterPath arrow;
  const double ax = panel.left() + arrowX_;
  if (arrowUp_) {
    // The arrow's base reaches half a pixel into the panel, so united() merges the two into one
    // outline with no line between them.
    arrow.moveTo(ax - kArrow, panel.top() + 0.5);
    arrow.lineTo(ax, panel.top() - kArrow);
    arrow.lineTo(ax + kArrow, panel.top() + 0.5);
  } else {
    arrow.moveTo(ax - kArrow, panel.bottom() - 0.5);
    arrow.lineTo(ax, panel.bottom() + kArrow);
    arrow.lineTo(ax + kArrow, panel.bottom() - 0.5);
  }
  arrow.closeSubpath();
  shape = shape.united(arrow);
  p.setPen(QPen(aikit::hairline(s), 1));
  p.setBrush(paramDark(s) ? ui::cachedHexColor("#1A2330") : QColor(Qt::white));
  p.drawPath(shape);
}

void AIParamPopup::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Set before close(), because hideEvent passes this flag on to onClosed.
    escape_ = true;
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// A Qt popup also receives presses outside its window, and those are told apart here by position.
// The transparent shadow margin counts as inside, so a press there does not close it.
void AIParamPopup::mousePressEvent(QMouseEvent* event) {
  if (!rect().contains(event->position().toPoint())) {
    // The position is taken while the popup is still open. Closing then runs hideEvent, so
    // onClosed comes before onOutsidePress.
    const QPoint at = event->globalPosition().toPoint();
    close();
    if (onOutsidePress_) onOutsidePress_(at);
    return;
  }
  QWidget::mousePressEvent(event);
}

// Choice, Escape and outside press all end here once the window hides, which makes this the single
// place that reports closing. The flag limits it to one report in the popup's lifetime, so a later
// hide is silent.
void AIParamPopup::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (closedReported_) return;
  closedReported_ = true;
  if (onClosed_) onClosed_(escape_);
}

}  // namespace kelvane
