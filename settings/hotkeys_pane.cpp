/*
 * Builds the hot-key settings tab around one model: a scrollable card of grouped action rows, with
 * a single bubble laid over the pane. Clicks in a row call the model, and its changed signal
 * brings the result back: the row derives a fresh KVHotKeyRowState and hands it to its combination
 * control, which paints from that copy and knows nothing of the model. The pane listens to the
 * same signal to place the bubble and to show the unsupported note. Showing the pane rebuilds the
 * rows if translation availability has changed, then reloads the model; hiding it or losing the
 * focus ends a recording.
 */
#include "hotkeys_pane.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "pane_parts.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

using ui::ColorScheme;
using A = KVHotKeyAction;
using Tag = KVHotKeyBubbleKind::Tag;

// The alpha is set on a local copy, so the colour held by the cache keeps its own. The opacity
// replaces the alpha rather than multiplying it.
QColor hexColor(const char* text, double opacity = 1.0) {
  QColor c = ui::cachedHexColor(text);
  c.setAlphaF(opacity);
  return c;
}
QColor white(double level, double opacity) { return QColor::fromRgbF(level, level, level, opacity); }
bool dark() { return ui::currentScheme() == ColorScheme::dark; }
// The scheme is read at each call, so a colour taken from here must not be stored across a scheme
// change; callers ask again while painting.
QColor pair(const QColor& light, const QColor& darkValue) { return dark() ? darkValue : light; }

QColor ink() { return pair(hexColor("#1B2532"), hexColor("#EAF0F7")); }
QColor secondaryInk() { return pair(hexColor("#5B6B82"), hexColor("#A6B2C4")); }
QColor tertiaryInk() { return pair(hexColor("#7C8AA0"), hexColor("#7E8BA0")); }
QColor warningInk() { return pair(hexColor("#B54708"), hexColor("#FDB022")); }
QColor brand() { return pair(hexColor("#2767D6"), hexColor("#44B4DC")); }
QColor hairline() { return pair(hexColor("#E9EEF5"), white(0.94, 0.1)); }
QColor neutralBorder() { return pair(hexColor("#D2DAE6"), white(0.94, 0.18)); }
QColor fieldFill() { return pair(hexColor("#FAFCFF"), hexColor("#18212D")); }

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

using SchemeText = panes::PaneText;

