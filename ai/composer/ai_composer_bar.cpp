/*
 * Builds the prompt input area of an image page and keeps it in step with the view model. Data
 * flows one way: a model or theme change calls refresh(), which hands new inputs to the chips,
 * reference thumbnails, text view, bottom row and slash menu. User actions go back through
 * callbacks that change the model, and its changed signal starts the next refresh. The bottom row
 * measures its variants first and then lays out by hand the one that fits. The parameter popover
 * follows openParam_ through syncPopup(), and the slash menu moves into the window when first
 * shown, so both need care at destruction.
 */
#include "ai_composer_bar.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "ai_composer_state.h"
#include "ai_composer_text_view.h"
#include "ai_controls.h"
#include "ai_flow_layout.h"
#include "ai_kit_paint.h"
#include "ai_param_popover.h"
#include "ai_ref_thumb.h"
#include "ai_reference_intake.h"
#include "ai_reference_picker.h"
#include "ai_send_button.h"
#include "ai_send_flow.h"
#include "ai_slash_menu.h"
#include "ai_turn_display.h"
#include "ai_vector_composer_views.h"
#include "ai_vector_flow.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using ui::ColorScheme;

namespace {

QString barText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
bool barDark(ColorScheme s) { return s == ColorScheme::dark; }
// No selected template counts as not vector, so callers can pass the optional as it is.
bool isVector(const std::optional<AITemplate>& t) { return t && t->kind == QLatin1String("vector"); }

constexpr double kCardRadius = 18;
constexpr int kSideGap = 6;  // between the tool row, the spacer and the send area
// Counted into each variant's ideal width, so a row that only just fits still has 6 + 8 + 6 = 20
// between the tools and the send area.
constexpr int kMinSpacer = 8;
constexpr int kSendSpacing = 10;

ui::KVShadowList cardShadows() { return {{hexAt("#1B2532", 0.04), 2, 0, 1}, {hexAt("#1B2532", 0.05), 16, 0, 6}}; }

// Replaces only the text colour and keeps the rest of the label's palette.
void colour(QLabel* label, const QColor& c) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, c);
  label->setPalette(palette);
}

// The footer's sparkles symbol.
class SparklesMark : public QWidget {
 public:
  explicit SparklesMark(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, QStringLiteral("sparkles"), QRectF(rect()), hexIn(ui::currentScheme(), "#7C8AA0", "#7E8BA0"));
  }
};

// The reference area: it paints the add tile's pulse ring around the tile.
class AIRefArea : public QWidget {
 public:
  explicit AIRefArea(QWidget* parent) : QWidget(parent) {}
  // Null until the bar has created the tile, which needs this area as its parent; painting skips
  // the ring until then.
  AIAddRefTile* tile = nullptr;

 protected:
  // The ring lies outside the tile's own rectangle, where the tile cannot paint, so its parent
  // draws it.
  void paintEvent(QPaintEvent*) override {
    if (!tile) return;
    QPainter p(this);
    tile->paintRing(p);
  }
};

}  // namespace

// Mode 0 keeps the note and the estimate, mode 1 keeps the note only if it is a warning, and any
// other mode drops both. Measuring and layout both go through this function, so the width reserved
// matches what is shown.
AINoteChoice aiNoteChoice(const AISendButtonModel& model, int noteMode) {
  switch (noteMode) {
    case 0: return {model.note, model.estimateNote};
    case 1: return {model.noteWarn ? model.note : std::nullopt, std::nullopt};
    default: return {};
  }
}

// --- the bottom bar ---

AIComposerBottomBar::AIComposerBottomBar(AIToolRow::Actions tools, std::function<void()> send, QWidget* sendHost,
                                         QWidget* parent)
    : QWidget(parent), sendHost_(sendHost ? sendHost : this) {
  // The height depends on the width, because a narrow bar stacks into two rows; this flag makes
  // the parent layout ask heightForWidth().
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  tools_ = new AIToolRow(std::move(tools), this);
  notes_ = new AINoteGroup({}, this);
  // The button is a child of the host, which may be an ancestor of this bar. Its position then has
  // to be mapped, and its visibility does not follow the bar by itself. The action is given only
  // here; apply() carries it over.
  send_ = new AISendButton({{}, false, std::move(send)}, sendHost_);
  // It follows the bar wherever the widgets between them move it.
  for (QWidget* w = parent; w && w != sendHost_; w = w->parentWidget()) w->installEventFilter(this);
  // These hidden twins take inputs only to be measured, so trying out a variant does not disturb
  // the widgets on screen.
  measureNotes_ = new AINoteGroup({}, this);
  measureNotes_->hide();
  measureSend_ = new AISendButton({{}, true, {}}, this);
  measureSend_->hide();
}

// The ideal widths must be renewed before apply(), which chooses the variant from them. The
// geometry is always announced, since new content can change the size hint even if the variant
// stays the same.
void AIComposerBottomBar::setContent(Content content) {
  content_ = std::move(content);
  metrics_.ideal = idealWidths();
  apply();
  updateGeometry();
}

