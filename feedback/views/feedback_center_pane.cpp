/*
 * Shows the feedback centre as one of three screens, the list, a single thread or the compose
 * form, picked by the model's route. Every change signal from the model runs follow(), which sums
 * up the state in a string key and replaces the whole screen only when that key differs from the
 * last. Clicks that move between screens change the model and leave the widgets to that signal.
 * While visible, the pane also takes pending thread ids from the shell and holds the form's
 * success callback, which it gives up when hidden or destroyed.
 */
#include "feedback_center_pane.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "buttons.h"
#include "color_value.h"
#include "feedback_thread_view.h"
#include "hover.h"
#include "message_renderer.h"
#include "pane_parts.h"
#include "preferences.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

using namespace feedback_views;

namespace {

// The centre's requests run on after the click that started them; none is awaited here.
QCoro::Task<> loadListOf(QPointer<FeedbackCenterModel> model, bool force) {
  // The pointer is passed by value, so the coroutine keeps its own copy after the caller has
  // returned. It reads as null if the model is already gone, and the call then does nothing.
  if (model) co_await model->loadList(force);
}

QCoro::Task<> loadThreadOf(QPointer<FeedbackCenterModel> model, qint64 id) {
  if (model) co_await model->loadThread(id);
}

QCoro::Task<> markThreadRead(QPointer<KVMessageCenter> center, qint64 id) {
  if (center) co_await center->markFeedbackThreadRead(id);
}

// The back button of the thread and compose screens.
class BackButton : public QAbstractButton {
 public:
  BackButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setObjectName(QStringLiteral("feedbackBack"));
    setText(localized("desktop.feedback.back"));
    setAccessibleName(text());
    ui::hoverable(this, ui::KVHoverKind::clickable, 8, true);
  }
  QSize sizeHint() const override {
    // The width is the text rounded up, plus 12 for the arrow, a gap of 4 and 8 at either side. A
    // text 40 wide gives 80 - 8 = 72, and paintEvent() starts it at 24 and leaves it 72 - 32 = 40.
    // Change both together, or the label is cut.
    return {static_cast<int>(std::ceil(ui::textWidth(text(), ui::uiFont(13)))) + 12 + 4 + 16, 28};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = colour(theme_, kSecondaryInk);
    ui::paintSymbol(p, QStringLiteral("chevron.left"), QRectF(8, (height() - 12) / 2.0, 12, 12), ink);
    p.setPen(ink);
    p.setFont(ui::uiFont(13));
    p.drawText(QRectF(24, 0, width() - 32, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The capsule confirming a sent feedback.
class Confirmation : public QWidget {
 public:
  Confirmation(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setObjectName(QStringLiteral("feedbackConfirmation"));
    text_ = localized("desktop.feedback.successTitle");
    setAccessibleName(text_);
    // The capsule floats over the current screen, so clicks on it must go through to whatever lies
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(static_cast<int>(std::ceil(ui::textWidth(text_, ui::uiFont(13, QFont::Medium)))) + 32, 34);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(theme_, ColorPair{"#E5F7EF", "#34D6A0", 1.0, 0.14}));
    // A radius of half the height, 17 of 34, turns both ends into half circles.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(colour(theme_, ColorPair{"#13784F", "#6FE6C0"}));
    p.setFont(ui::uiFont(13, QFont::Medium));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  ui::ThemeWatcher* theme_;
  QString text_;
};

// The empty list's icon on its tile.
class IconTile : public QWidget {
 public:
  IconTile(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedSize(56, 56); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(shape, colour(theme_, kBrandTile));
    // The 28 wide symbol starts at (56 - 28) / 2 = 14, which centres it on the tile.
    ui::paintSymbol(p, QStringLiteral("bubble.left.and.bubble.right"), QRectF(14, 14, 28, 28), colour(theme_, kLink));
  }

 private:
  ui::ThemeWatcher* theme_;
};

// A one-line text cut at its end, in a colour pair.
class ElidedText : public QWidget {
 public:
  ElidedText(QString text, QFont font, ColorPair pair, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), font_(std::move(font)), pair_(pair), theme_(theme) {
    // With the width ignored, a long text cannot push its row wider than the list; it takes what
    // the layout leaves over and is cut to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(font_).height());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(colour(theme_, pair_));
    p.setFont(font_);
    // The cut is worked out at each paint from the current width, so a resize needs no extra
    // handling and the full text stays in text_.
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  QFont font_;
  ColorPair pair_;
  ui::ThemeWatcher* theme_;
};

// The unread mark of a row.
class Dot : public QWidget {
 public:
  Dot(ColorPair pair, int size, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), pair_(pair), theme_(theme) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(theme_, pair_));
    p.drawEllipse(QRectF(rect()));
  }

 private:
  ColorPair pair_;
  ui::ThemeWatcher* theme_;
};

// Neither the frame, the viewport nor the style paints a background, so the pane's own shows
// through. The content follows the viewport's width, which is why no horizontal bar is needed.
QScrollArea* transparentScroll(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  return scroll;
}

}  // namespace

// ---- list rows

QString feedbackMetaLine(const KVFeedbackListItem& item, const QDateTime& now, const QTimeZone& zone) {
  // A last message takes the place of time and image count. Any sender other than admin is
  // labelled as the user.
  if (item.lastMessage) {
    const char* name =
        item.lastMessage->sender == KVFeedbackSender::admin ? "desktop.feedback.teamName" : "desktop.feedback.me";
    return localized(name) + QStringLiteral("：") + item.lastMessage->body;
  }
  // Without a message the line is the age of the feedback, and the image part is added only from
  // one image up, so a count of zero leaves no dangling separator.
  QString line = message_renderer::relativeTime(item.createdAt, now, zone);
  if (item.imageCount >= 1)
    line += QStringLiteral(" \u00B7 ") + localized("desktop.feedback.metaImages", item.imageCount);
  return line;
}

// The row is read out as one sentence: content, status and, only when replies are unread, a note
// that stands for the red dot.
QString feedbackRowAccessibilityText(const KVFeedbackListItem& item) {
  QStringList parts{item.content, feedbackStatusTitle(item.status)};
  if (item.unreadReplies > 0) parts << localized("desktop.feedback.unreadReply");
  return parts.join(QStringLiteral("，"));
}

// The item is moved into item_ first, so the body must read item_ and not the emptied parameter.
// The texts are worked out once here; a relative time moves on only when the row is built anew.
FeedbackListRow::FeedbackListRow(KVFeedbackListItem item, std::function<void()> action, ui::ThemeWatcher* theme,
                                 QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), theme_(theme) {
  setObjectName(QStringLiteral("feedbackRow_%1").arg(item_.id));
  setAccessibleName(feedbackRowAccessibilityText(item_));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Four pixels around the card for its shadow.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4 + 16, 4 + 14, 4 + 16, 4 + 14);
  row->setSpacing(12);
  row->addWidget(makeBadge(typeBadgeLook(item_.typeRaw), this));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(3);
  lines->addWidget(new ElidedText(item_.content, ui::uiFont(14, QFont::Medium), kInk, theme_, this));
  lines->addWidget(
      new ElidedText(metaLine(), ui::uiFont(12), item_.lastMessage ? kSecondaryInk : kMuted, theme_, this));
  row->addLayout(lines, 1);
  auto* trailing = new QHBoxLayout;
  trailing->setSpacing(10);
  trailing->addWidget(makeBadge(statusBadgeLook(item_.status), this));
  if (showsUnreadDot()) {
    auto* dot = new Dot(kDanger, 9, theme_, this);
    dot->setAccessibleName(localized("desktop.feedback.unreadReply"));
    trailing->addWidget(dot);
  }
  trailing->addWidget(new SymbolMark(QStringLiteral("chevron.right"), 11, kMuted, theme_, this));
  row->addLayout(trailing);
  // Labels and badges would otherwise take the mouse themselves. This has to come after the last
  // child is added, so that the whole card hovers and clicks as one button.
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui::hoverable(this, ui::KVHoverKind::clickable, 14, false, [this](bool inside) {
    hovering_ = inside;
    update();
  });
  // Calling an empty std::function throws, so a row made without an action just ignores its click.
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

QString FeedbackListRow::metaLine() const { return feedbackMetaLine(item_, QDateTime::currentDateTime()); }

// The width is only a starting value, as the size policy lets the row expand. The height comes
// from the layout, including the margin kept for the shadow.
QSize FeedbackListRow::sizeHint() const { return {480, layout()->totalSizeHint().height()}; }

void FeedbackListRow::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = themeOf(theme_).scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF card = QRectF(rect()).adjusted(4, 4, -4, -4);
  // Under the mouse the card rises by one pixel, within the four-pixel margin. Only the painted
  // card moves; the child widgets stay where the layout put them.
  if (hovering_) card.translate(0, -1);
  ui::paintTokenShadow(p, card, 14, hovering_ ? ui::raisedShadow() : ui::cardShadow(), scheme);
  QPainterPath shape;
  // The half pixel puts the one-pixel outline on pixel centres: an edge at 4 is drawn at 4.5 and
  // fills exactly 4 to 5 instead of blurring over two pixels.
  shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  p.fillPath(shape, colour(theme_, kSurface));
  p.setPen(QPen(colour(theme_, kHairline), 1));
  p.drawPath(shape);
}

// ---- the pane

FeedbackCenterPane::FeedbackCenterPane(FeedbackFormModel& form, KVMessageCenter& messages, AppShellState& shell,
                                       FeedbackCenterServices services, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), form_(form), messages_(&messages), shell_(shell), services_(std::move(services)), theme_(theme) {
  setObjectName(QStringLiteral("feedbackCenterPane"));
  // Services left empty by the caller get their working defaults here and below, so the rest of
  // the class can use them without checking.
  if (!services_.openUrl) services_.openUrl = desktopUrlOpener();
  model_ = std::make_unique<FeedbackCenterModel>(services_.client ? services_.client() : KVFeedbackCenterClient::live(),
                                                 appInstallIdentifier(),
                                                 services_.scheduler ? *services_.scheduler : Scheduler::system());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The toast is a child of the pane but not in its layout, so it can lie over the screens;
  // placeToast() positions it. It must exist before follow() runs, which uses it at once.
  toast_ = new Confirmation(theme_, this);
  toast_->hide();
  connect(model_.get(), &FeedbackCenterModel::changed, this, &FeedbackCenterPane::follow);
  // An id that arrives while the pane is hidden stays in the shell, and showEvent() picks it up
  // later.
  connect(&shell_, &AppShellState::pendingFeedbackThreadIDChanged, this, [this] {
    if (shown_) consumePendingThread();
  });
  connect(&themeOf(theme_), &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  // The model has not signalled anything to the pane yet, so this call builds the first screen.
  follow();
}

FeedbackCenterPane::~FeedbackCenterPane() {
  // A hidden pane has already cleared its callback in hideEvent(). Leaving the form alone then
  // keeps a callback that other code may have set since.
  if (shown_) form_.setOnSuccess({});
}

void FeedbackCenterPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shown_ = true;
  // The pending thread is opened before the list load starts, so the pane heads for that thread
  // first. The list is still loaded for when the user goes back.
  consumePendingThread();
  loadListOf(model_.get(), false);
  // The form is owned elsewhere and can outlive the pane, so the callback holds a guarded pointer
  // to the model and not the pane itself.
  form_.setOnSuccess([model = QPointer<FeedbackCenterModel>(model_.get())] {
    if (model) model->handleFormSuccess();
  });
}

void FeedbackCenterPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  shown_ = false;
  form_.setOnSuccess({});
}

