/*
 * Builds the conversation sidebar: a search field and new-chat button on top, a scrolling list of
 * titled sections below, and a retention note at the foot. Typing, Escape, the clear button and
 * row actions are handed to the view model rather than applied to the widgets. The model's changed
 * signal then runs follow(), which rereads the query, sections and configuration and brings the
 * widgets into line. Between runs, headers_, rows_ and order_ remember what is listed, so that
 * existing widgets are reused instead of rebuilt. The constructor creates every child before its
 * first follow(), because follow() uses them all without checks.
 */
#include "ai_conversation_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QTextLayout>
#include <QVBoxLayout>

#include "ai_conversation_list.h"
#include "ai_kit_paint.h"
#include "ai_list_style.h"
#include "ai_wrapped_text.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "text_units.h"
#include "theme.h"
#include "tokens.h"
#include "window_chrome.h"

namespace kelvane {

namespace {

using aikit::hexAt;
using aikit::hexIn;
using ailist::dark;

constexpr int kFocusMs = 140;
// Padding and gaps of the column, in pixels. The sidebar has no layout of its own: placeChildren()
// works out each child's geometry from these.
constexpr int kTop = 8;
constexpr int kSide = 12;
constexpr int kBottom = 16;
constexpr int kSpacing = 8;
// The scroll area reaches this far into the side padding; its content is inset by as much.
constexpr int kScrollerReach = 4;

// The box edge of the search field and the new-chat button at rest.
QColor restingBorder(ui::ColorScheme scheme) { return aikit::hairline(scheme); }
QColor boxFill(ui::ColorScheme scheme) { return hexIn(scheme, "#FFFFFF", "#131A24"); }

// The time the sections are grouped by: the view model's clock.
QDateTime nowOf(const AIImageViewModel& model) {
  // The instant is expressed in the model's zone and not the machine's default, so a date read
  // from it is the date in that zone.
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(model.clock().now().time_since_epoch()).count(),
      model.zone());
}

}  // namespace

// A section's title above its rows; a heading to assistive technologies.
class AIConversationSectionHeader : public QWidget {
 public:
  AIConversationSectionHeader(QString title, QWidget* parent) : QWidget(parent), title_(std::move(title)) {
    // The function-local static installs the factory once, when the first header is made; the
    // comma expression merely gives the static a value to hold.
    static const bool accessible = (QAccessible::installFactory(headingFactory), true);
    Q_UNUSED(accessible);
    setAccessibleName(title_);
    // 12 above the text and 4 below it, the same 16 that paintEvent() takes off the height. A font
    // 14.3 high is rounded up to 15 and gives a header of 31.
    setFixedHeight(12 + static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + 4);
  }
  const QString& title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(aikit::tertiaryText(ui::currentScheme()));
    const QRectF area(10, 12, width() - 20, height() - 16);
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font()).elidedText(title_, Qt::ElideRight, area.width()));
  }

 private:
  // Hides QWidget::font(), so the height set in the constructor and the text drawn later are
  // measured with the same font.
  static QFont font() { return ui::uiFont(11.5, QFont::DemiBold); }
  // Qt offers the factory every object that needs an interface; returning null for anything but a
  // header leaves that object to the other factories. The cast is dynamic_cast because the class
  // has no Q_OBJECT, which qobject_cast requires.
  static QAccessibleInterface* headingFactory(const QString&, QObject* object) {
    auto* header = dynamic_cast<AIConversationSectionHeader*>(object);
    return header ? new QAccessibleWidget(header, QAccessible::Heading, header->title_) : nullptr;
  }
  QString title_;
};