// The visible capsule is the button's size hint without its contents margins. placeSend() adds the
// margins back when it sets the real geometry.
QSize AIComposerBottomBar::capsuleSize() const {
  measureSend_->setInputs({content_.send, true, {}});
  return measureSend_->sizeHint().shrunkBy(measureSend_->contentsMargins());
}

// The width the send side needs in a given note mode: the capsule alone, or the notes, a gap of 10
// and the capsule. It is measured on the hidden twins, so it may be called for modes that are not
// in use.
double AIComposerBottomBar::sendAreaWidth(int noteMode) const {
  const AINoteChoice notes = aiNoteChoice(content_.send, noteMode);
  double width = capsuleSize().width();
  if (notes.present()) {
    measureNotes_->setInputs({notes.note, content_.send, content_.mode, true, notes.estimate});
    width += measureNotes_->sizeHint().width() + kSendSpacing;
  }
  return width;
}

// Gives the full width each row variant needs, keyed by its index in the variant table. For
// example, tools of 200 and a send area of 120 need 200 + 6 + 8 + 6 + 120 = 340.
std::map<int, double> AIComposerBottomBar::idealWidths() const {
  std::map<int, double> ideal;
  for (int index = 0; index < static_cast<int>(kAIComposerRowVariants.size()); ++index) {
    const AIRowVariant v = kAIComposerRowVariants[static_cast<std::size_t>(index)];
    ideal[index] = aiToolRowWidth(content_.rows[static_cast<std::size_t>(v.density)]) + kSideGap + kMinSpacer +
                   kSideGap + sendAreaWidth(v.noteMode);
  }
  return ideal;
}

// Works on a copy of the metrics, so a layout may ask about any width without changing the variant
// now in use.
int AIComposerBottomBar::heightForWidth(int width) const {
  AIBarMetrics m = metrics_;
  m.available = width;
  const int send = capsuleSize().height();
  // No variant fits, so the row is stacked; the gap of 6 must match the one apply() puts between
  // the two rows.
  if (!aiChooseRowVariant(m)) return kAIToolButtonHeight + 6 + send;
  return std::max({kAIToolButtonHeight, send, static_cast<int>(notes_->sizeHint().height())});
}

// The preferred width is that of variant 0, the first key of the map, or 0 before any content is
// set. The height is worked out for the real width as soon as there is one.
QSize AIComposerBottomBar::sizeHint() const {
  const int ideal = static_cast<int>(std::ceil(metrics_.ideal.empty() ? 0 : metrics_.ideal.begin()->second));
  return {ideal, heightForWidth(width() > 0 ? width() : ideal)};
}

// A minimum width of 0 lets the parent shrink the bar below every variant's ideal width, which is
// what leads to the stacked form.
QSize AIComposerBottomBar::minimumSizeHint() const { return {0, kAIToolButtonHeight}; }

// Only the available width changes here; the ideal widths depend on the content alone and stay
// valid.
void AIComposerBottomBar::resizeEvent(QResizeEvent*) {
  metrics_.available = width();
  apply();
}

void AIComposerBottomBar::moveEvent(QMoveEvent*) { placeSend(); }
void AIComposerBottomBar::showEvent(QShowEvent*) { placeSend(); }
// The send button may belong to another widget, so hiding the bar would otherwise leave it on
// screen.
void AIComposerBottomBar::hideEvent(QHideEvent*) { send_->hide(); }

// The watched widgets lie between the bar and the host. When one of them moves, the bar gets no
// move event of its own, yet its place within the host has changed. The event itself is passed on.
bool AIComposerBottomBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) placeSend();
  return QWidget::eventFilter(watched, event);
}

// Puts the button so that its capsule, not its outer rectangle, covers sendCapsule_, which is kept
// in the bar's coordinates. With margins of 8, a capsule mapped to (300, 40) puts the widget at
// (292, 32).
void AIComposerBottomBar::placeSend() {
  if (!sendHost_) return;
  const QMargins m = send_->contentsMargins();
  const QPoint at = sendHost_ == this ? sendCapsule_.topLeft() : mapTo(sendHost_, sendCapsule_.topLeft());
  send_->setGeometry(QRect(at - QPoint(m.left(), m.top()), send_->sizeHint()));
  send_->setVisible(isVisible());
  send_->raise();
}