// A title of one line, cut at the tail when it does not fit.
class ElidedTitle : public QWidget {
 public:
  ElidedTitle(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setMinimumWidth(120);
    setToolTip(text_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // The hint never falls below the 120 minimum, and a longer title asks for its full width. The
  // layout may still shrink it to 120, where painting elides it and the tooltip holds the whole
  // text.
  QSize sizeHint() const override { return {std::max(120, int(std::ceil(ui::textWidth(text_, ui::uiFont(14))))), 20}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(ink());
    p.setFont(ui::uiFont(14));
    const QString shown = p.fontMetrics().elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }

 private:
  QString text_;
};

}  // namespace

// Takes a snapshot, so it must be derived again after each change of the model. The reset flag
// also reads the stored preference, which the model does not expose.
KVHotKeyRowState KVHotKeyRowState::of(const KVHotKeyPanelModel& model, KVHotKeyAction action) {
  const QString raw = hotkeys::rawValue(action);
  KVHotKeyRowState s;
  if (const auto it = model.combos().find(raw); it != model.combos().end()) s.currentCombo = it->second;
  s.isRecording = model.recording() == action;
  const auto ok = model.regOK().find(raw);
  // Only an explicit false counts as occupied. An action with no entry shows no badge, as its
  // combination was not lost to another program.
  s.isOccupied = ok != model.regOK().end() && !ok->second;
  if (model.rejectedGhost() && model.rejectedGhost()->action == raw) s.ghostCombo = model.rejectedGhost()->combo;
  // A save whose combination is occupied has its own tag and does not flash, so the occupied
  // border stays visible for it.
  s.isSavedFlash = model.bubble() && model.bubble()->action == raw && model.bubble()->kind.tag == Tag::saved;
  // A refused combination on an empty action counts as content: its keycaps show in place of the
  // unset prompt until the ghost goes.
  s.isUnset = !s.isRecording && !s.currentCombo && !s.ghostCombo;
  s.showsKeycaps = !s.isRecording && (s.ghostCombo || s.currentCombo);
  // Reset needs both a default to return to and a stored preference that overrides it.
  s.canReset = hotkeys::defaultCombo(action).has_value() && KVHotKeyPref::load(action).has_value();
  // An action without a combination still gets the menu when it can be reset. The condition
  // matches the items of buildMenu, so a visible button never opens an empty menu.
  s.menuVisible = !s.isRecording && (s.currentCombo || s.canReset);
  return s;
}

QString defaultComboText(KVHotKeyAction action) {
  const auto combo = hotkeys::defaultCombo(action);
  return combo ? combo->displayText() : QString();
}

// The first match wins: an occupied combination is explained before its customisation is
// mentioned. The customised text needs a default as well as a stored preference, because it names
// the default.
QString comboTooltip(const KVHotKeyRowState& state, KVHotKeyAction action) {
  if (state.isRecording) return {};
  if (state.isOccupied) return textOf("desktop.settings.hotkeys.occupiedTip");
  if (!state.currentCombo) return textOf("desktop.settings.hotkeys.tip.record");
  if (KVHotKeyPref::load(action) && hotkeys::defaultCombo(action))
    return l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.tip.customized"), {defaultComboText(action)});
  return textOf("desktop.settings.hotkeys.tip.rerecord");
}

// The order here is the order on screen. An action left out gets no row, so row() returns null for
// it and a bubble addressed to it stays hidden.
std::vector<KVHotKeyGroup> hotKeyGroups(bool translationAvailable) {
  std::vector<A> capture = {A::regionCapture, A::fullscreenCapture, A::windowCapture,
                            A::scrollCapture, A::delayed,           A::record};
  if (translationAvailable) capture.push_back(A::translateCapture);
  return {
      {QStringLiteral("desktop.settings.hotkeys.group.compress"), {A::finderCompress}},
      {QStringLiteral("desktop.settings.hotkeys.group.capture"), capture},
      {QStringLiteral("desktop.settings.hotkeys.group.tools"), {A::colorPick}},
  };
}

// ---- Combination control

KVHotKeyComboControl::KVHotKeyComboControl(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(168, 32);
  setFocusPolicy(Qt::NoFocus);
  ui::cursorTracking(this, Qt::PointingHandCursor, [this](bool inside) {
    // Repeated reports of the same hover state are dropped to spare a repaint.
    if (hovering_ == inside) return;
    hovering_ = inside;
    update();
  });
  // One cycle fades the recording text from full strength to 0.55 at 600 ms and back by 1200 ms.
  // Equal start and end values keep the endless loop free of a jump.
  pulseAnimation_.setStartValue(1.0);
  pulseAnimation_.setKeyValueAt(0.5, 0.55);
  pulseAnimation_.setEndValue(1.0);
  pulseAnimation_.setDuration(1200);
  pulseAnimation_.setLoopCount(-1);
  pulseAnimation_.setEasingCurve(ui::easeInOutCurve());
  connect(&pulseAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pulse_ = v.toDouble();
    update();
  });
  // The keycaps start at 92 percent of their size and settle at full size, the value scale_ also
  // has before the first pop.
  popAnimation_.setStartValue(0.92);
  popAnimation_.setEndValue(1.0);
  ui::appSpringAnimation().applyTo(popAnimation_);
  connect(&popAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    scale_ = v.toDouble();
    update();
  });
}

void KVHotKeyComboControl::setState(const KVHotKeyRowState& state) {
  state_ = state;
  update();
}

void KVHotKeyComboControl::setPulsing(bool pulsing) {
  if (pulsing) {
    pulseAnimation_.start();
  } else {
    pulseAnimation_.stop();
    // Stopping leaves the last animated value in place, so the strength is put back by hand;
    // otherwise the next recording without animation could show faded text.
    pulse_ = 1.0;
  }
  update();
}

// Starting an animation that is already running does nothing, so a second call during a pop does
// not restart it.
void KVHotKeyComboControl::pop() { popAnimation_.start(); }

// Empty while recording or unset, which is how paintEvent knows that it has only a text to draw.
QStringList KVHotKeyComboControl::keycaps() const {
  if (!state_.showsKeycaps) return {};
  if (state_.ghostCombo) return state_.ghostCombo->displayParts();
  return state_.currentCombo ? state_.currentCombo->displayParts() : QStringList();
}

// The order of the tests matters: recording outranks hovering, and a refused combination keeps the
// plain field even under the pointer.
QColor KVHotKeyComboControl::fillColor() const {
  const QColor active = pair(hexColor("#EAF3FF"), hexColor("#44B4DC", 0.12));
  if (state_.isRecording) return active;
  if (state_.isUnset && hovering_) return active;
  if (state_.isUnset || state_.ghostCombo) return fieldFill();
  if (hovering_) return pair(hexColor("#EFF3F9"), hexColor("#212C3A"));
  return fieldFill();
}