// The centred text that stands in place of rows.
class AIListPlaceholder : public QWidget {
 public:
  explicit AIListPlaceholder(QWidget* parent) : QWidget(parent) {
    // Layouts ask for heightForWidth() when the size policy carries this flag, so the wrapped text
    // gets the height it needs at the list's width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  const QString& text() const { return text_; }
  void setText(const QString& shown) {
    // follow() passes the text on every model change; an equal one returns here and costs no new
    // layout or repaint.
    if (shown == text_) return;
    text_ = shown;
    setAccessibleName(text_);
    updateGeometry();
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures the wrapped text in the width paintEvent() gives it, 10 less on each side, with a
  // height too large to limit it. The 48 is 24 above and 24 below: text 30.2 high makes 48 + 31 =
  // 79. The lower bound of 1 keeps the room valid for widths of 20 or less.
  int heightForWidth(int width) const override {
    const QRectF room(0, 0, std::max(1, width - 20), 1e6);
    return 48 + static_cast<int>(std::ceil(
                    QFontMetricsF(font()).boundingRect(room, Qt::AlignHCenter | Qt::TextWordWrap, text_).height()));
  }
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(aikit::tertiaryText(ui::currentScheme()));
    p.drawText(QRectF(10, 24, width() - 20, height() - 48), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text_);
  }

 private:
  static QFont font() { return ui::uiFont(12); }
  QString text_;
};

namespace {

// The note at the foot of the list, under a hairline.
class RetentionNote : public QWidget {
 public:
  // Hands the text widget back through `text`, so the list can change the wording later; the note
  // stays its parent and owner. The top margin of 8 keeps the text clear of the hairline painted
  // in the first pixel row.
  RetentionNote(AIWrappedText** text, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 8, 6, 0);
    *text = new AIWrappedText(
        QString(), ui::uiFont(11.5), [] { return aikit::tertiaryText(ui::currentScheme()); }, 2, this);
    column->addWidget(*text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(0, 0, width(), 1), aikit::hairline(ui::currentScheme()));
  }
};

}  // namespace

// ---- search ----

void AIConversationSearchInput::keyPressEvent(QKeyEvent* event) {
  // Plain Escape is accepted here so that it does not travel on to the parent widgets, where it
  // could act a second time. With a modifier held it is an ordinary key for the line edit.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    emit escapePressed();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

AISearchClearButton::AISearchClearButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(sizeHint());
  // Without focus of its own, a click on the button does not pull the keyboard focus out of the
  // input and start the ring fading.
  setFocusPolicy(Qt::NoFocus);
  setToolTip(ailist::text("desktop.aiimage.conv.clearSearch"));
  setAccessibleName(ailist::text("desktop.aiimage.conv.clearSearch"));
  ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false);
}

void AISearchClearButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  p.setPen(Qt::NoPen);
  p.setBrush(hexIn(scheme, "#EFF3F9", "#212C3A"));
  p.drawEllipse(QRectF(rect()));
  const double glyph = 9;
  ui::paintSymbol(p, QStringLiteral("xmark"),
                  QRectF(QRectF(rect()).center() - QPointF(glyph, glyph) / 2, QSizeF(glyph, glyph)),
                  aikit::tertiaryText(scheme));
}

AIConversationSearchField::AIConversationSearchField(QWidget* parent) : QWidget(parent) {
  // The widget is larger than the visible box by kRing on every side, because a widget cannot
  // paint outside its own rectangle and the focus ring lies outside the box. boxRect() takes that
  // margin off again.
  setFixedHeight(kHeight + 2 * kRing);
  input_ = new AIConversationSearchInput(this);
  input_->setObjectName(QStringLiteral("aiConversationSearch"));
  input_->setFrame(false);
  input_->setFont(ui::uiFont(13));
  input_->setPlaceholderText(ailist::text("desktop.aiimage.conv.searchPlaceholder"));
  input_->setAccessibleName(input_->placeholderText());
  // The ring belongs to the field but the focus belongs to the input, so the field watches the
  // input's focus events in eventFilter().
  input_->installEventFilter(this);
  clear_ = new AISearchClearButton(this);
  clear_->hide();
  focusFade_.setDuration(kFocusMs);
  focusFade_.setEasingCurve(ui::easeOutCurve());
  connect(&focusFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    focusLevel_ = value.toDouble();
    update();
  });
  applyScheme();
}

// The input draws its own text and selection, so the scheme's colours have to be put in its
// palette. Its base is transparent to let the box painted by the field show through. The list
// calls this again whenever the theme changes.
void AIConversationSearchField::applyScheme() {
  const ui::ColorScheme scheme = ui::currentScheme();
  QPalette palette = input_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, aikit::primaryText(scheme));
  palette.setColor(QPalette::PlaceholderText, aikit::tertiaryText(scheme));
  palette.setColor(QPalette::Highlight, hexIn(scheme, "#D5E8FF", "#2B4F66"));
  palette.setColor(QPalette::HighlightedText, aikit::primaryText(scheme));
  input_->setPalette(palette);
  update();
}