// Chooses the variant for the current width and lays out the tools, notes and send button by hand.
// No chosen variant means the stacked form, which takes density 2 and note mode 2.
void AIComposerBottomBar::apply() {
  const std::optional<int> chosen = aiChooseRowVariant(metrics_);
  // The layout is asked for a new height only when the bar changes between one row and two, not on
  // each resize.
  const bool heightChanges = chosen.has_value() != variant_.has_value();
  variant_ = chosen;
  const int density = chosen ? kAIComposerRowVariants[static_cast<std::size_t>(*chosen)].density : 2;
  const int noteMode = chosen ? kAIComposerRowVariants[static_cast<std::size_t>(*chosen)].noteMode : 2;
  tools_->setLook(content_.rows[static_cast<std::size_t>(density)]);
  // setInputs() replaces all the inputs at once, so the action given at construction has to be
  // passed along again.
  send_->setInputs({content_.send, false, send_->inputs().action});
  const AINoteChoice notes = aiNoteChoice(content_.send, noteMode);
  notes_->setInputs({notes.note, content_.send, content_.mode, false, notes.estimate});
  // Whether the notes are shown is decided here; notes_->isVisible() is false for every child
  // until the window itself is shown, so it cannot tell whether to place them.
  const bool showNotes = notes.present() && chosen.has_value();
  notes_->setVisible(showNotes);
  const QSize tools = tools_->sizeHint();
  const QSize send = send_->sizeHint().shrunkBy(send_->contentsMargins());
  const QSize noteSize = notes_->sizeHint();
  if (chosen) {
    // Everything is centred on the tallest of the three. The tools start at the left edge and the
    // send button ends at the right edge, so spare width collects between them.
    const int h = std::max({tools.height(), send.height(), noteSize.height()});
    tools_->setGeometry(0, (h - tools.height()) / 2, tools.width(), tools.height());
    const int sendX = width() - send.width();
    sendCapsule_ = QRect(sendX, (h - send.height()) / 2, send.width(), send.height());
    if (showNotes)
      notes_->setGeometry(sendX - kSendSpacing - noteSize.width(), (h - noteSize.height()) / 2, noteSize.width(),
                          noteSize.height());
  } else {
    // Stacked: the tightest tools on a row of their own, the send button alone at the right below.
    tools_->setGeometry(0, 0, tools.width(), tools.height());
    sendCapsule_ = QRect(width() - send.width(), tools.height() + 6, send.width(), send.height());
  }
  placeSend();
  if (heightChanges) updateGeometry();
}

// --- the bar ---

