#include "ai_chat_column.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "ai_chat_rules.h"
#include "ai_composer_bar.h"
#include "ai_composer_state.h"
#include "ai_consent_cards.h"
#include "ai_empty_state.h"
#include "ai_gate_consent.h"
#include "ai_message_view.h"
#include "ai_screen_helpers.h"
#include "l10n.h"

namespace kelvane {

namespace {

QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

}  // namespace

AIChatColumn::AIChatColumn(AIImageViewModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent)
    : QWidget(parent), model_(model), scheme_(scheme), reduceMotion_(reduceMotion) {
  setObjectName(QStringLiteral("aiChatColumn"));
  setAccessibleName(l10n::localizedString(QStringLiteral("desktop.aiimage.a11y.chat")));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("aiChatScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));

  // The content: 780 wide at most and centred, padded 32 left and right, 16 above and 24 below.
  content_ = new QWidget;
  auto* centred = new QHBoxLayout(content_);
  centred->setContentsMargins(32, 16, 32, 24);
  centred->setSpacing(0);
  auto* inner = new QWidget(content_);
  inner->setMaximumWidth(kContentMaxWidth);
  inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centred->addStretch(0);
  centred->addWidget(inner, 1);
  centred->addStretch(0);
  auto* stack = new QVBoxLayout(inner);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  pages_ = new QStackedWidget(inner);
  transcript_ = new QWidget(pages_);
  transcript_->setObjectName(QStringLiteral("aiTranscript"));
  auto* transcript = new QVBoxLayout(transcript_);
  transcript->setContentsMargins(0, 0, 0, 0);
  transcript->setSpacing(0);
  auto* rowsBox = new QWidget(transcript_);
  rowsLayout_ = new QVBoxLayout(rowsBox);
  rowsLayout_->setContentsMargins(0, 8, 0, 16);
  rowsLayout_->setSpacing(24);
  transcript->addWidget(rowsBox);
  promptBox_ = new QWidget(transcript_);
  auto* promptLayout = new QVBoxLayout(promptBox_);
  promptLayout->setContentsMargins(0, 0, 0, 16);
  promptLayout->setSpacing(0);
  promptBox_->hide();
  transcript->addWidget(promptBox_);
  pages_->addWidget(transcript_);
  empty_ = makeEmptyPage();
  pages_->addWidget(empty_);
  stack->addWidget(pages_);

  // The end anchor, 1 high, which the column scrolls to.
  anchor_ = new QWidget(inner);
  anchor_->setObjectName(QStringLiteral("aiChatBottom"));
  anchor_->setFixedHeight(1);
  stack->addWidget(anchor_);
  stack->addStretch(1);
  scroll_->setWidget(content_);
  // The scroll area makes its content paint the palette's window colour; the page's own
  // background shows through instead, in either scheme.
  content_->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);

  composer_ = new AIComposerBar(model_, {}, this);
  column->addWidget(composer_, 0);

  follow_.setDuration(kFollowMilliseconds);
  follow_.setEasingCurve(easeOut());
  follow_.setStartValue(0.0);
  follow_.setEndValue(1.0);
  connect(&follow_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // Content that arrives during the scroll moves its end along.
    QScrollBar* scrolled = scroll_->verticalScrollBar();
    setScroll(static_cast<int>(std::lround(followFrom_ + (scrolled->maximum() - followFrom_) * value.toDouble())));
  });
  connect(&follow_, &QVariantAnimation::finished, this,
          [this] { scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum()); });

  // Where the user stands is read after they scroll (wheel, keys, the bar), once their scroll is
  // applied: the end of the transcript less than 240 below the visible area means new content is
  // followed. The column's own scrolls go to the end and leave it following; content that grows
  // (in bursts of tokens, or while rows are laid out) does not move the user away from the end.
  QScrollBar* bar = scroll_->verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
    if (following_ && follow_.state() != QAbstractAnimation::Running) setScroll(maximum);
  });
  connect(bar, &QScrollBar::actionTriggered, this, &AIChatColumn::userScrolled);
  connect(bar, &QScrollBar::sliderMoved, this, &AIChatColumn::userScrolled);
  scroll_->viewport()->installEventFilter(this);
  bar->installEventFilter(this);
  scroll_->installEventFilter(this);

  // The whole column, composer included, takes dragged pictures as references for the next turn.
  new AIDropTarget(this, model_);

  connect(&model_, &AIImageViewModel::changed, this, &AIChatColumn::sync);
  sync();
}

AIChatColumn::~AIChatColumn() { follow_.stop(); }

QWidget* AIChatColumn::makeEmptyPage() {
  auto* page = new AIEmptyState(model_, scheme_, reduceMotion_, pages_);
  page->setObjectName(QStringLiteral("aiChatEmptyPage"));
  return page;
}

double AIChatColumn::viewportHeight() const { return scroll_->viewport()->height(); }

double AIChatColumn::contentBottom() const {
  return anchor_->mapTo(scroll_->viewport(), QPoint(0, anchor_->height())).y();
}

