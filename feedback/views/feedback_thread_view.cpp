/*
 * Shows a feedback thread as a column of speech bubbles above a reply box and hands the typed
 * reply to the model. A change signal from the model leads to sync(), which compares the model
 * with the copy kept in shown_, rebuilds the whole column when they differ, then brings the reply
 * box, button and error line up to date. Typed text travels the other way, from the editor into
 * the model; syncing_ keeps text set by sync() from being reported as typing. The button and the
 * Return key both end in send(). Widgets in the column, such as those from bubbles(), last only
 * until the next rebuild.
 */
#include "feedback_thread_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "buttons.h"
#include "color_value.h"
#include "formatters.h"
#include "hover.h"
#include "key_bridges.h"
#include "pane_parts.h"
#include "symbols.h"
#include "text.h"

namespace kelvane {

using namespace feedback_views;

namespace {

constexpr int kSidePadding = 24;
// Margin kept free on the side opposite the sender, so even a wide bubble still leans visibly to
// its own side.
constexpr int kFarSide = 60;

// A message in its speech bubble; the text stays selectable.
class Bubble : public QWidget {
 public:
  Bubble(const QString& body, KVFeedbackSender sender, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), sender_(sender), theme_(theme) {
    // bubbles() finds the bubbles by these two names, so a renamed one drops out of its result
    // unless the names are changed there too. A sender other than the user counts as the team.
    setObjectName(sender == KVFeedbackSender::user ? QStringLiteral("userBubble") : QStringLiteral("teamBubble"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(13, 10, 13, 10);
    column_->setSpacing(8);
    label_ = plainLabel(body, 14, QFont::Normal, kInk, true, theme, this);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As wide as the text's longest line, up to the room a bubble has beside the far-side margin;
    // a word-wrapped label would otherwise settle on a narrow column.
    double widest = 0;
    for (const QString& line : body.split(QLatin1Char('\n')))
      widest = std::max(widest, ui::textWidth(line, label_->font()));
    // Rounded up plus one pixel so that the longest line does not wrap through rounding: a widest
    // line of 200.3 gives 202, one of 500 is held at 340 and wraps.
    label_->setMinimumWidth(static_cast<int>(std::min(std::ceil(widest) + 1, 340.0)));
    column_->addWidget(label_);
    setAccessibleName(body);
  }
  // messageRow() adds the screenshot count through this, below the text and inside the bubble's
  // padding.
  QVBoxLayout* column() const { return column_; }
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool user = sender_ == KVFeedbackSender::user;
    // The half-pixel inset keeps the one-pixel outline wholly inside the widget. The small corner
    // points to the sender's side: right for the user, left for the team.
    const QPainterPath shape = bubblePath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                          user ? SmallCorner::topTrailing : SmallCorner::topLeading, 14, 5);
    p.fillPath(shape, colour(theme_, user ? kBrandTile : kSurface));
    if (!user) {
      p.setPen(QPen(colour(theme_, kHairline), 1));
      p.drawPath(shape);
    }
  }