AIComposerBar::AIComposerBar(AIImageViewModel& model, std::function<void(bool)> openPicker, QWidget* parent)
    : QWidget(parent), model_(&model), openPicker_(std::move(openPicker)) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(32, 0, 32, 16);
  outer->setSpacing(0);
  column_ = new QWidget(this);
  column_->setMaximumWidth(780);
  outer->addWidget(column_, 1);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Quick template chips, the end fading out.
  quick_ = new QScrollArea(column_);
  quick_->setFrameShape(QFrame::NoFrame);
  quick_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  quick_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  quick_->setWidgetResizable(false);
  quick_->setAutoFillBackground(false);
  quick_->viewport()->setAutoFillBackground(false);
  QPalette clear = quick_->palette();
  clear.setColor(QPalette::Window, Qt::transparent);
  clear.setColor(QPalette::Base, Qt::transparent);
  quick_->setPalette(clear);
  quick_->viewport()->setPalette(clear);
  quickBody_ = new QWidget;
  quickBody_->setAttribute(Qt::WA_TranslucentBackground);
  quickLayout_ = new QHBoxLayout(quickBody_);
  quickLayout_->setContentsMargins(2, 2, 2, 2);
  quickLayout_->setSpacing(6);
  // The body takes exactly the size its chips need. As the scroll area does not resize its widget,
  // a long row scrolls instead of being squeezed.
  quickLayout_->setSizeConstraint(QLayout::SetFixedSize);
  quick_->setWidget(quickBody_);
  quick_->setAccessibleName(barText("desktop.aiimage.empty.features"));
  // The effect starts without a mask; eventFilter() sets one on each resize of the viewport,
  // because the gradient depends on its width.
  auto* fade = new QGraphicsOpacityEffect(quick_->viewport());
  quick_->viewport()->setGraphicsEffect(fade);
  quick_->viewport()->installEventFilter(this);
  column->addWidget(quick_);
  quickGap_ = new QWidget(column_);
  quickGap_->setFixedHeight(10);
  column->addWidget(quickGap_);

  // The input card.
  card_ = new QWidget(column_);
  card_->setAttribute(Qt::WA_TranslucentBackground);
  cardLayout_ = new QVBoxLayout(card_);
  cardLayout_->setContentsMargins(0, 0, 0, 0);
  cardLayout_->setSpacing(0);
  bannerBox_ = new QWidget(card_);
  auto* bannerLayout = new QVBoxLayout(bannerBox_);
  bannerLayout->setContentsMargins(14, 12, 14, 0);
  banner_ = new AIVectorMultiImageBanner(bannerBox_);
  bannerLayout->addWidget(banner_);
  cardLayout_->addWidget(bannerBox_);
  auto* area = new AIRefArea(card_);
  refArea_ = area;
  flow_ = new AIFlowLayout(refArea_, 8, 8);
  flow_->setContentsMargins(14, 12, 14, 0);
  cardLayout_->addWidget(refArea_);
  addTile_ = new AIAddRefTile(
      false, [this] { pickReferences(); }, refArea_);
  area->tile = addTile_;
  flow_->addWidget(addTile_);
  tip_ = new QWidget(refArea_);
  tip_->setFixedHeight(56);
  auto* tipRow = new QHBoxLayout(tip_);
  tipRow->setContentsMargins(0, 0, 0, 0);
  tipRow->setSpacing(4);
  tipText_ = new QLabel(tip_);
  tipText_->setTextFormat(Qt::PlainText);
  tipText_->setFont(ui::uiFont(12, QFont::DemiBold));
  tipRow->addWidget(tipText_);
  tipDot_ = new QLabel(QStringLiteral("\u00B7"), tip_);
  tipDot_->setFont(ui::uiFont(12));
  tipRow->addWidget(tipDot_);
  sample_ = new AILinkButton({barText("desktop.aiimage.composer.useSample"), 12, [this] { useSample(); }}, tip_);
  tipRow->addWidget(sample_);
  flow_->addWidget(tip_);

  AIComposerTextView::Inputs inputs;
  // The token is passed at construction already; text, colours and callbacks follow in
  // refreshInput(), which the refresh at the end of this constructor runs.
  inputs.focusToken = grantedFocusToken(model);
  text_ = new AIComposerTextView(inputs, card_);
  input()->setAccessibleName(barText("desktop.aiimage.composer.a11yInput"));
  input()->setFixedHeight(static_cast<int>(inputHeight_));
  cardLayout_->addWidget(input());

  auto* bottomBox = new QWidget(card_);
  auto* bottomLayout = new QVBoxLayout(bottomBox);
  bottomLayout->setContentsMargins(10, 6, 10, 10);
  // The bar itself is passed as the send button's host. A child is clipped to its parent, so this
  // lets the button's margins reach beyond the bottom box.
  bottom_ = new AIComposerBottomBar(
      AIToolRow::Actions{[this] { pickReferences(); }, [this](AIParamKind kind) { toggleParam(kind); },
                         [this] {
                           if (model_) clearTemplate(*model_);
                         }},
      [this] {
        if (!model_) return;
        performSendButtonAction(*model_, openPicker_ ? openPicker_ : referencePanelOpener(*model_, this));
      },
      this, bottomBox);
  bottomLayout->addWidget(bottom_);
  cardLayout_->addWidget(bottomBox);
  column->addWidget(card_);

  // The footer line.
  auto* footGap = new QWidget(column_);
  footGap->setFixedHeight(8);
  column->addWidget(footGap);
  footerRow_ = new QWidget(column_);
  auto* footer = new QHBoxLayout(footerRow_);
  footer->setContentsMargins(0, 0, 0, 0);
  footer->setSpacing(6);
  footer->addStretch(1);
  sparkles_ = new SparklesMark(footerRow_);
  footer->addWidget(sparkles_);
  footText_ = new QLabel(footerRow_);
  footText_->setTextFormat(Qt::PlainText);
  footText_->setFont(ui::uiFont(11.5));
  footer->addWidget(footText_);
  footer->addStretch(1);
  column->addWidget(footerRow_);

  // The slash menu lies over whatever is above the card, so it lives in the window.
  menu_ = new AISlashMenuView({}, this);
  menu_->hide();
  auto* menuOpacity = new QGraphicsOpacityEffect(menu_);
  menuOpacity->setOpacity(1.0);
  menu_->setGraphicsEffect(menuOpacity);
  menuFade_.setDuration(140);
  menuFade_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&menuFade_, &QVariantAnimation::valueChanged, this,
          [menuOpacity](const QVariant& v) { menuOpacity->setOpacity(v.toDouble()); });
  // Both the fade in and the fade out end here, and only after a fade out may the menu be hidden.
  connect(&menuFade_, &QVariantAnimation::finished, this, [this] {
    if (!menuShown_) menu_->hide();
  });

  focusAnimation_.setDuration(140);
  focusAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&focusAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    focusLevel_ = v.toDouble();
    update();
  });

  // Installed only now, because the filter calls placeMenu(), which needs the menu to exist.
  card_->installEventFilter(this);
  connect(&model, &AIImageViewModel::changed, this, &AIComposerBar::refresh);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &AIComposerBar::refresh);
  // The first refresh comes last, since it touches all the widgets created above.
  refresh();
}

AIComposerBar::~AIComposerBar() {
  // The slash menu may live in the window, which can outlive the bar; its actions call the bar.
  menuFade_.stop();
  // A menu still parented to the bar is deleted along with its other children.
  if (menu_ && menu_->parentWidget() != this) delete menu_;
  if (popup_) {
    // The connections are cut first, so no signal can reach the bar while the popover is being
    // deleted.
    popup_->disconnect();
    delete popup_.data();
  }
}

AIInputTextView* AIComposerBar::input() const { return text_->textView(); }
AISlashMenuView* AIComposerBar::slashMenu() const { return menu_; }
AIParamPopup* AIComposerBar::popup() const { return popup_; }

