/*
 * Decides what stands at the end of an assistant turn and builds the widget for it. The data runs
 * one way: the view model and the turn's state are read into plain inputs, a choice without side
 * effects turns them into a presentation with finished texts, and the block compares that with the
 * one on show before it touches a widget. Clicks travel back by turn key to the flows of the view
 * model. Because the inputs are read again on each pass, the same state can give another result
 * when the balance, the images or the permission to retry have changed.
 */
#include "ai_turn_end_block.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ai_controls.h"
#include "ai_error_catalog.h"
#include "ai_image_view_model.h"
#include "ai_kit_paint.h"
#include "ai_reference_picker.h"
#include "ai_send_flow.h"
#include "ai_turn_display.h"
#include "ai_turn_status_rows.h"
#include "ai_vector_flow.h"
#include "ai_vector_format.h"
#include "ai_vector_progress_rules.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

QString endText(const QString& key, const QStringList& arguments = {}) { return l10n::localizedString(key, arguments); }
QString endText(const char* key, const QStringList& arguments = {}) {
  return endText(QString::fromLatin1(key), arguments);
}

// The spec chosen by the code supplies both the key prefix and the names of the arguments, so
// values only needs the entries that the text of this code asks for.
QString codeTitle(const QString& code, const AIFormatValues& values) {
  const AIErrorSpec& spec = AIErrorSpec::forCode(code);
  return localizedFormat(spec.keyPrefix() + QStringLiteral(".title"), spec.titleArgs, values);
}
QString codeBody(const QString& code, const AIFormatValues& values) {
  const AIErrorSpec& spec = AIErrorSpec::forCode(code);
  return localizedFormat(spec.keyPrefix() + QStringLiteral(".body"), spec.bodyArgs, values);
}

// Fewer than 1 point gives no pill at all. Larger amounts are cut to the int range before the
// cast, so 3000000000 becomes 2147483647 where int has 32 bits, instead of wrapping.
std::optional<int> pointsPill(qint64 points) {
  if (points < 1) return std::nullopt;
  return static_cast<int>(std::min<qint64>(points, std::numeric_limits<int>::max()));
}

// A price that is not known goes into the help text as 0.
QString priceHelp(const char* key, const std::optional<qint64>& points) {
  return AIVectorText{QString::fromLatin1(key), {points.value_or(0)}}.resolved();
}

AITurnEndButton retryButton() {
  return {AITurnEndButton::Kind::retry, endText("desktop.aiimage.turn.retry"), QStringLiteral("arrow.clockwise"),
          std::nullopt};
}

// Sets the kind together with the tone, icon and title, since the other card fields count only for
// Kind::card. The callers add the message, pill, reference and buttons.
AITurnEndPresentation cardOf(AIErrorCard::Tone tone, const char* icon, QString title) {
  AITurnEndPresentation made;
  made.kind = AITurnEndPresentation::Kind::card;
  made.tone = tone;
  made.icon = QString::fromLatin1(icon);
  made.title = std::move(title);
  return made;
}

// A vector turn has no done footer, and Kind::nothing makes the block hide itself.
AITurnEndPresentation footerOrNothing(bool vectorTurn) {
  AITurnEndPresentation made;
  made.kind = vectorTurn ? AITurnEndPresentation::Kind::nothing : AITurnEndPresentation::Kind::doneFooter;
  return made;
}