bool AIChatColumn::showsEmptyState() const {
  return !model_.store().currentSessionId() && model_.store().turnOrder().empty();
}

bool AIChatColumn::consentPromptDue() const {
  return !gateKind(model_) && !consentInputs(model_).prompt().as<AIConsentPrompt::NotNeeded>();
}

AIMessageView* AIChatColumn::row(const QString& turnKey) const {
  const auto found = rows_.find(turnKey);
  return found == rows_.end() ? nullptr : found->second;
}

std::vector<AIMessageView*> AIChatColumn::rows() const {
  std::vector<AIMessageView*> ordered;
  for (const QString& key : order_) ordered.push_back(rows_.at(key));
  return ordered;
}

QString AIChatColumn::currentSignature() const {
  const std::vector<QString>& order = model_.store().turnOrder();
  const AITurnUIState* last = nullptr;
  if (!order.empty()) {
    const auto found = model_.store().turns().find(order.back());
    if (found != model_.store().turns().end()) last = &found->second;
  }
  const QString prompt = gateKind(model_) ? aiConsentPromptWord(AIConsentPrompt{AIConsentPrompt::NotNeeded{}})
                                          : aiConsentPromptWord(consentInputs(model_).prompt());
  return transcriptSignature(static_cast<qint64>(order.size()), last, prompt);
}

void AIChatColumn::sync() {
  pages_->setCurrentWidget(showsEmptyState() ? empty_ : transcript_);
  syncRows();
  syncPrompt();

  const std::optional<QString>& session = model_.store().currentSessionId();
  const bool switched = session_.has_value() && *session_ != session;
  session_ = session;
  if (switched) scheduleScrollToEnd();

  const QString signature = currentSignature();
  if (signature == signature_) return;
  signature_ = signature;
  if (switched) return;
  // Measured before the new content is laid out: where the user was when it arrived.
  if (aiFollowsNewContent(contentBottom(), viewportHeight())) scrollToEnd(!reduceMotion_);
}

void AIChatColumn::syncRows() {
  const std::vector<QString>& order = model_.store().turnOrder();
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (std::find(order.begin(), order.end(), it->first) == order.end()) {
      delete it->second;
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  // Rows whose turn did not change are left alone, except when the minute changed (their time
  // labels and slow notices read the clock).
  const qint64 minute =
      std::chrono::duration_cast<std::chrono::minutes>(model_.clock().now().time_since_epoch()).count();
  const bool clockMoved = minute != syncedMinute_;
  syncedMinute_ = minute;
  for (const QString& key : order) {
    auto found = rows_.find(key);
    if (found == rows_.end())
      rows_.emplace(key, new AIMessageView(model_, key, reduceMotion_, rowsLayout_->parentWidget()));
    else
      found->second->sync(clockMoved || key == order.back());
  }
  if (order != order_) {
    while (rowsLayout_->count() > 0) delete rowsLayout_->takeAt(0);
    for (const QString& key : order) {
      rowsLayout_->addWidget(rows_.at(key));
      rows_.at(key)->show();
    }
    order_ = order;
  }
}

void AIChatColumn::syncPrompt() {
  // With no conversation the empty state shows the card in its own place.
  const bool due = consentPromptDue() && !showsEmptyState();
  if (due && !prompt_) {
    prompt_ = new AIConsentPromptView(model_, promptBox_);
    promptBox_->layout()->addWidget(prompt_);
    aiEntrance(prompt_, reduceMotion_);
  } else if (!due && prompt_) {
    delete prompt_;
  }
  promptBox_->setVisible(due);
}

void AIChatColumn::settleLayout() {
  // The rows' layouts, then the scroll area's range.
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void AIChatColumn::scrollToEnd(bool animated) {
  settleLayout();
  QScrollBar* bar = scroll_->verticalScrollBar();
  follow_.stop();
  following_ = true;
  if (animated && isVisible()) {
    followFrom_ = bar->value();
    follow_.start();
  } else {
    setScroll(bar->maximum());
  }
  emit scrolledToEnd(animated && isVisible());
}

void AIChatColumn::setScroll(int value) {
  settingScroll_ = true;
  scroll_->verticalScrollBar()->setValue(value);
  settingScroll_ = false;
}

void AIChatColumn::scheduleScrollToEnd() {
  if (scrollQueued_) return;
  scrollQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    scrollQueued_ = false;
    scrollToEnd(false);
  });
}

bool AIChatColumn::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) userScrolled();
  return QWidget::eventFilter(watched, event);
}

void AIChatColumn::userScrolled() {
  // The user takes over: a follow in flight stops, and where they end up is read once their
  // scroll has been applied.
  follow_.stop();
  if (readQueued_) return;
  readQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    readQueued_ = false;
    following_ = aiFollowsNewContent(contentBottom(), viewportHeight());
  });
}

void AIChatColumn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous() || showsEmptyState()) return;
  scheduleScrollToEnd();
}

}  // namespace kelvane