void FeedbackCenterPane::consumePendingThread() {
  const std::optional<qint64> id = shell_.pendingFeedbackThreadID();
  if (!id) return;
  // The id is removed before it is used. If the shell signals this change, the nested call finds
  // no id and returns, and the next show does not open the same thread again.
  shell_.setPendingFeedbackThreadID(std::nullopt);
  model_->openThread(*id);
  markThreadRead(messages_, *id);
}

void FeedbackCenterPane::openFromRow(const KVFeedbackListItem& item) {
  model_->openThread(item.id);
  // The item belongs to the clicked row's action. Opening the thread may already have replaced the
  // screen, but rebuild() defers the deletion, so the reference still holds here.
  markThreadRead(messages_, item.id);
}

void FeedbackCenterPane::openSupportPage() { openHttps(services_.supportPage, services_.openUrl); }

std::vector<FeedbackListRow*> FeedbackCenterPane::rows() const {
  std::vector<FeedbackListRow*> out;
  if (!screen_) return out;
  // Searching the current screen and not the whole pane leaves out rows of an old screen that
  // still waits for deletion.
  for (auto* row : screen_->findChildren<FeedbackListRow*>()) out.push_back(row);
  return out;
}

ContactSupportRow* FeedbackCenterPane::contactRow() const {
  return screen_ ? screen_->findChild<ContactSupportRow*>() : nullptr;
}