// The vector failures are asked first. Only when they have no presentation for the code does the
// error catalogue supply the card, so the order decides which text a code known to both would
// show.
AITurnEndPresentation failedCard(const AITurnEndInputs& in) {
  const AITurnUIState& s = in.state;
  if (const std::optional<AIVectorFailurePresentation> vector =
          AIVectorFailurePresentation::make(s.errorCode.value_or(QString()), s.errorReason, s.refundedPoints)) {
    AITurnEndPresentation made = cardOf(
        vector->tone == AIVectorFailurePresentation::Tone::warn ? AIErrorCard::Tone::warn : AIErrorCard::Tone::danger,
        "", vector->title());
    made.icon = vector->icon;
    made.message = endText(vector->i18nPrefix + QStringLiteral(".body"));
    // Two conditions meet here: the failure must allow the tag, and pointsPill must find at least
    // 1 refunded point.
    if (vector->showsRefundTag) made.refunded = pointsPill(s.refundedPoints);
    made.errorRef = s.errorRef;
    // The buttons keep the order of vector->actions. Choosing another image is offered whatever
    // canRetry says, while the other action becomes a priced retry button only when the turn can
    // be retried.
    for (AIVectorFailureAction action : vector->actions) {
      if (action == AIVectorFailureAction::chooseAnother)
        made.buttons.push_back({AITurnEndButton::Kind::chooseAnother,
                                endText("desktop.aiimage.vector.confirm.complex.cancel"),
                                QStringLiteral("photo.on.rectangle"), std::nullopt});
      else if (in.canRetry)
        made.buttons.push_back({AITurnEndButton::Kind::vectorRetry, endText("desktop.aiimage.turn.retry"),
                                QStringLiteral("arrow.clockwise"),
                                priceHelp("desktop.aiimage.vector.composer.sendHelp", in.vectorPoints)});
    }
    return made;
  }
  // The generic card: a code the catalogue does not know reads its fallback row.
  const QString code = s.errorCode.value_or(QStringLiteral("generic"));
  const AIErrorSpec& spec = AIErrorSpec::forCode(code);
  AITurnEndPresentation made = cardOf(AIErrorCard::Tone::danger, "exclamationmark.circle",
                                      codeTitle(code, {{QStringLiteral("refunded_points"), s.refundedPoints}}));
  made.message = AIErrorSpec::bodyKey(code, s.errorRef, {});
  // AIRefundTag::never suppresses the pill even when points were refunded; with the other tags the
  // amount alone decides.
  if (spec.refundTag != AIRefundTag::never) made.refunded = pointsPill(s.refundedPoints);
  made.errorRef = s.errorRef;
  if (in.canRetry) made.buttons.push_back(retryButton());
  return made;
}

// The checks run from the strongest outcome down. Finished images win over everything else, so a
// turn stopped with 2 images done and 10 points refunded shows the footer and not the card. Next
// comes the card for a stop in the image stage or with points involved, and last the plain line.
AITurnEndPresentation stoppedTurn(const AITurnEndInputs& in) {
  const AITurnUIState& s = in.state;
  if (in.doneImages > 0) return footerOrNothing(in.vectorTurn);
  // One of the three signs is enough. A stop in the image stage therefore gets the card even if no
  // points were frozen or refunded.
  if (s.cancelStage == QLatin1String("image") || s.refundedPoints > 0 || s.frozenPoints > 0) {
    // The points frozen for the turn or given back, whichever is larger; 0 shows no pill.
    const qint64 m = std::max(s.frozenPoints, s.refundedPoints);
    AITurnEndPresentation made =
        cardOf(AIErrorCard::Tone::neutral, "stop.fill", endText("desktop.aiimage.turn.stoppedTitle"));
    // The body names the amount even at 0, whereas the pill disappears then. With 10 points frozen
    // and 0 refunded, both show 10.
    made.message = endText("desktop.aiimage.turn.stoppedBody", {QString::number(m)});
    made.refunded = pointsPill(m);
    // A vector turn looks only at its redo plan, and a missing plan counts as not enabled;
    // canRetry matters for bitmap turns alone.
    if (in.vectorTurn) {
      if (in.redoEnabled.value_or(false))
        made.buttons.push_back({AITurnEndButton::Kind::redo, endText("desktop.aiimage.vector.action.redo"),
                                QStringLiteral("arrow.clockwise"),
                                priceHelp("desktop.aiimage.vector.action.redoHelp", in.vectorPoints)});
    } else if (in.canRetry) {
      made.buttons.push_back({AITurnEndButton::Kind::regenerate, endText("desktop.aiimage.turn.regenerate"),
                              QStringLiteral("arrow.clockwise"), std::nullopt});
    }
    return made;
  }
  AITurnEndPresentation made;
  made.kind = AITurnEndPresentation::Kind::stoppedLine;
  return made;
}