// Refusal comes first, so a combination refused during a recording turns the border red although
// the row still records. The saved flash precedes the occupied colour, and hovering changes the
// border only when none of these apply.
QColor KVHotKeyComboControl::borderColor() const {
  if (state_.ghostCombo) return pair(hexColor("#D92D20", 0.55), hexColor("#F97066", 0.55));
  if (state_.isRecording) return brand();
  if (state_.isUnset && hovering_) return pair(hexColor("#2767D6", 0.45), hexColor("#44B4DC", 0.45));
  if (state_.isUnset) return neutralBorder();
  if (state_.isSavedFlash) return pair(hexColor("#1FAE76"), hexColor("#34D6A0"));
  if (state_.isOccupied) return pair(hexColor("#B54708", 0.55), hexColor("#FDB022", 0.55));
  if (hovering_) return neutralBorder();
  return hairline();
}

void KVHotKeyComboControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double lineWidth = state_.isRecording ? 1.5 : 1.0;
  // The outline is centred on its path, so the shape is inset by half the pen width to keep the
  // stroke inside the widget: 0.5 normally, 0.75 while recording.
  const QRectF shape = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
  p.setBrush(fillColor());
  QPen border(borderColor(), lineWidth);
  // Dash lengths count in pen widths; dividing by the width keeps them at 4 and 3 pixels whatever
  // the pen.
  if (state_.isUnset && !hovering_) border.setDashPattern({4 / lineWidth, 3 / lineWidth});
  p.setPen(border);
  p.drawRoundedRect(shape, 10, 10);

  if (state_.isUnset) {
    p.setPen(hovering_ ? brand() : secondaryInk());
    p.setFont(ui::uiFont(13));
    p.drawText(rect(), Qt::AlignCenter, textOf("desktop.settings.hotkeys.unset"));
  }
  if (state_.isRecording) {
    QColor c = brand();
    // The pulse scales the alpha of a fresh copy of the brand colour, so the fading does not build
    // up from one repaint to the next.
    c.setAlphaF(c.alphaF() * pulse_);
    p.setPen(c);
    p.setFont(ui::uiFont(13, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, textOf("desktop.settings.hotkeys.recordingShort"));
  }
  const QStringList caps = keycaps();
  if (caps.isEmpty()) return;
  const bool refused = state_.ghostCombo.has_value();
  const QFont font = ui::uiFont(12, QFont::DemiBold, true);
  std::vector<double> widths;
  // Starts at minus one gap because the loop adds a gap after each cap, the last included. Two
  // caps of the minimum width 14 + 8 = 22 give -4 + 26 + 26 = 48, which is 22 + 4 + 22.
  double total = -4;
  for (const QString& cap : caps) {
    widths.push_back(std::max(14.0, ui::textWidth(cap, font)) + 8);
    total += widths.back() + 4;
  }
  p.save();
  // With the origin at the control's centre, the pop scales the caps about their middle. The row
  // of caps then starts at -total / 2, or -24 for a total of 48.
  p.translate(rect().center());
  p.scale(scale_, scale_);
  double x = -total / 2;
  for (qsizetype i = 0; i < caps.size(); ++i) {
    const QRectF cap(x, -11, widths[std::size_t(i)], 22);
    p.setPen(Qt::NoPen);
    p.setBrush(hairline());
    // The same shape one pixel lower, painted first, shows as a thin lower edge beneath the cap.
    p.drawRoundedRect(cap.translated(0, 1), 4, 4);
    p.setBrush(pair(hexColor("#FFFFFF"), hexColor("#212C3A")));
    p.setPen(QPen(refused ? pair(hexColor("#D92D20", 0.55), hexColor("#F97066", 0.55)) : neutralBorder(), 1));
    p.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(refused ? pair(hexColor("#D92D20"), hexColor("#F97066")) : ink());
    p.setFont(font);
    p.drawText(cap, Qt::AlignCenter, caps[i]);
    x += widths[std::size_t(i)] + 4;
  }
  p.restore();
}

// ---- More button and badge

KVHotKeyMoreButton::KVHotKeyMoreButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(28, 28);
  setFocusPolicy(Qt::NoFocus);
  ui::hoverable(this, ui::KVHoverKind::clickable, 8, true);
}

void KVHotKeyMoreButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 13 pixel symbol is centred in the 28 pixel button: 7.5 + 13 + 7.5.
  ui::paintSymbol(p, QStringLiteral("ellipsis"), QRectF(7.5, 7.5, 13, 13), secondaryInk());
}

KVHotKeyBadge::KVHotKeyBadge(QWidget* parent) : QWidget(parent) {
  setAccessibleName(textOf("desktop.settings.hotkeys.occupiedTip"));
  setToolTip(textOf("desktop.settings.hotkeys.occupiedTip"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Measures with the font paintEvent draws with; change both together or the text no longer fits.
// The 16 extra pixels leave 8 on each side.
QSize KVHotKeyBadge::sizeHint() const {
  return {
      int(std::ceil(ui::textWidth(textOf("desktop.settings.hotkeys.occupied"), ui::uiFont(12, QFont::DemiBold)))) + 16,
      20};
}

void KVHotKeyBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(pair(hexColor("#FEF3E5"), hexColor("#FDB022", 0.14)));
  p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  p.setPen(pair(hexColor("#7A2E0E"), hexColor("#FDB022")));
  p.setFont(ui::uiFont(12, QFont::DemiBold));
  p.drawText(rect(), Qt::AlignCenter, textOf("desktop.settings.hotkeys.occupied"));
}

// ---- Row

KVHotKeyRow::KVHotKeyRow(KVHotKeyPanelModel* model, KVHotKeyAction action, QWidget* parent)
    : QWidget(parent), model_(model), action_(action) {
  setFixedHeight(48);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new ElidedTitle(l10n::localizedString(hotkeys::title(action)), this), 1);
  layout->addSpacing(12);
  badge_ = new KVHotKeyBadge(this);
  control_ = new KVHotKeyComboControl(this);
  more_ = new KVHotKeyMoreButton(this);
  layout->addWidget(badge_);
  layout->addWidget(control_);
  layout->addWidget(more_);
  const QString title = l10n::localizedString(hotkeys::title(action));
  control_->setAccessibleName(title + QStringLiteral(", ") + textOf("desktop.settings.hotkeys.title"));
  more_->setAccessibleName(textOf("desktop.settings.hotkeys.menu.more") + QStringLiteral(", ") + title);

  // The click toggles on the state from the last refresh. The model pointer is checked because it
  // turns null if the model is destroyed before the row.
  connect(control_, &QAbstractButton::clicked, this, [this] {
    if (!model_) return;
    if (state_.isRecording) {
      model_->stopRecording();
    } else {
      model_->startRecording(action_);
    }
  });
  connect(more_, &QAbstractButton::clicked, this, [this] {
    // Built anew for each click so the items match the current state, and deleted on close so
    // menus do not pile up under the row. popup() returns at once, without waiting for a choice.
    QMenu* menu = buildMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(more_->mapToGlobal(QPoint(0, more_->height())));
  });
  connect(model_, &KVHotKeyPanelModel::changed, this, &KVHotKeyRow::refresh);
  // The signal reports only later changes, so the first state is fetched here, after the three
  // child widgets that refresh() uses exist.
  refresh();
}

// The row is the context of both items, so their handlers are disconnected if it is destroyed. The
// caller decides how the menu is freed.
QMenu* KVHotKeyRow::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  if (state_.canReset)
    menu->addAction(
        l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.menu.reset"), {defaultComboText(action_)}), this,
        [this] {
          if (model_) model_->resetToDefault(action_);
        });
  if (state_.currentCombo)
    menu->addAction(textOf("desktop.settings.hotkeys.menu.clear"), this, [this] {
      if (model_) model_->clearCombo(action_);
    });
  return menu;
}