// The map is ordered by id, so the draft's list is walked instead to return the thumbnails in the
// order shown. A reference without a thumbnail is left out.
std::vector<AIRefThumb*> AIComposerBar::thumbnails() const {
  std::vector<AIRefThumb*> out;
  if (!model_) return out;
  for (const AIComposerRef& ref : model_->published().composer.refs)
    if (const auto found = thumbs_.find(ref.id); found != thumbs_.end()) out.push_back(found->second);
  return out;
}

void AIComposerBar::reportInputHeight(double height) {
  // No value means the current height stays, and then neither the layout nor the menu is touched.
  if (const std::optional<double> next = aiInputHeightFor(inputHeight_, height)) {
    inputHeight_ = *next;
    input()->setFixedHeight(static_cast<int>(std::lround(inputHeight_)));
    placeMenu();
  }
}

// The kind already open closes and another one replaces it. The popover is synced before the
// refresh, because syncPopup() may clear openParam_ again when the kind has no button, and the
// tool row is drawn from that value.
void AIComposerBar::toggleParam(AIParamKind kind) {
  openParam_ = openParam_ == kind ? std::nullopt : std::optional(kind);
  syncPopup();
  refresh();
}

void AIComposerBar::pickReferences() {
  if (!model_) return;
  if (openPicker_)
    pickReferenceImages(*model_, openPicker_);
  else
    openReferencePicker(*model_, this);
}

void AIComposerBar::useSample() {
  if (!model_) return;
  QCoro::Task<> task = useTemplateSample(model_);
  Q_UNUSED(task);
}

// With reduced motion, or while hidden, the ring jumps to its end state. Otherwise it fades from
// the level it has now, so losing focus at level 0.4 fades from 0.4 to 0 without a jump to full
// strength.
void AIComposerBar::setFocused(bool focused) {
  if (focused == inputFocused_) return;
  inputFocused_ = focused;
  focusAnimation_.stop();
  if (ui::ThemeWatcher::shared().reduceMotion() || !isVisible()) {
    focusLevel_ = focused ? 1 : 0;
    update();
    return;
  }
  focusAnimation_.setStartValue(focusLevel_);
  focusAnimation_.setEndValue(focused ? 1.0 : 0.0);
  focusAnimation_.start();
}

void AIComposerBar::refresh() {
  // Setting inputs on the children can change the model, whose signal leads back here; the flag
  // makes such a nested call return at once.
  if (!model_ || refreshing_) return;
  refreshing_ = true;
  AIImageViewModel& model = *model_;
  const ColorScheme s = ui::currentScheme();
  const std::optional<AIComposerLock> lock = composerLock(model);
  const std::optional<AITemplate> selected = selectedTemplate(model);

  refreshChips();
  bannerBox_->setVisible(showsVectorMultiImageBanner(model));
  refreshReferences();
  refreshInput();

  AIComposerBottomBar::Content content;
  // The looks for all three densities are handed over together, so the bottom row can measure each
  // variant and switch between them on resize without asking the model again.
  for (int density = 0; density < 3; ++density)
    content.rows[static_cast<std::size_t>(density)] = aiToolRowLook(model, density, !lock.has_value(), openParam_);
  content.send = composerSendButton(model);
  content.mode = composerMode(model);
  bottom_->setContent(std::move(content));

  footText_->setText(
      barText(isVector(selected) ? "desktop.aiimage.vector.composer.durationHint" : "desktop.aiimage.composer.foot"));
  colour(footText_, hexIn(s, "#7C8AA0", "#7E8BA0"));
  refreshSlashMenu();
  // A popover of a kind that is gone (the template changed under it) closes.
  if (openParam_ && !bottom_->toolRow()->button(openParam_)) {
    openParam_.reset();
    syncPopup();
  }
  refreshing_ = false;
  update();
}

// Chips are rebuilt only when the list of templates changes; otherwise the existing ones just get
// new inputs, which keeps them alive while the user types or clicks.
void AIComposerBar::refreshChips() {
  AIImageViewModel& model = *model_;
  const bool shown = canPickTemplate(model);
  quick_->setVisible(shown);
  quickGap_->setVisible(shown);
  const std::vector<AITemplate> listed = shown ? visibleTemplates(model) : std::vector<AITemplate>{};
  if (listed != chipTemplates_) {
    // Deletion is deferred, because a click on one of these chips may be what led to this refresh.
    for (AIQuickChip* chip : chips_) chip->deleteLater();
    chips_.clear();
    chipTemplates_ = listed;
    for (const AITemplate& t : listed) {
      auto* chip = new AIQuickChip({t, false, {}}, quickBody_);
      quickLayout_->addWidget(chip);
      chips_.push_back(chip);
    }
  }
  const std::optional<qint64> chosen = model.published().composer.templateId;
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    // The callback keeps its own copy of the template, so it stays valid after chipTemplates_ is
    // replaced.
    const AITemplate t = chipTemplates_[i];
    chips_[i]->setInputs({t, chosen == t.id, [this, t] {
                            if (model_) selectTemplate(*model_, t, true, [this] { pickReferences(); });
                          }});
  }
  // The scroll area does not take on its content's height, so it is fixed to the height of the
  // chips.
  quickBody_->adjustSize();
  quick_->setFixedHeight(quickBody_->sizeHint().height());
}