// "stop.fill" at 10 points and the stopped text, in the muted colour.
class StoppedLine : public QWidget {
 public:
  explicit StoppedLine(QWidget* parent) : QWidget(parent) {
    // The accessible name is also the text that is measured and painted, so the three cannot
    // differ.
    setAccessibleName(endText("desktop.aiimage.turn.stoppedText"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    // The icon takes 10 and the gap 6, which is why the text is painted from 16. A text 50.3 wide
    // gives 66.3, rounded up to 67, plus 1 spare so the last glyph is not clipped: 68.
    return QSize(static_cast<int>(std::ceil(10 + 6 + ui::textWidth(accessibleName(), ui::uiFont(12)))) + 1, 18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up on each paint, so a repaint after a change of scheme is enough to
    // follow it.
    const QColor ink = aikit::tertiaryText(ui::currentScheme());
    ui::paintSymbol(p, QStringLiteral("stop.fill"), QRectF(0, (height() - 10) / 2.0, 10, 10), ink);
    p.setPen(ink);
    p.setFont(ui::uiFont(12));
    p.drawText(QRectF(16, 0, width() - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, accessibleName());
  }
};

}  // namespace

AITurnEndInputs AITurnEndInputs::read(const AIImageViewModel& model, const QString& turnKey,
                                      const AITurnUIState& state) {
  AITurnEndInputs in;
  in.state = state;
  in.vectorTurn = isVectorTurn(model, turnKey);
  // The kelvane:: prefix is needed here and below: inside this static member the plain name finds
  // the struct's own field and hides the free function.
  in.doneImages = kelvane::doneImages(model, turnKey).size();
  in.canRetry = kelvane::canRetry(model, turnKey);
  in.hasEcho = userEcho(model, turnKey).has_value();
  // For a bitmap turn the redo and price fields stay empty, which keeps changes of the vector
  // price from altering its presentation.
  if (in.vectorTurn) {
    if (const std::optional<AIVectorRedoPlan> plan = vectorRedoPlan(model, turnKey)) in.redoEnabled = plan->enabled;
    in.vectorPoints = kelvane::vectorPoints(model);
  }
  if (const std::optional<AIBalance>& balance = model.wallet().balance()) in.walletAvailable = balance->available;
  return in;
}

// The switch has no default, so a compiler with enum warnings can point out a phase that lacks a
// case. Leaving the switch by break ends in a default presentation, whose kind is nothing.
AITurnEndPresentation AITurnEndPresentation::make(const AITurnEndInputs& in) {
  const AITurnUIState& s = in.state;
  switch (s.phase) {
    case AITurnPhase::nofunds: {
      AITurnEndPresentation made =
          cardOf(AIErrorCard::Tone::warn, "sparkle", codeTitle(QStringLiteral("insufficient_points"), {}));
      // The turn's own figure comes first, then the estimate, then 0. The available points fall
      // back in the same way to the wallet: with no need, an estimate of 40, no available figure
      // and 12 in the wallet, the text speaks of 40 and 12.
      const qint64 need = s.need.value_or(s.estimatePoints.value_or(0));
      const qint64 available = s.available.value_or(in.walletAvailable.value_or(0));
      made.message = codeBody(QStringLiteral("insufficient_points"),
                              {{QStringLiteral("need"), need}, {QStringLiteral("available"), available}});
      return made;
    }
    case AITurnPhase::busy: {
      AITurnEndPresentation made =
          cardOf(AIErrorCard::Tone::warn, "clock", codeTitle(QStringLiteral("service_busy"), {}));
      made.message = codeBody(QStringLiteral("service_busy"), {});
      made.errorRef = s.errorRef;
      if (in.canRetry) made.buttons.push_back(retryButton());
      return made;
    }
    case AITurnPhase::failed: return failedCard(in);
    case AITurnPhase::blocked: {
      const QString code = s.errorCode.value_or(QStringLiteral("prompt_blocked"));
      AITurnEndPresentation made = cardOf(AIErrorCard::Tone::warn, "exclamationmark.shield",
                                          codeTitle(code, {{QStringLiteral("refunded_points"), s.refundedPoints}}));
      // For prompt_blocked the title stands alone; the other codes also get their body text.
      if (code != QLatin1String("prompt_blocked")) made.message = codeBody(code, {});
      made.refunded = pointsPill(s.refundedPoints);
      made.errorRef = s.errorRef;
      // Editing puts the user's earlier input back, so the button depends on that input still
      // being found for the turn.
      if (in.hasEcho)
        made.buttons.push_back({AITurnEndButton::Kind::editPrompt, endText("desktop.aiimage.turn.editPrompt"),
                                QStringLiteral("pencil"), std::nullopt});
      return made;
    }
    case AITurnPhase::stopped: return stoppedTurn(in);
    case AITurnPhase::done: return footerOrNothing(in.vectorTurn);
    // These phases show nothing here: the turn is still running, ended as plain chat or was
    // dismissed.
    case AITurnPhase::thinking:
    case AITurnPhase::typing:
    case AITurnPhase::chatdone:
    case AITurnPhase::drawing:
    case AITurnPhase::dismissed: break;
  }
  return {};
}

bool aiTurnShowsSlowNotice(AITurnPhase phase, bool vectorTurn, qint64 elapsedSeconds) {
  return phase == AITurnPhase::drawing && !vectorTurn && elapsedSeconds >= 61;
}

std::optional<qint64> aiTurnFrozenPill(AITurnPhase phase, qint64 frozenPoints) {
  if (phase != AITurnPhase::drawing || frozenPoints < 1) return std::nullopt;
  return frozenPoints;
}

// ---- block -------------------------------------------------------------------------------------

AITurnEndBlock::AITurnEndBlock(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent)
    : QWidget(parent), model_(model), turnKey_(std::move(turnKey)), state_(std::move(state)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Must come after the layout is installed, because apply() fetches it through layout() and adds
  // the content to it.
  apply();
}

void AITurnEndBlock::setState(AITurnUIState state) {
  state_ = std::move(state);
  apply();
}

// Deleting a child widget also takes it out of the layout. The pointers are reset so that the
// accessors return null and the next clear() has nothing to delete twice; at most one of them is
// set at a time.
void AITurnEndBlock::clear() {
  delete card_;
  card_ = nullptr;
  delete footer_;
  footer_ = nullptr;
  delete line_;
  line_ = nullptr;
}

void AITurnEndBlock::apply() {
  const AITurnEndPresentation next = AITurnEndPresentation::make(AITurnEndInputs::read(model_, turnKey_, state_));
  // shown_ marks that a first pass has happened. A fresh presentation_ already equals
  // Kind::nothing, so without the flag a block that starts with nothing to show would return here
  // and never reach setVisible(false).
  if (shown_ && next == presentation_) {
    // The footer still needs the new state: the points charged and refunded are not part of a
    // footer presentation, so they can change while the two compare equal.
    if (footer_) footer_->setState(state_);
    return;
  }
  const bool keepFooter = shown_ && footer_ && next.kind == AITurnEndPresentation::Kind::doneFooter;
  presentation_ = next;
  shown_ = true;
  if (keepFooter) {
    footer_->setState(state_);
    return;
  }
  clear();
  auto* column = static_cast<QVBoxLayout*>(layout());
  switch (presentation_.kind) {
    case AITurnEndPresentation::Kind::nothing: break;
    case AITurnEndPresentation::Kind::doneFooter:
      footer_ = new AIDoneFooter(model_, turnKey_, state_, this);
      column->addWidget(footer_);
      break;
    case AITurnEndPresentation::Kind::stoppedLine:
      line_ = new StoppedLine(this);
      column->addWidget(line_, 0, Qt::AlignLeft);
      break;
    case AITurnEndPresentation::Kind::card: {
      AIErrorCard::Inputs inputs;
      inputs.tone = presentation_.tone;
      inputs.icon = presentation_.icon;
      inputs.title = presentation_.title;
      inputs.message = presentation_.message;
      inputs.refunded = presentation_.refunded;
      inputs.errorRef = presentation_.errorRef;
      for (const AITurnEndButton& button : presentation_.buttons) {
        // The kind is copied into the click handler, because the button refers to an element of
        // presentation_, which a later apply() replaces.
        const AITurnEndButton::Kind kind = button.kind;
        inputs.actions.push_back(
            new AIActionButton({button.title, button.icon, false, button.help, [this, kind] { run(kind); }}));
      }
      card_ = new AIErrorCard(std::move(inputs), this);
      column->addWidget(card_, 0, Qt::AlignLeft);
      break;
    }
  }
  // Hiding the block, and not just emptying it, also removes it from the surrounding layout's
  // spacing.
  setVisible(presentation_.kind != AITurnEndPresentation::Kind::nothing);
  updateGeometry();
}

// The three retry kinds differ only in label and help text and start the same flow.
void AITurnEndBlock::run(AITurnEndButton::Kind kind) {
  switch (kind) {
    case AITurnEndButton::Kind::retry:
    case AITurnEndButton::Kind::vectorRetry:
    case AITurnEndButton::Kind::regenerate: {
      // Not awaited: the view model decides what a second click does.
      QCoro::Task<> task = retry(QPointer(&model_), turnKey_);
      Q_UNUSED(task);
      break;
    }
    case AITurnEndButton::Kind::redo: redoVector(model_, turnKey_); break;
    case AITurnEndButton::Kind::editPrompt: reuseTurnInput(model_, turnKey_); break;
    case AITurnEndButton::Kind::chooseAnother:
      chooseAnotherVectorSource(model_, referencePanelOpener(model_, window()));
      break;
  }
}

}  // namespace kelvane