void AIConversationSearchField::showQuery(const QString& query) {
  // Only a change from elsewhere is written back, so the cursor stays where the user typed.
  if (input_->text() != query) input_->setText(query);
  // The clear button takes width from the input, so a change in its visibility needs the children
  // placed again.
  const bool clearable = !query.isEmpty();
  if (clear_->isVisible() != clearable) {
    clear_->setVisible(clearable);
    placeChildren();
  }
}

QRectF AIConversationSearchField::boxRect() const { return QRectF(rect()).adjusted(kRing, kRing, -kRing, -kRing); }

void AIConversationSearchField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

// Lays the input between the painted icon and the right edge, or the clear button when there is
// one. For a box 200 wide starting at 0 without the button, the right limit is 199 + 1 - 8 = 192,
// the left is 11 + 13 + 7 = 31, and the input gets 161. kLeading and kIcon must agree with the
// icon's position and size in paintEvent().
void AIConversationSearchField::placeChildren() {
  const QRect box = boxRect().toRect();
  constexpr int kLeading = 11, kTrailing = 8, kIcon = 13, kGap = 7;
  int right = box.right() + 1 - kTrailing;
  // isVisibleTo() tells whether the button would show with its parent, so the placement is also
  // right before the window is on screen.
  if (clear_->isVisibleTo(this)) {
    clear_->move(right - clear_->width(), box.top() + (box.height() - clear_->height()) / 2);
    right -= clear_->width() + kGap;
  }
  const int left = box.left() + kLeading + kIcon + kGap;
  input_->setGeometry(left, box.top(), std::max(0, right - left), box.height());
}

// A press on the icon or the padding lands on the field itself; it is passed on as focus, so the
// whole box behaves as the input.
void AIConversationSearchField::mousePressEvent(QMouseEvent* event) {
  input_->setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

// Observes the focus events without consuming them; the line edit still needs them for its cursor.
bool AIConversationSearchField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) followFocus();
  return QWidget::eventFilter(watched, event);
}

// Fades from the level reached so far, so a quick change of focus does not make the ring jump:
// focus lost at 0.6 runs from 0.6 down to 0. With reduced motion, or while the field is hidden,
// the level goes straight to its target.
void AIConversationSearchField::followFocus() {
  const double target = input_->hasFocus() ? 1.0 : 0.0;
  focusFade_.stop();
  if (ui::ThemeWatcher::shared().reduceMotion() || !isVisible()) {
    focusLevel_ = target;
    update();
    return;
  }
  focusFade_.setStartValue(focusLevel_);
  focusFade_.setEndValue(target);
  focusFade_.start();
}

namespace {

// Linear blend of each channel, alpha included: t = 0 gives `from`, t = 1 gives `to`. The border
// of the search box uses it with the focus level as t.
QColor mix(const QColor& from, const QColor& to, double t) {
  return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                          static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                          static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                          static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

}  // namespace

// Paints from back to front: shadow, fill, focus ring, border, icon. The input and the clear
// button are child widgets and come on top.
void AIConversationSearchField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QRectF box = boxRect();
  QPainterPath shape;
  shape.addRoundedRect(box, 8, 8);
  ui::paintPathShadow(p, shape, QColor::fromRgbF(0, 0, 0, dark() ? 0.3f : 0.05f), 1, QPointF(0, 1));
  p.fillPath(shape, boxFill(scheme));
  if (focusLevel_ > 0) {
    QColor ring = dark() ? hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF");
    // The ring's own alpha is scaled by the fade: in the dark scheme 0.2 becomes 0.1 halfway.
    ring.setAlphaF(ring.alphaF() * static_cast<float>(focusLevel_));
    // Stroked 3 wide, its outline 3 outside the box.
    p.setPen(QPen(ring, 3));
    p.setBrush(Qt::NoBrush);
    // The corner radius grows with the offset, 8 + 1.5 = 9.5, which keeps the ring concentric with
    // the box.
    p.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), 9.5, 9.5);
  }
  p.setPen(QPen(mix(restingBorder(scheme), aikit::linkBlue(scheme), focusLevel_), 1));
  p.setBrush(Qt::NoBrush);
  // Inset by half the pen's width, so that the one-pixel line covers whole pixels inside the box;
  // the radius shrinks by the same half.
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
  const double icon = 13;
  ui::paintSymbol(p, QStringLiteral("magnifyingglass"),
                  QRectF(box.left() + 11, box.center().y() - icon / 2, icon, icon), aikit::tertiaryText(scheme));
}