void AIComposerBar::refreshReferences() {
  AIImageViewModel& model = *model_;
  const AIComposerDraft& draft = model.published().composer;
  const std::optional<AITemplate> selected = selectedTemplate(model);
  const bool vector = isVector(selected);
  // The tip is due when the chosen template needs an image and the draft has none yet.
  const bool tipDue = selected && selected->requiresImage && draft.refs.empty();
  const qint64 limit = maxRefs(model);

  // Thumbnails by reference id, in the draft's order.
  std::map<QUuid, AIRefThumb*> kept;
  // Counts places in the flow layout, which must end up in this order: thumbnails, fit badge, add
  // tile, tip.
  int index = 0;
  for (const AIComposerRef& ref : draft.refs) {
    const bool gif = vector && model.vectorController().firstFrameOnly().contains(ref.id);
    AIRefThumb::Inputs in{ref, gif ? std::optional(QStringLiteral("GIF")) : std::nullopt,
                          barText("desktop.aiimage.vector.input.gifFirstFrame"), [this, id = ref.id] {
                            if (model_) removeRef(*model_, id);
                          }};
    AIRefThumb* thumb = nullptr;
    if (const auto found = thumbs_.find(ref.id); found != thumbs_.end()) {
      thumb = found->second;
      // Reused thumbnails are taken out of thumbs_, so whatever is left after the loop has lost
      // its reference. With thumbnails a and b and a draft of b and c, b is reused, c is created
      // and a is removed.
      thumbs_.erase(found);
      thumb->setInputs(std::move(in));
    } else {
      thumb = new AIRefThumb(std::move(in), refArea_);
      flow_->addWidget(thumb);
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      thumb->show();
    }
    kept[ref.id] = thumb;
    flow_->moveWidget(thumb, index++);
  }
  for (auto& [id, thumb] : thumbs_) {
    flow_->removeWidget(thumb);
    thumb->hide();
    // Deferred, because the thumbnail's own remove callback may be what is running.
    thumb->deleteLater();
  }
  thumbs_ = std::move(kept);

  // The fit badge follows the only source of a vectorisation.
  const bool badge = vector && draft.refs.size() == 1;
  if (badge) {
    if (!fitBadge_) {
      fitBadge_ = new AIVectorFitBadge(std::nullopt, refArea_);
      flow_->addWidget(fitBadge_);
    }
    fitBadge_->setDisplay(vectorCheckDisplay(model, draft.refs.front().id));
    flow_->moveWidget(fitBadge_, index++);
    fitBadge_->show();
  } else if (fitBadge_) {
    flow_->removeWidget(fitBadge_);
    fitBadge_->deleteLater();
    fitBadge_ = nullptr;
  }

  // With a limit of 4, the tile shows for one to three references. With none it shows only while
  // the tip is due, and at four it disappears.
  const bool addShown = (!draft.refs.empty() || tipDue) && static_cast<qint64>(draft.refs.size()) < limit;
  addTile_->setNeed(tipDue);
  addTile_->setVisible(addShown);
  // The tile keeps its place in the order even while hidden, so it appears in the right spot
  // later.
  flow_->moveWidget(addTile_, index++);

  tip_->setVisible(tipDue && selected);
  if (tipDue && selected) {
    const ColorScheme s = ui::currentScheme();
    tipText_->setText(l10n::localizedString(QStringLiteral("desktop.aiimage.composer.needImageTip"), {selected->name}));
    colour(tipText_, hexIn(s, "#2767D6", "#44B4DC"));
    colour(tipDot_, hexIn(s, "#2767D6", "#44B4DC"));
    // The sample link and the dot before it are offered only for a template that has an icon.
    const bool sample = selectedTemplateIcon(model).has_value();
    tipDot_->setVisible(sample);
    sample_->setVisible(sample);
  }
  flow_->moveWidget(tip_, index++);
  // With no references and no tip the whole area is hidden and takes no space in the card.
  refArea_->setVisible(!draft.refs.empty() || tipDue);
  flow_->invalidate();
  refArea_->updateGeometry();
}

// Returns the last token that was let through. If the model goes from 3 to 4 while a sheet is
// open, the input still gets 3, and the first refresh after it closes passes 4.
qint64 AIComposerBar::grantedFocusToken(const AIImageViewModel& model) {
  // A sheet or the lightbox over the page keeps the focus; the input takes it once they close.
  if (!model.published().modal && !model.published().lightbox) focusGranted_ = model.published().focusToken;
  return focusGranted_;
}