// ---- screens

QString FeedbackCenterPane::screenKey() const {
  // The key lists the state whose change calls for a new screen. A field newly drawn by one of the
  // builders needs a place here, or its change leaves the old widgets up. The compose key is
  // constant, so model changes do not replace the form while the user types.
  const FeedbackCenterRoute route = model_->route();
  switch (route.kind) {
    case FeedbackCenterRoute::Kind::compose: return QStringLiteral("compose");
    case FeedbackCenterRoute::Kind::thread: {
      // Only the type and status of a loaded thread count, since the header badges show them. New
      // messages leave the key alone and the thread view in place. Thread 17 goes from "thread 17
      // loading" to a key starting with "thread 17 thread:".
      const auto& thread = model_->thread();
      const QString content =
          thread ? QStringLiteral("thread:%1:%2").arg(thread->typeRaw, feedbackStatusRawValue(thread->status))
          : model_->threadFailed() ? QStringLiteral("failed")
                                   : QStringLiteral("loading");
      return QStringLiteral("thread %1 ").arg(route.feedbackID) + content;
    }
    case FeedbackCenterRoute::Kind::list: break;
  }
  QString key = QStringLiteral("list %1 %2|").arg(model_->listLoading()).arg(model_->listFailed());
  // Every row adds its own part, so added, removed and reordered items all change the key. The
  // hash catches an edit that keeps the content's length, and -1 stands for no last message.
  for (const KVFeedbackListItem& item : model_->items())
    key += QStringLiteral("%1,%2,%3,%4,%5,%6;")
               .arg(item.id)
               .arg(feedbackStatusRawValue(item.status))
               .arg(item.unreadReplies)
               .arg(item.content.size())
               .arg(item.lastMessage ? item.lastMessage->id : -1)
               .arg(qHash(item.content) ^ qHash(item.typeRaw));
  return key;
}

