/*
 * Builds and updates one transcript row. AIMessageView::sync() compares the echo, record and state
 * it kept with those in the model, then creates, updates or deletes the bubble and the card. The
 * card takes each state through setState(), which refreshes the header and the grid on every call,
 * but the text and the status row only when the state differs. The card's parts sit in holders at
 * fixed places of its column, so a part can be replaced without moving its neighbours.
 */
#include "ai_message_view.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ai_chat_tag.h"
#include "ai_kit_paint.h"
#include "ai_plain_text_view.h"
#include "ai_screen_helpers.h"
#include "ai_turn_card_parts.h"
#include "ai_turn_display.h"
#include "ai_user_bubble.h"
#include "ai_vector_flow.h"
#include "l10n.h"
#include "logo.h"
#include "text.h"

namespace kelvane {

namespace {

QString text(const char* key, const QStringList& arguments = {}) {
  return arguments.isEmpty() ? l10n::localizedString(QString::fromLatin1(key))
                             : l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Finer fractions are cut off, since Qt counts whole milliseconds from the epoch.
QDateTime dateOf(WallTime time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// A label whose colour follows the scheme: the light and the dark value.
class SchemeLabel : public QLabel {
 public:
  // The two colour pointers are stored without copying the strings, so they must outlive the
  // label; string literals do.
  SchemeLabel(QFont font, const char* light, const char* dark, QWidget* parent)
      : QLabel(parent), light_(light), dark_(dark) {
    setFont(font);
    setTextFormat(Qt::PlainText);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QColor color = aikit::hexIn(ui::currentScheme(), light_, dark_);
    // Setting a palette asks for another paint, so it is set only when the colour differs;
    // otherwise the label would keep repainting itself.
    if (palette().color(QPalette::WindowText) != color) {
      QPalette p = palette();
      p.setColor(QPalette::WindowText, color);
      setPalette(p);
    }
    QLabel::paintEvent(event);
  }

 private:
  const char* light_;
  const char* dark_;
};

// A holder that keeps its one part in its place in the card's column.
QWidget* holder(QWidget* parent) {
  // The box starts hidden, so an empty place takes neither height nor spacing in the column.
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  box->hide();
  return box;
}

// Takes over the part as a child of the box and shows the box; a null part hides it. The previous
// part must be deleted first, or both would stand in the box.
void putIn(QWidget* box, QWidget* part) {
  if (part) {
    part->setParent(box);
    box->layout()->addWidget(part);
  }
  box->setVisible(part != nullptr);
}

}  // namespace

// ---- the card ----

AIAssistantMessage::AIAssistantMessage(AIImageViewModel& model, ui::ColorScheme scheme, QString turnKey,
                                       AITurnUIState state, bool reduceMotion, QWidget* parent)
    : QWidget(parent),
      model_(model),
      scheme_(scheme),
      turnKey_(std::move(turnKey)),
      state_(std::move(state)),
      reduceMotion_(reduceMotion) {
  setObjectName(QStringLiteral("aiAssistantMessage"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* logo = new ui::LogoMark(32, this);
  logo->setAccessibleName(QString());
  logo->setAccessibleDescription(QString());
  logo->setFixedSize(32, 32);
  row->addWidget(logo, 0, Qt::AlignTop);

  auto* body = new QWidget(this);
  column_ = new QVBoxLayout(body);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  row->addWidget(body, 1);

  // Header.
  auto* header = new QWidget(body);
  header->setMinimumHeight(22);
  auto* line = new QHBoxLayout(header);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  name_ = new SchemeLabel(ui::uiFont(13, QFont::DemiBold), "#1B2532", "#EAF0F7", header);
  name_->setText(text("desktop.aiimage.assistant.name"));
  time_ = new SchemeLabel(ui::uiFont(12.5), "#7C8AA0", "#7E8BA0", header);
  modeTag_ = new AIChatTag(AIChatTag::Tone::warm, QString(), QString(), AIChatTag::headerMetrics(), header);
  frozen_ =
      new AIChatTag(AIChatTag::Tone::blue, QStringLiteral("sparkle"), QString(), AIChatTag::headerMetrics(), header);
  line->addWidget(name_, 0, Qt::AlignVCenter);
  line->addWidget(time_, 0, Qt::AlignVCenter);
  line->addWidget(modeTag_, 0, Qt::AlignVCenter);
  line->addStretch(1);
  line->addWidget(frozen_, 0, Qt::AlignVCenter);
  column_->addWidget(header);

  // The apply functions find their boxes by index, so the order here is fixed: 0 header, 1 text, 2
  // status row, 3 grid, 4 slow notice, 5 end block. A widget added in between shifts the later
  // numbers.
  for (int i = 0; i < 3; ++i) column_->addWidget(holder(body));  // text, status row, grid
  slow_ = new SchemeLabel(ui::uiFont(12), "#7C8AA0", "#7E8BA0", body);
  slow_->setText(text("desktop.aiimage.turn.slow"));
  slow_->hide();
  column_->addWidget(slow_);
  column_->addWidget(holder(body));  // end block
  // Comes last because it fills the labels and holders made above; true forces the first text and
  // status row.
  apply(true);
}

void AIAssistantMessage::setState(const AITurnUIState& state) {
  // Compared before the assignment, which overwrites the old state.
  const bool same = state == state_;
  state_ = state;
  apply(!same);
}

void AIAssistantMessage::apply(bool changed) {
  // The time label and the slow notice read the clock at every rebuild.
  applyHeader();
  if (changed) {
    applyText();
    applyStatus();
  }
  // Runs even for an equal state, because the slow notice depends on the time spent drawing.
  applyGrid();
}

void AIAssistantMessage::applyHeader() {
  time_->setText(formatClockTime(dateOf(turnDate(model_, turnKey_)), dateOf(model_.clock().now())));
  const AITurnModeTag mode = AITurnCardRules::modeTag(state_.mode);
  // The tag is restyled only when the mode changes. The kind starts as none, matching the empty
  // tag made in the constructor, which then stays hidden until a mode arrives.
  if (mode != modeKind_) {
    modeKind_ = mode;
    if (mode == AITurnModeTag::direct) {
      modeTag_->setTone(AIChatTag::Tone::warm);
      modeTag_->setIcon(QStringLiteral("bolt.fill"));
      modeTag_->setText(text("desktop.aiimage.composer.direct"));
    } else if (mode == AITurnModeTag::again) {
      modeTag_->setTone(AIChatTag::Tone::blue);
      modeTag_->setIcon(QStringLiteral("arrow.clockwise"));
      modeTag_->setText(text("desktop.aiimage.turn.again"));
    }
  }
  modeTag_->setVisible(mode != AITurnModeTag::none);
  const std::optional<qint64> frozen = AITurnCardParts::frozenPill(state_);
  // Without a value the old text stays in the pill, which is hidden on the next line.
  if (frozen) frozen_->setText(text("desktop.aiimage.turn.frozen", {QString::number(*frozen)}));
  frozen_->setVisible(frozen.has_value());
}

void AIAssistantMessage::applyText() {
  QWidget* box = column_->itemAt(1)->widget();
  const AITurnTextBlock kind = AITurnCardRules::textBlock(state_);
  // Streaming and plain text use different widgets, so a change of kind replaces the view. Within
  // one kind the same view lives on: a token that arrives while typing only updates it.
  if (kind != textKind_) {
    delete text_;
    text_ = nullptr;
    textKind_ = kind;
    if (kind == AITurnTextBlock::streaming) text_ = AITurnCardParts::makeStreamingText(state_, reduceMotion_, box);
    if (kind == AITurnTextBlock::plain) {
      auto* plain = new AIPlainTextView(ui::uiFont(14), 7, 640, [] { return aikit::primaryText(ui::currentScheme()); });
      plain->setPlain(state_.text);
      text_ = plain;
    }
    putIn(box, text_);
    return;
  }
  if (kind == AITurnTextBlock::streaming) AITurnCardParts::updateStreamingText(text_, state_);
  // The cast holds because textKind_ is plain only after the branch above has made an
  // AIPlainTextView.
  if (kind == AITurnTextBlock::plain) static_cast<AIPlainTextView*>(text_)->setPlain(state_.text);
}

void AIAssistantMessage::applyStatus() {
  QWidget* box = column_->itemAt(2)->widget();
  const AITurnStatusRow kind = AITurnCardRules::statusRow(state_, isVectorTurn(model_, turnKey_));
  // The second test tries again when a row is called for but none was made the last time.
  if (kind != statusKind_ || (kind != AITurnStatusRow::none && !status_)) {
    delete status_;
    statusKind_ = kind;
    status_ = AITurnCardParts::makeStatusRow(kind, model_, turnKey_, state_, reduceMotion_, box);
    putIn(box, status_);
    return;
  }
  if (status_) AITurnCardParts::updateStatusRow(status_, kind, state_);
}

void AIAssistantMessage::applyGrid() {
  QWidget* gridBox = column_->itemAt(3)->widget();
  QWidget* endBox = column_->itemAt(5)->widget();
  const bool vector = isVectorTurn(model_, turnKey_);
  const bool shows = AITurnCardRules::showsSlots(state_);
  // The grid is made the first time slots are to show and is then kept: when they no longer show,
  // its box is hidden while updates go on, so it is current when it returns.
  if (shows && !grid_) {
    grid_ = AITurnCardParts::makeGrid(model_, turnKey_, state_, gridBox);
    putIn(gridBox, grid_);
  } else if (grid_) {
    AITurnCardParts::updateGrid(grid_, state_);
  }
  gridBox->setVisible(shows && grid_);
  slow_->setVisible(
      shows && AITurnCardParts::showsSlowNotice(state_, vector, model_.drawElapsed(turnKey_, model_.clock().now())));
  // The end block is made on the first pass whatever the phase, and updated from then on.
  if (!end_) {
    end_ = AITurnCardParts::makeEndBlock(model_, turnKey_, state_, reduceMotion_, endBox);
    putIn(endBox, end_);
  } else {
    AITurnCardParts::updateEndBlock(end_, state_);
  }
}

// ---- the row ----

AIMessageView::AIMessageView(AIImageViewModel& model, QString turnKey, bool systemReduceMotion, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)), reduceMotion_(systemReduceMotion) {
  setObjectName(QStringLiteral("aiMessageView"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(24);
  sync();
}

// Brings the row in line with the model. For a token in one turn, with clockMoved false, the rows
// of other turns find their three kept values equal and return early.
void AIMessageView::sync(bool clockMoved) {
  const auto& echoes = model_.published().echoes;
  const auto& infos = model_.store().turnInfos();
  const auto& states = model_.store().turns();
  const auto kept = echoes.find(turnKey_);
  const auto info = infos.find(turnKey_);
  const auto stateNow = states.find(turnKey_);
  // Compared in place: the rows of a long transcript are checked on every streamed token.
  const auto same = [](const auto& stored, const auto& found, const auto& end) {
    // A missing entry matches only an empty kept value, so an entry that appears or vanishes
    // counts as a change.
    return found == end ? !stored.has_value() : stored.has_value() && *stored == found->second;
  };
  // synced_ lets the first call through even when the model has nothing for this turn, where three
  // empty values would already match.
  if (synced_ && !clockMoved && same(keptEcho_, kept, echoes.end()) && same(keptInfo_, info, infos.end()) &&
      same(keptState_, stateNow, states.end()))
    return;
  synced_ = true;
  // Copies are kept, not iterators, so the next call can compare them with maps that have changed
  // since.
  keptEcho_ = kept == echoes.end() ? std::nullopt : std::optional(kept->second);
  keptInfo_ = info == infos.end() ? std::nullopt : std::optional(info->second);
  keptState_ = stateNow == states.end() ? std::nullopt : std::optional(stateNow->second);

  const std::optional<AIUserEcho> echo = userEcho(model_, turnKey_);
  if (echo) {
    const bool transparent = vectorBackgroundChoice(model_, turnKey_);
    if (bubble_) {
      bubble_->setEcho(*echo, transparent);
    } else {
      bubble_ = new AIUserBubble(model_, ui::currentScheme(), *echo, transparent, this);
      // Inserted at 0 so that the bubble stands above the card even if the card was made first.
      column_->insertWidget(0, bubble_);
      aiEntrance(bubble_, reduceMotion_);
    }
  } else if (bubble_) {
    delete bubble_;
    // Cleared so that an echo that comes back makes a new bubble, with its entrance played again.
    bubble_ = nullptr;
  }

  const auto& turns = model_.store().turns();
  const auto found = turns.find(turnKey_);
  // The card exists exactly as long as the store has a state for the turn; its entrance runs at
  // creation, not on updates.
  if (found != turns.end()) {
    if (card_) {
      card_->setState(found->second);
    } else {
      card_ = new AIAssistantMessage(model_, ui::currentScheme(), turnKey_, found->second, reduceMotion_, this);
      column_->addWidget(card_);
      aiEntrance(card_, reduceMotion_);
    }
  } else if (card_) {
    delete card_;
    card_ = nullptr;
  }
}

}  // namespace kelvane