// ---- new chat ----

AINewChatButton::AINewChatButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
  // Room around the square for the hover shadow, which would otherwise be clipped at the widget's
  // edge. It must be set before the next line, since sizeHint() adds these margins to kSize.
  setContentsMargins(ui::shadowMargins(ui::cardShadow()));
  setFixedSize(sizeHint());
  // Tab reaches the button, while a mouse click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setToolTip(ailist::text("desktop.aiimage.conv.newHelp"));
  setAccessibleName(ailist::text("desktop.aiimage.conv.new"));
  tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 8, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

QSize AINewChatButton::sizeHint() const {
  const QMargins m = contentsMargins();
  return {kSize + m.left() + m.right(), kSize + m.top() + m.bottom()};
}

// The shadow's margins are part of the widget but not of the button: a press there does not count
// as a click.
bool AINewChatButton::hitButton(const QPoint& pos) const { return contentsRect().contains(pos); }

void AINewChatButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QRectF square = squareRect();
  // The hover lift: the two layers of the card shadow (one black layer in the dark scheme).
  if (hovering_) ui::paintTokenShadow(p, square, 8, ui::cardShadow(), scheme);
  QPainterPath shape;
  shape.addRoundedRect(square, 8, 8);
  p.fillPath(shape, boxFill(scheme));
  p.setPen(QPen(hovering_ ? aikit::linkBlue(scheme) : restingBorder(scheme), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
  const double glyph = 15;
  ui::paintSymbol(p, QStringLiteral("plus"), QRectF(square.center() - QPointF(glyph, glyph) / 2, QSizeF(glyph, glyph)),
                  hovering_ ? aikit::linkBlue(scheme) : aikit::primaryText(scheme));
}

// ---- list ----

AIConversationList::AIConversationList(AIImageViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("aiConversationList"));
  setFixedWidth(kWidth);
  setAccessibleName(ailist::text("desktop.aiimage.conv.a11yPane"));

  search_ = new AIConversationSearchField(this);
  newChat_ = new AINewChatButton([this] { startNewChat(model_); }, this);
  // The platform's New shortcut clicks the button, so keyboard and mouse share one path. Its
  // window context makes it work wherever the focus is within the window.
  shortcut_ = new QShortcut(QKeySequence::New, this);
  shortcut_->setContext(Qt::WindowShortcut);
  connect(shortcut_, &QShortcut::activated, newChat_, &QAbstractButton::click);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("aiConversationScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Made without a parent; setWidget() below gives it to the scroll area, which then owns it.
  content_ = new QWidget;
  stack_ = new QVBoxLayout(content_);
  stack_->setContentsMargins(kScrollerReach, 0, kScrollerReach, 0);
  stack_->setSpacing(1);
  stack_->setAlignment(Qt::AlignTop);
  // One placeholder is kept for the list's lifetime. follow() puts it into the layout or leaves it
  // out, and it is not among the widgets that get deleted.
  placeholder_ = new AIListPlaceholder(content_);
  placeholder_->hide();
  scroll_->setWidget(content_);
  ui::makeScrollAreaTransparent(scroll_);
  // Above the new-chat button: its shadow shows through the transparent list, and the list takes
  // the clicks there.
  scroll_->raise();

  // The constructor of the note fills in noteText_, which follow() reads.
  note_ = new RetentionNote(&noteText_, this);

  AIConversationSearchInput* input = search_->input();
  // textEdited reports the user's edits but not setText(), so the query that showQuery() writes
  // back does not come round again as a new edit.
  connect(input, &QLineEdit::textEdited, this, [this](const QString& typed) { updateSearchQuery(model_, typed); });
  connect(input, &AIConversationSearchInput::escapePressed, this, [this] { updateSearchQuery(model_, QString()); });
  connect(search_->clearButton(), &QAbstractButton::clicked, this, [this] {
    updateSearchQuery(model_, QString());
    // Lets the user go on typing a new query straight after clearing the old one.
    search_->input()->setFocus(Qt::OtherFocusReason);
  });
  connect(&model_, &AIImageViewModel::changed, this, &AIConversationList::follow);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] {
    search_->applyScheme();
    update();
  });
  // The first fill: the model may already hold sessions and a query, and no changed signal
  // announces those.
  follow();
}