void FeedbackCenterPane::follow() {
  const QString key = screenKey();
  if (key != shownKey_) {
    // The key is stored before the rebuild, so a change signalled during it does not start the
    // same rebuild again.
    shownKey_ = key;
    rebuild();
  }
  toast_->setVisible(model_->successToast());
  // This is false while the pane itself is hidden, even with the toast switched on. resizeEvent()
  // keeps the position right for that case.
  if (toast_->isVisible()) {
    placeToast();
    toast_->raise();
  }
}

void FeedbackCenterPane::rebuild() {
  // The old screen may hold the button whose click led here: it goes once that click is over.
  if (screen_) {
    // Deletion comes later, so the old screen has to leave the layout and disappear now, or both
    // screens would share the space for a moment.
    layout()->removeWidget(screen_);
    screen_->hide();
    screen_->deleteLater();
  }
  // These point into the old screen. They are cleared before building, and each builder sets only
  // its own, so a null pointer means that the current screen has no such widget.
  newButton_ = emptyCta_ = retry_ = back_ = nullptr;
  formPane_ = nullptr;
  threadView_ = nullptr;
  switch (model_->route().kind) {
    case FeedbackCenterRoute::Kind::list: screen_ = buildList(); break;
    case FeedbackCenterRoute::Kind::thread: screen_ = buildThread(); break;
    case FeedbackCenterRoute::Kind::compose: screen_ = buildCompose(); break;
  }
  layout()->addWidget(screen_);
  // A child added to a parent that is already visible stays hidden until shown. It also stacks
  // above older siblings, hence the raise of the toast after it.
  screen_->show();
  toast_->raise();
}