void AIComposerBar::refreshInput() {
  AIImageViewModel& model = *model_;
  const ColorScheme s = ui::currentScheme();
  const std::optional<AIComposerLock> lock = composerLock(model);
  AIComposerTextView::Inputs inputs;
  inputs.text = {[this] { return model_ ? model_->published().composer.text : QString(); },
                 [this](const QString& typed) {
                   // Text equal to the draft is not published, which stops an echo: a refresh that
                   // sets the text would otherwise trigger another change and another refresh.
                   if (!model_ || typed == model_->published().composer.text) return;
                   model_->publish([&](AIImageViewModel::Published& state) { state.composer.text = typed; });
                 }};
  inputs.placeholder =
      composerPlaceholder(lock, selectedTemplate(model), composerMode(model), !model.published().composer.refs.empty());
  inputs.isEnabled = !lock.has_value();
  inputs.focusToken = grantedFocusToken(model);
  inputs.textColor = hexIn(s, "#1B2532", "#EAF0F7");
  inputs.placeholderColor = hexIn(s, "#7C8AA0", "#7E8BA0");
  inputs.caretColor = hexIn(s, "#2767D6", "#44B4DC");
  inputs.onSubmit = [this] {
    if (model_) sendFromComposer(*model_);
  };
  inputs.onPaste = [this](const QMimeData* mime) { return model_ && mime && pasteReferences(*model_, *mime); };
  inputs.onKey = [this](AIInputKey key) {
    return model_ && handleSlashKey(*model_, key, [this] { pickReferences(); });
  };
  inputs.onFocusChange = [this](bool focused) { setFocused(focused); };
  inputs.onHeightChange = [this](double height) { reportInputHeight(height); };
  text_->update(std::move(inputs));
}

void AIComposerBar::refreshSlashMenu() {
  AIImageViewModel& model = *model_;
  const bool shown = slashMenuShown(model);
  // The inputs are renewed only while the menu is due, so a menu fading out keeps its last rows.
  if (shown) {
    AISlashMenuView::Inputs menu;
    menu.listed = slashTemplates(model);
    menu.selection = slashSelection(model);
    menu.onPick = [this](const AITemplate& chosen) {
      if (model_) pickSlashTemplate(*model_, chosen, [this] { pickReferences(); });
    };
    menu.onHover = [this](qint64 row) {
      if (model_) model_->publish([&](AIImageViewModel::Published& state) { state.slashIndex = row; });
    };
    menu_->setInputs(std::move(menu));
  }
  // Nothing to show or hide, but the number of rows may have changed, and with it the height and
  // so the position.
  if (shown == menuShown_) {
    if (shown) placeMenu();
    return;
  }
  menuShown_ = shown;
  auto* effect = static_cast<QGraphicsOpacityEffect*>(menu_->graphicsEffect());
  menuFade_.stop();
  if (shown) {
    // It floats above the card, over the transcript: a child of the window.
    if (window() != this && menu_->parentWidget() != window()) {
      // Changing the parent hides a widget in Qt, so the menu must be shown again afterwards.
      menu_->setParent(window());
      menu_->setGraphicsEffect(effect);
    }
    placeMenu();
    menu_->show();
    menu_->raise();
  }
  if (ui::ThemeWatcher::shared().reduceMotion() || !isVisible()) {
    // A fade stopped halfway may have left the menu partly transparent, so full opacity is
    // restored before it is shown or hidden at once.
    effect->setOpacity(1.0);
    menu_->setVisible(shown);
    return;
  }
  menuFade_.setStartValue(effect->opacity() < 1.0 && menuFade_.state() == QAbstractAnimation::Running
                              ? effect->opacity()
                              : (shown ? 0.0 : 1.0));
  menuFade_.setEndValue(shown ? 1.0 : 0.0);
  menuFade_.start();
}

void AIComposerBar::placeMenu() {
  if (!menu_->parentWidget()) return;
  // The size has to be settled first, because the menu is placed by its bottom edge. With the
  // card's top at 500 and a height of 200 it goes to 500 - 8 - 200 = 292; a menu too tall for the
  // space stops at 0.
  menu_->adjustSize();
  const QPoint cardTop = card_->mapTo(menu_->parentWidget(), QPoint(0, 0));
  menu_->move(cardTop.x() + 10, std::max(0, cardTop.y() - 8 - menu_->height()));
  menu_->raise();
}