// Gathers what a row shows and does. The callbacks outlive `match`, which belongs to a local of
// follow(), so they hold their own copy of the session and a pointer to the model; the model must
// outlive the rows.
AIConversationRow::Inputs AIConversationList::inputsFor(const AIConversationMatch& match) const {
  AIConversationRow::Inputs inputs;
  inputs.match = match;
  const auto& current = model_.store().currentSessionId();
  // No row is selected while the store has no current session.
  inputs.selected = current && *current == match.session.sessionId;
  inputs.live = sessionIsLive(model_, match.session);
  AIImageViewModel* model = &model_;
  const AISessionInfo session = match.session;
  inputs.onOpen = [model, session] { selectSession(*model, session); };
  inputs.onDelete = [model, session] {
    // Deleting is the page's dialog's to confirm; this only asks for it.
    model->publish([&](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::DeleteSession{session}}; });
  };
  return inputs;
}

// Reconciles the widgets with the model and may run at any change. Widgets still wanted are moved
// out of headers_ and rows_ into new maps, missing ones are made, and whatever stays behind in the
// old maps is dropped.
void AIConversationList::follow() {
  const QString& query = model_.published().searchQuery;
  search_->showQuery(query);

  const auto sections = conversationSections(model_, nowOf(model_));
  // A query of blanks alone counts as no search here: with no sessions it gives the text for an
  // empty list, not the one for a search without results.
  const QString trimmed = text::trimmedWhitespaceAndNewlines(query);
  QString placeholder;
  if (model_.store().sessions().empty() && trimmed.isEmpty())
    placeholder = ailist::text("desktop.aiimage.conv.empty");
  else if (sections.empty())
    placeholder = ailist::text("desktop.aiimage.conv.noResult", {trimmed});

  // The widgets in their new order: rows and headers kept by session id and group, so that a row
  // keeps its hover state while it stays listed.
  std::vector<QWidget*> order;
  // Set when a widget is created, and below also when one is dropped; either way the layout has to
  // be filled anew.
  bool made = false;
  std::map<AIConversationGroup, QWidget*> headers;
  std::map<QString, AIConversationRow*> rows;
  placeholder_->setText(placeholder);
  if (!placeholder.isEmpty()) order.push_back(placeholder_);
  for (const auto& [group, matches] : sections) {
    QWidget* header = nullptr;
    if (auto found = headers_.find(group); found != headers_.end()) {
      header = found->second;
      // Taking the entry out marks the header as reused; what remains in the map after the loops
      // is no longer listed.
      headers_.erase(found);
    } else {
      header = new AIConversationSectionHeader(groupTitle(group), content_);
      made = true;
    }
    headers[group] = header;
    order.push_back(header);
    for (const AIConversationMatch& match : matches) {
      // A session listed twice keeps its first place. A second row under the same id would replace
      // the first in the map, and the first could then no longer be found for reuse or deletion.
      if (rows.contains(match.session.sessionId)) continue;
      AIConversationRow* row = nullptr;
      if (auto found = rows_.find(match.session.sessionId); found != rows_.end()) {
        row = found->second;
        rows_.erase(found);
        // A kept row still needs fresh inputs, since its match, selection or live state may have
        // changed.
        row->setInputs(inputsFor(match));
      } else {
        row = new AIConversationRow(inputsFor(match), content_);
        made = true;
      }
      rows[match.session.sessionId] = row;
      order.push_back(row);
    }
  }
  // Widgets made or dropped: the layout is built again.
  made = made || !headers_.empty() || !rows_.empty();
  // From the event loop: the list may follow a change made by an action of the row itself.
  for (auto& [group, header] : headers_) {
    // Hidden at once, because the widget exists until the deferred deletion and would stay on
    // screen outside the layout.
    header->hide();
    header->deleteLater();
  }
  for (auto& [id, row] : rows_) {
    row->hide();
    row->deleteLater();
  }
  // The old maps hold nothing but dropped widgets by now, so they can be replaced by the new ones.
  headers_ = std::move(headers);
  rows_ = std::move(rows);
  // Comparing the order catches a pure move: header, A, B becoming header, B, A makes and drops
  // nothing, yet needs a new layout. If neither applies, the layout is left alone. Emptying it
  // deletes the layout items, not the widgets, which remain children of content_.
  if (made || order != order_) {
    while (stack_->count() > 0) delete stack_->takeAt(0);
    for (QWidget* widget : order) stack_->addWidget(widget);
    placeholder_->setVisible(!placeholder.isEmpty());
    // A widget created under a parent that is already visible starts hidden, so new rows and
    // headers must be shown explicitly.
    for (QWidget* widget : order) widget->show();
    order_ = std::move(order);
  }

  const std::optional<AIConfig>& config = model_.gate().config();
  // Without a configuration, or with one that sets no retention, the note states the default
  // number of days.
  const qint64 days = config && config->retentionDays ? *config->retentionDays : kDefaultRetentionDays;
  const QString note = ailist::text("desktop.aiimage.conv.retention", {QString::number(days)});
  // New wording can wrap to a different number of lines. The note's height decides where the list
  // ends, so the children are placed again, but not when the text is the same.
  if (noteText_->text() != note) {
    noteText_->setText(note);
    placeChildren();
  }
}