QWidget* FeedbackCenterPane::buildList() {
  auto* scroll = transparentScroll(this);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  scroll->setWidget(column);
  column->setAutoFillBackground(false);  // setWidget turned it on

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      new panes::PaneText(localized("desktop.feedback.centerTitle"), 20, QFont::Bold, kInk, false, theme_, column));
  titles->addWidget(new panes::PaneText(localized("desktop.feedback.centerSubtitle"), 13, QFont::Normal, kSecondaryInk,
                                        true, theme_, column));
  header->addLayout(titles, 1);
  header->addSpacing(12);
  newButton_ = new ui::KVSecondaryButton({.title = localized("desktop.feedback.newButton"),
                                          .systemImage = QStringLiteral("plus"),
                                          .action = [this] { model_->setRoute(FeedbackCenterRoute::compose()); }},
                                         column);
  newButton_->setObjectName(QStringLiteral("feedbackNew"));
  header->addWidget(newButton_, 0, Qt::AlignTop);
  header->addSpacing(20);
  layout->addLayout(header);

  const auto& items = model_->items();
  // Loading and failure fill the body only when there are no items. A refresh over existing rows,
  // even a failed one, keeps those rows on screen.
  if (model_->listLoading() && items.empty()) {
    bodyState_ = QStringLiteral("loading");
    layout->addSpacing(40);
    layout->addWidget(new Spinner(theme_, column), 0, Qt::AlignHCenter);
    layout->addSpacing(40);
  } else if (model_->listFailed() && items.empty()) {
    bodyState_ = QStringLiteral("failed");
    layout->addSpacing(40);
    layout->addWidget(new panes::PaneText(localized("desktop.feedback.listLoadFailed"), 13, QFont::Normal,
                                          kSecondaryInk, false, theme_, column),
                      0, Qt::AlignHCenter);
    retry_ = textButton(
        localized("desktop.account.retry"), 13, QFont::Medium, kLink,
        [model = QPointer<FeedbackCenterModel>(model_.get())] { loadListOf(model, true); }, theme_, column);
    retry_->setObjectName(QStringLiteral("feedbackRetry"));
    layout->addWidget(retry_, 0, Qt::AlignHCenter);
    layout->addSpacing(40);
  } else if (!items.empty()) {
    bodyState_ = QStringLiteral("items");
    auto* list = new QVBoxLayout;
    // Each row has 4 pixels of margin above and below its card, so a spacing of 2 gives a visible
    // gap of 4 + 2 + 4 = 10.
    list->setSpacing(10 - 8);  // the rows keep 8 around their cards for the shadow
    // Each action captures a copy of its item, because the model's list may be replaced while the
    // row is still on screen.
    for (const KVFeedbackListItem& item : items)
      list->addWidget(new FeedbackListRow(
          item, [this, item] { openFromRow(item); }, theme_, column));
    list->addSpacing(8);
    auto* support = new ContactSupportRow([this] { openSupportPage(); }, theme_, column);
    auto* supportRow = new QHBoxLayout;
    // The same 4 pixels that the rows keep at their sides line this row up with the cards.
    supportRow->setContentsMargins(4, 0, 4, 0);
    supportRow->addWidget(support);
    list->addLayout(supportRow);
    layout->addLayout(list);
  } else {
    bodyState_ = QStringLiteral("empty");
    layout->addSpacing(48);
    auto* empty = new QVBoxLayout;
    empty->setSpacing(10);
    empty->addWidget(new IconTile(theme_, column), 0, Qt::AlignHCenter);
    empty->addSpacing(4);
    empty->addWidget(
        new panes::PaneText(localized("desktop.feedback.listEmptyTitle"), 18, QFont::Bold, kInk, false, theme_, column),
        0, Qt::AlignHCenter);
    auto* body =
        plainLabel(localized("desktop.feedback.listEmptyBody"), 13, QFont::Normal, kSecondaryInk, true, theme_, column);
    body->setAlignment(Qt::AlignHCenter);
    body->setFixedWidth(320);
    empty->addWidget(body, 0, Qt::AlignHCenter);
    empty->addSpacing(8);
    emptyCta_ = new ui::KVPrimaryButton({.title = localized("desktop.feedback.listEmptyCta"),
                                         .action = [this] { model_->setRoute(FeedbackCenterRoute::compose()); }},
                                        column);
    emptyCta_->setObjectName(QStringLiteral("feedbackEmptyCta"));
    empty->addWidget(emptyCta_, 0, Qt::AlignHCenter);
    layout->addLayout(empty);
    layout->addSpacing(48);
  }
  // The column is stretched to the viewport's height, and this takes up the spare room so that the
  // content stays at the top.
  layout->addStretch(1);
  return scroll;
}