// Brings the popover in line with openParam_: it closes one of another kind, opens one if a kind
// is set, and does nothing if the right one is already open.
void AIComposerBar::syncPopup() {
  if (!model_) return;
  const std::optional<AIParamKind> kind = openParam_;
  if (popup_ && (!kind || popup_->kind() != *kind)) {
    AIParamPopup* old = popup_;
    // Cleared before hiding, so that a close callback set off by hide() finds no popover and
    // leaves openParam_ alone, which may already name the next parameter.
    popup_ = nullptr;
    old->disconnect();
    old->hide();
    old->deleteLater();
  }
  if (!kind || popup_) return;
  AIToolButton* button = bottom_->toolRow()->button(kind);
  if (!button) {
    // Without a button there is nothing to anchor to, so the request is dropped.
    openParam_.reset();
    return;
  }
  const AIParamKind opened = *kind;
  auto* popup = new AIParamPopup(
      opened, *model_,
      [this] {
        // Cleared first, since syncPopup() closes the popover only when no kind, or another one,
        // is set.
        openParam_.reset();
        syncPopup();
        refresh();
        input()->setFocus(Qt::PopupFocusReason);
      },
      [this, opened](QPoint at) {
        // A press on another parameter button switches to it; on its own button it only closes.
        QWidget* under = QApplication::widgetAt(at);
        AIToolRow* row = bottom_->toolRow();
        for (AIToolButton* b : row->buttons())
          if (under && (under == b || b->isAncestorOf(under)) && b->look().kind && *b->look().kind != opened &&
              !b->look().disabled) {
            const AIParamKind next = *b->look().kind;
            // Queued so that the popover can finish closing first. By then openParam_ should be
            // empty; if a kind is still set, the switch is skipped. The call is dropped if the bar
            // is destroyed in the meantime.
            QMetaObject::invokeMethod(
                this,
                [this, next] {
                  if (!openParam_) toggleParam(next);
                },
                Qt::QueuedConnection);
          }
      },
      [this](bool byEscape) {
        // Only a popover that closed by itself is cleaned up here; when syncPopup() closes one,
        // popup_ is already null.
        if (popup_ && openParam_) {
          openParam_.reset();
          popup_->deleteLater();
          popup_ = nullptr;
          refresh();
        }
        // Escape returns the focus to the input, whereas a press elsewhere leaves it where the
        // press put it.
        if (byEscape) input()->setFocus(Qt::PopupFocusReason);
      });
  popup_ = popup;
  popup->anchorTo(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
  popup->show();
}

// The bar paints the card's background, shadow and border, because the shadow and focus ring
// extend past the card widget's own rectangle.
void AIComposerBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ColorScheme s = ui::currentScheme();
  // The card's geometry is relative to the column, so the column's position is added. A card at
  // (0, 52) in a column at (32, 0) is painted at (32, 52).
  const QRectF card = QRectF(card_->geometry()).translated(column_->pos());
  ui::paintTokenShadow(p, card, kCardRadius, cardShadows(), s);
  p.setPen(Qt::NoPen);
  p.setBrush(barDark(s) ? hexAt("#161E2A", 0.97) : QColor(255, 255, 255, 247));
  p.drawRoundedRect(card, kCardRadius, kCardRadius);
  // The focus ring outside, the border on the edge.
  if (focusLevel_ > 0) {
    QColor ring = barDark(s) ? hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF");
    ring.setAlphaF(ring.alphaF() * static_cast<float>(focusLevel_));
    p.setPen(QPen(ring, 3));
    p.setBrush(Qt::NoBrush);
    // A pen 3 wide on a path 1.5 outside the card covers the band from its edge to 3 beyond it,
    // without overlapping the fill.
    p.drawRoundedRect(card.adjusted(-1.5, -1.5, 1.5, 1.5), kCardRadius + 1.5, kCardRadius + 1.5);
  }
  const QColor rest = aikit::hairline(s);
  const QColor focus = barDark(s) ? hexAt("#44B4DC", 0.45) : ui::cachedHexColor("#B4D6FB");
  // Blends all four channels in a straight line, so t = 0 gives the resting border and t = 1 the
  // focused one. An alpha of 0.2 and one of 0.6 meet at 0.4 halfway.
  auto mix = [](const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
  };
  p.setPen(QPen(mix(rest, focus, focusLevel_), 1));
  p.setBrush(Qt::NoBrush);
  // The inset of half a pixel keeps the line, 1 wide, wholly inside the card's edge.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5, kCardRadius - 0.5);
}

void AIComposerBar::resizeEvent(QResizeEvent*) { placeMenu(); }
void AIComposerBar::moveEvent(QMoveEvent*) { placeMenu(); }

void AIComposerBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ParentChange) placeMenu();
  QWidget::changeEvent(event);
}

bool AIComposerBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == quick_->viewport() && event->type() == QEvent::Resize) {
    // The last 8 percent of the chip row fades out.
    QLinearGradient mask(0, 0, quick_->viewport()->width(), 0);
    mask.setColorAt(0, Qt::black);
    mask.setColorAt(0.92, Qt::black);
    mask.setColorAt(1, Qt::transparent);
    static_cast<QGraphicsOpacityEffect*>(quick_->viewport()->graphicsEffect())->setOpacityMask(mask);
  }
  // The bar paints the card at this geometry and the menu hangs from its top edge, so both must
  // follow when the card moves or grows.
  if (watched == card_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    placeMenu();
    update();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kelvane