// Reads order_ and not rows_, because the map is sorted by session id and not by position on
// screen.
std::vector<AIConversationRow*> AIConversationList::rows() const {
  std::vector<AIConversationRow*> shown;
  for (QWidget* widget : order_)
    if (auto* row = qobject_cast<AIConversationRow*>(widget)) shown.push_back(row);
  return shown;
}

// Null for a session that is not listed at the moment, such as one the search has filtered out.
AIConversationRow* AIConversationList::row(const QString& sessionId) const {
  const auto found = rows_.find(sessionId);
  return found == rows_.end() ? nullptr : found->second;
}

QStringList AIConversationList::sectionTitles() const {
  QStringList titles;
  for (QWidget* widget : order_)
    if (auto* header = dynamic_cast<AIConversationSectionHeader*>(widget)) titles << header->title();
  return titles;
}

QString AIConversationList::placeholderText() const {
  // Judged relative to content_, so the answer does not depend on the window being on screen.
  return placeholder_->isVisibleTo(content_) ? placeholder_->text() : QString();
}

QString AIConversationList::retentionText() const { return noteText_->text(); }

void AIConversationList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

// Places the top row from above and the note from below, and gives the list what is left. At a
// height of 600 with a note of 40, the note starts at 600 - 16 - 40 = 544 and the list ends 8
// above it, at 536.
void AIConversationList::placeChildren() {
  const int inner = width() - 2 * kSide;
  const int box = inner - kSpacing - AINewChatButton::kSize;
  constexpr int ring = AIConversationSearchField::kRing;
  // Shifted out by the ring, so that the visible box, not the widget, lines up with the padding.
  // The button's shadow margins are treated the same way below.
  search_->setGeometry(kSide - ring, kTop - ring, box + 2 * ring, AIConversationSearchField::kHeight + 2 * ring);
  const QMargins m = newChat_->contentsMargins();
  newChat_->move(kSide + box + kSpacing - m.left(), kTop - m.top());
  // heightForWidth() is not positive when the note's layout does not depend on its width; the size
  // hint serves then.
  const int noteHeight = note_->heightForWidth(inner) > 0 ? note_->heightForWidth(inner) : note_->sizeHint().height();
  const int noteTop = height() - kBottom - noteHeight;
  note_->setGeometry(kSide, noteTop, inner, noteHeight);
  const int listTop = kTop + AIConversationSearchField::kHeight + kSpacing;
  // Wider than the padding allows by kScrollerReach on each side, which the content's margins take
  // back: at a width of 260 the area spans 8 to 252 and the rows 12 to 248. The height is held at
  // 0 or more when the window is too low for a list.
  scroll_->setGeometry(kSide - kScrollerReach, listTop, inner + 2 * kScrollerReach,
                       std::max(0, noteTop - kSpacing - listTop));
}

void AIConversationList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The sidebar's tint over the page, and its trailing edge.
  p.fillRect(rect(), dark() ? hexAt("#131A24", 0.48) : QColor::fromRgbF(1, 1, 1, 0.55f));
  p.fillRect(QRectF(width() - 1, 0, 1, height()), dark() ? hexAt("#EAF0F7", 0.07) : QColor::fromRgbF(1, 1, 1, 0.55f));
}

}  // namespace kelvane