// Runs on each changed signal, whichever value or row it concerns. Appearance is simply set again,
// while the animations compare with remembered values so that unrelated changes do not trigger
// them.
void KVHotKeyRow::refresh() {
  if (!model_) return;
  state_ = KVHotKeyRowState::of(*model_, action_);
  control_->setState(state_);
  control_->setToolTip(comboTooltip(state_, action_));
  QString value;
  if (state_.isRecording) {
    value = textOf("desktop.settings.hotkeys.recordingShort");
  } else if (state_.currentCombo) {
    value = state_.currentCombo->displayText();
  } else {
    value = textOf("desktop.settings.hotkeys.unset");
  }
  control_->setAccessibleDescription(value + QStringLiteral(". ") + textOf("desktop.settings.hotkeys.a11y.hint"));
  badge_->setVisible(state_.isOccupied && !state_.isRecording);
  // An invisible menu keeps its place, so the controls do not shift.
  QSizePolicy keep = more_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  more_->setSizePolicy(keep);
  more_->setVisible(state_.menuVisible);

  const bool reduceMotion = ui::ThemeWatcher::shared().reduceMotion();
  // The comparison covers the recording action of the whole model. When recording moves from one
  // row to another, both see the change: the first stops pulsing and the second starts.
  if (model_->recording() != lastRecording_) {
    lastRecording_ = model_->recording();
    control_->setPulsing(state_.isRecording && !reduceMotion);
  }
  // The bubble is remembered even when it belongs to another row. Only a bubble that differs from
  // the last one can pop the keycaps, not each signal sent while it stays up.
  if (model_->bubble() != lastBubble_) {
    lastBubble_ = model_->bubble();
    const bool savedHere = lastBubble_ && lastBubble_->action == hotkeys::rawValue(action_) &&
                           (lastBubble_->kind.tag == Tag::saved || lastBubble_->kind.tag == Tag::savedOccupied);
    if (savedHere && !reduceMotion) control_->pop();
  }
}

// ---- Pane

SettingsHotkeysPane::SettingsHotkeysPane(QWidget* parent)
    : SettingsHotkeysPane(
          nullptr, [] { return screenshotTranslationAvailable(KVHotKeyServices::live().translateCapability()); },
          parent) {}

// Without a model the pane creates one as its own child. A model passed in is not reparented here,
// so its lifetime stays with the caller.
SettingsHotkeysPane::SettingsHotkeysPane(KVHotKeyPanelModel* model, std::function<bool()> translationAvailable,
                                         QWidget* parent)
    : QWidget(parent),
      model_(model != nullptr ? model : new KVHotKeyPanelModel(this)),
      translationAvailable_(std::move(translationAvailable)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);
  // The colour is passed as a function, not as a value, so the text can ask for it again when the
  // scheme changes.
  column->addWidget(new SchemeText(textOf("desktop.settings.hotkeys.title"), 20, QFont::Bold, ink, false, content));

  auto* card = new panes::PaneCard(nullptr, content);
  QVBoxLayout* cardColumn = card->column();
  cardColumn->addWidget(
      new SchemeText(textOf("desktop.settings.hotkeys.cardTitle"), 14, QFont::DemiBold, ink, false, card));
  cardColumn->addWidget(
      new SchemeText(textOf("desktop.settings.hotkeys.cardSubtitle"), 13, QFont::Normal, secondaryInk, true, card));
  // Where the desktop binds no global hot keys, the card says so above the rows.
  unsupportedNote_ =
      new SchemeText(textOf("desktop.settings.hotkeys.unsupported"), 13, QFont::Normal, warningInk, true, card);
  unsupportedNote_->setObjectName(QStringLiteral("hotkeysUnsupportedNote"));
  unsupportedNote_->setVisible(false);
  cardColumn->addWidget(unsupportedNote_);
  // The rows get a container of their own, which buildGroups can empty and refill without touching
  // the card's heading or note.
  groupList_ = new QWidget(card);
  new QVBoxLayout(groupList_);
  groupList_->layout()->setContentsMargins(0, 0, 0, 0);
  groupList_->layout()->setSpacing(0);
  cardColumn->addWidget(groupList_);
  column->addWidget(card);

  column->addWidget(
      new SchemeText(textOf("desktop.settings.hotkeys.footnote"), 12, QFont::Normal, tertiaryInk, true, content));
  column->addStretch(1);
  scroll_->setWidget(content);
  // The scroll area fills what it holds with the palette's colour; the pane lies on its window's own.
  content->setAutoFillBackground(false);

  // A child of the pane, not of the scrolled content, so the scroll area does not clip it. It
  // therefore does not move with the rows and has to be placed again on each scroll.
  bubbleView_ = new KVHotKeyBubbleView(this);
  bubbleView_->hide();
  connect(model_, &KVHotKeyPanelModel::changed, this, &SettingsHotkeysPane::placeBubble);
  connect(model_, &KVHotKeyPanelModel::changed, this,
          [this] { unsupportedNote_->setVisible(model_ && model_->desktopUnsupported()); });
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SettingsHotkeysPane::placeBubble);

  // A window that loses the focus ends any recording: the settings' own window going inactive, or
  // another window of the program taking over.
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
    // Focus changes also arrive when nothing records; the check leaves the model alone then.
    if (model_ && model_->recording()) model_->stopRecording();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive && model_ && model_->recording()) model_->stopRecording();
  });
  // Every part picks its colours while painting; a new scheme repaints them all.
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] {
    // The search is recursive and made at the time of the change, so rows built later are found
    // too.
    for (QWidget* child : findChildren<QWidget*>()) child->update();
  });
  // Comes last because the rows need the model and the container. An empty callback counts as
  // unavailable; calling it would throw.
  buildGroups(translationAvailable_ && translationAvailable_());
}