QWidget* FeedbackCenterPane::backRow(QWidget* parent) {
  back_ = new BackButton(theme_, parent);
  connect(back_, &QAbstractButton::clicked, this, [this] {
    // The reply error is kept in the model and so outlives the screen; it is cleared on the way
    // out. From the compose screen this step changes nothing that is shown there.
    model_->setReplyError(std::nullopt);
    model_->setRoute(FeedbackCenterRoute::list());
  });
  return back_;
}

QWidget* FeedbackCenterPane::buildThread() {
  auto* screen = new QWidget(this);
  auto* stack = new QVBoxLayout(screen);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(24, 20, 24, 12);
  header->setSpacing(8);
  header->addWidget(backRow(screen));
  const auto& thread = model_->thread();
  if (thread) {
    header->addWidget(makeBadge(typeBadgeLook(thread->typeRaw), screen));
    header->addWidget(makeBadge(statusBadgeLook(thread->status), screen));
  }
  header->addStretch(1);
  stack->addLayout(header);
  // The order loaded, failed, loading matches screenKey(). If the two differed, the key could
  // describe another screen than the one built. A loaded thread wins over the failure flag.
  if (thread) {
    bodyState_ = QStringLiteral("thread");
    threadView_ = new FeedbackThreadView(
        *model_, [this] { model_->setRoute(FeedbackCenterRoute::compose()); }, theme_, screen);
    stack->addWidget(threadView_, 1);
  } else if (model_->threadFailed()) {
    bodyState_ = QStringLiteral("failed");
    stack->addStretch(1);
    stack->addWidget(new panes::PaneText(localized("desktop.feedback.threadLoadFailed"), 13, QFont::Normal,
                                         kSecondaryInk, false, theme_, screen),
                     0, Qt::AlignHCenter);
    stack->addSpacing(8);
    retry_ = textButton(
        localized("desktop.account.retry"), 13, QFont::Medium, kLink,
        [model = QPointer<FeedbackCenterModel>(model_.get())] {
          // The id is read at the moment of the click, and only if the route is still a thread,
          // since the old button can outlast its screen for a while.
          if (model && model->route().kind == FeedbackCenterRoute::Kind::thread)
            loadThreadOf(model, model->route().feedbackID);
        },
        theme_, screen);
    retry_->setObjectName(QStringLiteral("feedbackRetry"));
    stack->addWidget(retry_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
  } else {
    bodyState_ = QStringLiteral("loading");
    stack->addStretch(1);
    stack->addWidget(new Spinner(theme_, screen), 0, Qt::AlignHCenter);
    stack->addStretch(1);
  }
  return screen;
}

QWidget* FeedbackCenterPane::buildCompose() {
  bodyState_ = QStringLiteral("compose");
  auto* screen = new QWidget(this);
  auto* stack = new QVBoxLayout(screen);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(24, 20, 24, 0);
  header->setSpacing(8);
  header->addWidget(backRow(screen));
  header->addWidget(
      new panes::PaneText(localized("desktop.feedback.newButton"), 14, QFont::Bold, kInk, false, theme_, screen));
  header->addStretch(1);
  stack->addLayout(header);
  // The form widget is new on each visit, but form_ belongs to the caller, so whatever that model
  // holds survives leaving this screen.
  formPane_ = new FeedbackPane(form_, true, services_.form, theme_, screen);
  stack->addWidget(formPane_, 1);
  return screen;
}

void FeedbackCenterPane::placeToast() {
  // Centred, 16 above the lower edge: in a pane of 800 by 600, a toast of 120 by 34 goes to 340,
  // 550.
  toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - 16);
}

void FeedbackCenterPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeToast();
}

}  // namespace kelvane

// The meta-object code in this object file: the application library and this one use each other.
#include "moc_feedback_center_pane.cpp"