 private:
  KVFeedbackSender sender_;
  ui::ThemeWatcher* theme_;
  QVBoxLayout* column_;
  QLabel* label_;
};

// The team's name in its small capsule.
class TeamTag : public QWidget {
 public:
  TeamTag(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    text_ = localized("desktop.feedback.teamName");
    // Measured with the same font that paintEvent() uses; change both together or the name is cut
    // off. The 14 extra pixels leave 7 on each side, and the height of 16 matches the corner
    // radius of 8 to give round ends.
    setFixedSize(static_cast<int>(std::ceil(ui::textWidth(text_, ui::uiFont(10, QFont::DemiBold)))) + 14, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(theme_, kBrandTile));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(colour(theme_, kLink));
    p.setFont(ui::uiFont(10, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  ui::ThemeWatcher* theme_;
  QString text_;
};

// The number of attached screenshots under the own feedback.
class ImageCountChip : public QWidget {
 public:
  ImageCountChip(qint64 count, ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    text_ = localized("desktop.feedback.metaImages", count);
    // The extra 31 pixels are 8 before the symbol, 11 for the symbol, 4 between it and the text,
    // and 8 after the text. paintEvent() uses the same sums: the text starts at 8 + 11 + 4 = 23
    // and is width() - 31 wide.
    setFixedSize(static_cast<int>(std::ceil(ui::textWidth(text_, ui::uiFont(12)))) + 16 + 15, 22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(theme_, ColorPair{"#FFFFFF", "#131A24", 0.7, 0.4}));
    p.drawRoundedRect(QRectF(rect()), 11, 11);
    const QColor ink = colour(theme_, kSecondaryInk);
    ui::paintSymbol(p, QStringLiteral("photo"), QRectF(8, 5.5, 11, 11), ink);
    p.setPen(ink);
    p.setFont(ui::uiFont(12));
    p.drawText(QRectF(23, 0, width() - 31, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }

 private:
  ui::ThemeWatcher* theme_;
  QString text_;
};

// The read-only notice of a done thread: the whole card leads to a new feedback.
class DoneNotice : public QAbstractButton {
 public:
  DoneNotice(std::function<void()> onCompose, ui::ThemeWatcher* theme, QWidget* parent)
      : QAbstractButton(parent), theme_(theme) {
    setObjectName(QStringLiteral("feedbackDoneNotice"));
    setAccessibleName(localized("desktop.feedback.doneReadonly"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* seal = new SymbolMark(QStringLiteral("checkmark.seal"), 14, kMuted, theme, this);
    row->addWidget(seal, 0, Qt::AlignTop);
    // The sentence gets the same action as the card, because a mouse release over the text is
    // handled by the sentence itself. With an empty onCompose it stays plain text without the
    // clickable hover.
    sentence_ = new SentenceText(
        linkedSentence(localized("desktop.feedback.doneReadonly"), localized("desktop.feedback.doneReadonlyLink")), 13,
        kSecondaryInk, kLink, onCompose, theme, this);
    row->addWidget(sentence_, 1);
    ui::hoverable(this, ui::KVHoverKind::clickable, 12, false);
    // Covers activation of the card itself, including by keyboard.
    connect(this, &QAbstractButton::clicked, this, [onCompose] {
      if (onCompose) onCompose();
    });
  }
  SentenceText* sentence() const { return sentence_; }
  bool hasHeightForWidth() const override { return true; }
  // The sentence wraps, so a narrower card has to be taller; the layout's answer already includes
  // the 12-pixel margins.
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
  QSize sizeHint() const override { return layout()->totalSizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, colour(theme_, kSoftSurface));
    p.setPen(QPen(colour(theme_, kHairline), 1));
    p.drawPath(shape);
  }

 private:
  ui::ThemeWatcher* theme_;
  SentenceText* sentence_ = nullptr;
};

}  // namespace

FeedbackThreadView::FeedbackThreadView(FeedbackCenterModel& model, std::function<void()> onCompose,
                                       ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), model_(model), onCompose_(std::move(onCompose)), theme_(theme) {
  setObjectName(QStringLiteral("feedbackThreadView"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The column follows the width of the viewport, so bubbles wrap instead of reaching past the
  // edge; this is why the horizontal scroll bar can stay off.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  stack->addWidget(scroll_, 1);

  replyArea_ = new QWidget(this);
  auto* reply = new QVBoxLayout(replyArea_);
  reply->setContentsMargins(0, 0, 0, 0);
  reply->setSpacing(8);
  reply->addWidget(new panes::Divider(theme_, replyArea_));
  noticeHolder_ = new QWidget(replyArea_);
  auto* noticeRow = new QHBoxLayout(noticeHolder_);
  noticeRow->setContentsMargins(kSidePadding, 0, kSidePadding, 12);
  notice_ = new DoneNotice(onCompose_, theme_, noticeHolder_);
  noticeRow->addWidget(notice_);
  reply->addWidget(noticeHolder_);

  auto* replyRow = new QHBoxLayout;
  // FieldBox keeps three pixels around its frame for the focus glow. Taking them off here puts the
  // visible frame at 24 from the side and 8 from the top, in line with the other rows.
  replyRow->setContentsMargins(kSidePadding - 3, 8 - 3, kSidePadding, 0);
  replyRow->setSpacing(10);
  // Created without a parent; FieldBox takes it as its child below.
  editor_ = new QPlainTextEdit;
  editor_->setObjectName(QStringLiteral("feedbackReply"));
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setFont(ui::uiFont(14));
  editor_->setPlaceholderText(localized("desktop.feedback.replyPlaceholder"));
  // Tab moves on to the send button instead of putting a tab into the reply.
  editor_->setTabChangesFocus(true);
  // The inset comes from the padding given to FieldBox; the document's own margin would be added
  // to it.
  editor_->document()->setDocumentMargin(0);
  editor_->viewport()->setAutoFillBackground(false);
  editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  editorBox_ = new FieldBox(editor_, QMargins(8, 6, 8, 6), 12, theme_, replyArea_);
  editorBox_->setAccessibleName(localized("desktop.feedback.replyPlaceholder"));
  replyRow->addWidget(editorBox_, 1, Qt::AlignBottom);
  send_ = new ui::KVPrimaryButton({.title = localized("desktop.feedback.replySend"),
                                   .systemImage = QStringLiteral("paperplane.fill"),
                                   .action = [this] { send(); }},
                                  replyArea_);
  send_->setObjectName(QStringLiteral("feedbackReplySend"));
  replyRow->addWidget(send_, 0, Qt::AlignBottom);
  reply->addLayout(replyRow);
  // The colour is a callback into the model rather than a fixed value, since it depends on which
  // error is current.
  auto* error = new panes::PaneText(
      {}, 12, QFont::Normal, [this] { return replyErrorColour(); }, true, replyArea_);
  errorLine_ = error;
  auto* errorRow = new QHBoxLayout;
  errorRow->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
  errorRow->addWidget(error);
  reply->addLayout(errorRow);
  reply->addSpacing(12);
  stack->addWidget(replyArea_);

  // Return sends while the editor has the focus; the key never breaks the line then.
  returnKey_ = new ui::KVReturnKeySender(editor_, false, true, [this] { send(); });
  connect(editorBox_, &FieldBox::focusChanged, this, [this](bool focused) { returnKey_->setEnabled(focused); });
  // Qt calls the filter installed last first, so eventFilter() sees a key before the filters put
  // on the editor earlier, such as the one from FieldBox.
  editor_->installEventFilter(this);
  // Without the syncing_ check, setPlainText() in sync() would come back here and write to the
  // model in the middle of an update.
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    if (!syncing_) model_.setReplyText(editor_->toPlainText());
  });
  connect(&model_, &FeedbackCenterModel::changed, this, &FeedbackThreadView::sync);
  scrollAnimation_.setDuration(250);
  scrollAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&scrollAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { scroll_->verticalScrollBar()->setValue(value.toInt()); });
  // Has to come last: it touches all the reply widgets created above and may start the first
  // scroll.
  sync();
}

FeedbackThreadView::~FeedbackThreadView() {
  // The editor loses its focus while it is destroyed, after this object.
  editorBox_->disconnect(this);
  // Both connections lead to lambdas that use members of this view, and those members are gone by
  // the time the base class deletes the child widgets.
  editor_->disconnect(this);
}

bool FeedbackThreadView::eventFilter(QObject* watched, QEvent* event) {
  // Alt or Super with Return breaks the line like Shift+Return; the editor itself ignores them.
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Key_Enter is the one on the keypad. While the key sender reports composing, the key is left
    // alone so that it can go to the input method.
    if (isReturn && (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) && !returnKey_->composing()) {
      // Inserted through the text cursor, so a selection is replaced and the change reaches the
      // model through textChanged like any typing.
      editor_->textCursor().insertText(QStringLiteral("\n"));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The qualified name is needed: inside the class the member of the same name hides the free
// function.
int FeedbackThreadView::editorHeight() const { return feedback_views::editorHeight(model_.replyText()); }

void FeedbackThreadView::send() {
  // The Return key gets here without passing the button, so the button's loading and disabled
  // states are checked again. A second Return during sending, or a reply of blanks only, does
  // nothing.
  if (model_.replySending()) return;
  if (trimmedText(model_.replyText()).isEmpty()) return;
  model_.sendReply();
}

QString FeedbackThreadView::replyErrorText() const { return static_cast<panes::PaneText*>(errorLine_)->text(); }

QColor FeedbackThreadView::replyErrorColour() const {
  // Being rate limited has its own colour; any other error, and no error at all, gives the danger
  // colour.
  const auto error = model_.replyError();
  return colour(theme_, error && error->kind == KVFeedbackError::Kind::rateLimited ? kRateLimited : kDanger);
}

std::vector<QWidget*> FeedbackThreadView::bubbles() const {
  std::vector<QWidget*> out;
  // Searches nested children as well, because each bubble sits inside a row widget. The rows are
  // created from top to bottom, which gives the order of the result.
  for (QWidget* child : column_->findChildren<QWidget*>()) {
    const QString name = child->objectName();
    if (name == QLatin1String("userBubble") || name == QLatin1String("teamBubble")) out.push_back(child);
  }
  return out;
}

void FeedbackThreadView::sync() {
  syncing_ = true;
  // The same condition decides in rebuildConversation() whether the spinner is added; keep the two
  // alike. Remembering it in shownLoading_ removes the spinner even when loading ends with an
  // unchanged thread.
  const bool loadingRow = model_.threadLoading() && model_.thread() && model_.thread()->messages.empty();
  // The signal also arrives for changes that leave the conversation alone, such as a typed letter.
  // Rebuilding then would lose selected text and the scroll position. If the model has no thread,
  // the last one shown stays.
  if (const auto& thread = model_.thread(); thread && (thread != shown_ || loadingRow != shownLoading_)) {
    const bool first = !shown_.has_value();
    const bool grew = shown_ && shown_->messages.size() != thread->messages.size();
    rebuildConversation(*thread);
    shown_ = thread;
    shownLoading_ = loadingRow;
    // The first thread appears at its end at once; a later change in the number of messages glides
    // there, unless reduced motion is on. A change of status alone does not scroll.
    if (first || grew) scrollToBottom(!first && !themeOf(theme_).reduceMotion());
  }
  const bool done = shown_ && shown_->status == KVFeedbackStatus::done;
  noticeHolder_->setVisible(done);
  editorBox_->setVisible(!done);
  send_->setVisible(!done);
  errorLine_->setVisible(!done && model_.replyError().has_value());

  // setPlainText() moves the cursor to the start and clears the undo history, so it runs only when
  // the model really holds other text, for instance after the reply was emptied.
  if (editor_->toPlainText() != model_.replyText()) editor_->setPlainText(model_.replyText());
  // The 6 are the glow pixels above and below the frame. A reply of two lines gives 20 * 2 + 24 =
  // 64, so the box becomes 70 high.
  editorBox_->setFixedHeight(editorHeight() + 6);
  send_->setInputs({.title = localized("desktop.feedback.replySend"),
                    .systemImage = QStringLiteral("paperplane.fill"),
                    .disabled = trimmedText(model_.replyText()).isEmpty(),
                    .loading = model_.replySending(),
                    .action = [this] { send(); }});
  const auto error = model_.replyError();
  static_cast<panes::PaneText*>(errorLine_)
      ->setText(!error                                              ? QString()
                : error->kind == KVFeedbackError::Kind::rateLimited ? localized("desktop.feedback.failRateLimited")
                                                                    : localized("desktop.feedback.replyFailed"));
  // The colour can change with the kind of error, so a repaint is requested along with the new
  // text.
  errorLine_->update();
  syncing_ = false;
}

QWidget* FeedbackThreadView::headLine(KVFeedbackSender sender, qint64 createdAt, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  if (sender == KVFeedbackSender::admin)
    row->addWidget(new TeamTag(theme_, line));
  else
    row->addWidget(
        new panes::PaneText(localized("desktop.feedback.me"), 11, QFont::Normal, kMuted, false, theme_, line));
  // createdAt counts seconds since the epoch, not milliseconds; the date is shown in local time.
  row->addWidget(new panes::PaneText(ui::formatDateTime(QDateTime::fromSecsSinceEpoch(createdAt)), 11, QFont::Normal,
                                     kMuted, false, theme_, line));
  return line;
}

QWidget* FeedbackThreadView::messageRow(KVFeedbackSender sender, qint64 createdAt, const QString& body,
                                        qint64 imageCount, QWidget* parent) {
  const bool user = sender == KVFeedbackSender::user;
  auto* rowWidget = new QWidget(parent);
  auto* outer = new QHBoxLayout(rowWidget);
  // The free margin and the stretch below are both on the far side, so the stretch pushes the
  // bubble to the sender's edge.
  outer->setContentsMargins(user ? kFarSide : 0, 0, user ? 0 : kFarSide, 0);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(4);
  const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;
  stack->addWidget(headLine(sender, createdAt, rowWidget), 0, side);
  auto* bubble = new Bubble(body, sender, theme_, rowWidget);
  if (imageCount >= 1) bubble->column()->addWidget(new ImageCountChip(imageCount, theme_, bubble), 0, Qt::AlignLeft);
  stack->addWidget(bubble, 0, side);
  if (user) outer->addStretch(1);
  outer->addLayout(stack, 0);
  if (!user) outer->addStretch(1);
  rowWidget->setAccessibleName(body);
  return rowWidget;
}

void FeedbackThreadView::rebuildConversation(const KVFeedbackThread& thread) {
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(kSidePadding, 0, kSidePadding, 12);
  layout->setSpacing(16);
  // The opening feedback is not among thread.messages but comes from the thread's own fields, so
  // there is one bubble more than messages. It alone passes an image count; the replies pass 0 and
  // get no chip.
  layout->addWidget(messageRow(KVFeedbackSender::user, thread.createdAt, thread.content, thread.imageCount, column));
  for (const KVFeedbackMessage& message : thread.messages)
    layout->addWidget(messageRow(message.sender, message.createdAt, message.body, 0, column));
  if (model_.threadLoading() && thread.messages.empty()) {
    auto* spinner = new Spinner(theme_, column);
    spinner->setObjectName(QStringLiteral("threadLoading"));
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
  }
  // Takes up the spare height, so a short conversation stays at the top instead of spreading its
  // rows over the viewport.
  layout->addStretch(1);
  column_ = column;
  scroll_->setWidget(column);            // deletes the previous column
  column->setAutoFillBackground(false);  // setWidget turned it on
}

void FeedbackThreadView::scrollToBottom(bool animated) {
  // After the new column has been laid out.
  QTimer::singleShot(0, this, [this, animated] {
    QScrollBar* bar = scroll_->verticalScrollBar();
    // An animation still running would go on setting the bar towards its old end value and undo
    // the jump or disturb the new run.
    scrollAnimation_.stop();
    if (!animated) return bar->setValue(bar->maximum());
    scrollAnimation_.setStartValue(bar->value());
    scrollAnimation_.setEndValue(bar->maximum());
    scrollAnimation_.start();
  });
}

}  // namespace kelvane

// The meta-object code in this object file: the application library and this one use each other.
#include "moc_feedback_thread_view.cpp"