// Replaces the whole list. Pointers to rows obtained earlier must not be kept, since the old rows
// are deleted once control returns to the event loop.
void SettingsHotkeysPane::buildGroups(bool translationAvailable) {
  builtWithTranslation_ = translationAvailable;
  for (KVHotKeyRow* row : rows_) row->deleteLater();
  rows_.clear();
  auto* layout = static_cast<QVBoxLayout*>(groupList_->layout());
  // takeAt() hands over the layout item, which must be deleted here, but the item does not own its
  // widget. Headers and dividers are freed only through this loop; rows get a second
  // deleteLater(), which Qt allows.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->widget() != nullptr) item->widget()->deleteLater();
    delete item;
  }
  bool first = true;
  for (const KVHotKeyGroup& group : hotKeyGroups(translationAvailable)) {
    auto* header =
        new SchemeText(l10n::localizedString(group.headerKey), 12, QFont::DemiBold, tertiaryInk, false, groupList_);
    // The first header sits 4 pixels from the top; later ones get 16 to set their group apart from
    // the rows above.
    header->setTopBottom(first ? 4 : 16, 4);
    layout->addWidget(header);
    first = false;
    bool firstRow = true;
    for (A action : group.actions) {
      // Dividers go only between rows of a group: seven capture actions get six.
      if (!firstRow) layout->addWidget(new panes::Divider(nullptr, groupList_));
      firstRow = false;
      auto* row = new KVHotKeyRow(model_, action, groupList_);
      rows_.push_back(row);
      layout->addWidget(row);
    }
  }
}

KVHotKeyRow* SettingsHotkeysPane::row(KVHotKeyAction action) const {
  for (KVHotKeyRow* row : rows_)
    if (row->action() == action) return row;
  return nullptr;
}

void SettingsHotkeysPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const bool available = translationAvailable_ && translationAvailable_();
  // Availability may have changed while the pane was hidden. The rebuild comes before the reload
  // so that the new rows, not the discarded ones, show its result.
  if (builtWithTranslation_ != available) buildGroups(available);
  if (model_) model_->reload();
}

void SettingsHotkeysPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A recording left running would keep taking the program's key presses with no row in sight to
  // end it.
  if (model_) model_->stopRecording();
}

void SettingsHotkeysPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBubble();
}

// Hides the bubble when there is none, when its action is unknown or when that action has no row.
// Otherwise it must run again whenever the control may have moved, hence the calls on resize and
// scroll.
void SettingsHotkeysPane::placeBubble() {
  const auto& bubble = model_ ? model_->bubble() : std::optional<KVHotKeyBubble>();
  KVHotKeyRow* anchorRow = nullptr;
  if (bubble)
    if (const auto action = hotkeys::actionFromRawValue(bubble->action)) anchorRow = row(*action);
  if (anchorRow == nullptr) {
    bubbleView_->hide();
    return;
  }
  const QRect control(anchorRow->control()->mapTo(this, QPoint(0, 0)), anchorRow->control()->size());
  // At most 320 wide and never wider than the room left of the control's right edge.
  bubbleView_->setMaximumBubbleWidth(std::min(320, control.right() + 1));
  bubbleView_->setBubble(*bubble);
  // Read only after the width limit and the content are set, as the body's size follows from them.
  const QRectF body = bubbleView_->bodyRect();
  // Aligns the right edges and leaves a gap of 4. With the control's edge at 568 and its bottom()
  // at 131, a body 200 wide starts at x 368, y 136.
  const QPointF bodyTopLeft(control.right() + 1 - body.width(), control.bottom() + 1 + 4);
  // The body may lie inset within the view, so its offset is subtracted to bring the body, not the
  // view's corner, to the computed point.
  bubbleView_->move((bodyTopLeft - body.topLeft()).toPoint());
  bubbleView_->raise();
  bubbleView_->show();
}

}  // namespace kelvane
