/*
 * Shows the service's disclosure together with the state of the cross-border consent, and runs the
 * dialog that withdraws that consent. Both widgets listen to the model's change signal: the panel
 * builds a new shell only when its content would differ, while the dialog refreshes just its
 * confirm button. The panel's Withdraw button asks for the dialog as the next modal, and the
 * dialog's Cancel can lead back to the panel. Both are dismissed by changing the published modal,
 * not by closing themselves.
 */
#include "ai_service_info.h"

#include <QBoxLayout>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_gate_consent.h"
#include "ai_kit_paint.h"
#include "ai_wrapped_text.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aisheets::text;
using ui::ColorScheme;

namespace {

// The cross-border row, ruled along its top edge when it follows the disclosure.
class CrossBorderRow : public QWidget {
 public:
  CrossBorderRow(bool ruled, QWidget* parent) : QWidget(parent), ruled_(ruled) {
    auto* row = new QHBoxLayout(this);
    // The 12 above the content separates it from the rule; without a rule the row starts at the
    // top.
    row->setContentsMargins(0, ruled ? 12 : 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new aisheets::IconTile(
                       26, 8, QStringLiteral("globe.asia.australia"), 12,
                       [] {
                         return ui::currentScheme() == ColorScheme::dark ? hexAt("#44B4DC", 0.12)
                                                                         : ui::cachedHexColor("#EAF3FF");
                       },
                       [] { return hexIn(ui::currentScheme(), "#2767D6", "#44B4DC"); }),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    const QString title = text("desktop.aiimage.serviceInfo.crossBorderTitle");
    const QString granted = text("desktop.aiimage.serviceInfo.crossBorderGranted");
    texts->addWidget(new AIWrappedText(title, ui::uiFont(13, QFont::DemiBold),
                                       [] { return aikit::primaryText(ui::currentScheme()); }));
    texts->addWidget(new AIWrappedText(
        granted, ui::uiFont(12), [] { return aikit::secondaryText(ui::currentScheme()); }, 2));
    row->addLayout(texts, 1);
    // Title and state are joined into one name, so that assistive tools can announce the row as a
    // unit.
    setAccessibleName(title + QLatin1Char('\n') + granted);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (ruled_) aisheets::paintTopRule(this);
  }

 private:
  bool ruled_;
};

}  // namespace

std::optional<AIDisclosure> usableDisclosure(const AIImageViewModel& model) {
  const auto& config = model.gate().config();
  // The configuration has to be tested first, since the disclosure is reached through it.
  if (!config || !config->disclosure) return std::nullopt;
  // A disclosure is dropped only when it has neither lines nor a title. One with a title and no
  // lines still counts, and the panel then shows that title in its header.
  if (config->disclosure->lines.empty() && config->disclosure->title.isEmpty()) return std::nullopt;
  return config->disclosure;
}

AIServiceInfoPanel::AIServiceInfoPanel(AIImageViewModel& model, QWidget* parent)
    : SheetBase(model, parent), model_(&model) {
  onEscape = [this] { close(); };
  connect(&model, &AIImageViewModel::changed, this, &AIServiceInfoPanel::sync);
  // The signal reports later changes only, so the first content is built by this direct call.
  sync();
}

QString AIServiceInfoPanel::title() const {
  // This reads shown_, not the model, so the title always belongs to the content that was last
  // built.
  if (shown_ && shown_->disclosure && !shown_->disclosure->title.isEmpty()) return shown_->disclosure->title;
  return text("desktop.aiimage.serviceInfo.entry");
}

void AIServiceInfoPanel::sync() {
  if (!model_) return;
  const Shown now{usableDisclosure(*model_), crossBorderConsentGranted(*model_)};
  // The model signals changes that have nothing to do with this panel. Without this test each of
  // them would rebuild the content and lose the reader's text selection and focus. An optional
  // without a value equals no state, so nothing is skipped before the first build.
  if (shown_ == now) return;
  // Must be stored before the shell is made below, because title() takes its answer from here.
  shown_ = now;
  // The new content fills these again. The row and the Withdraw button stay null when no consent
  // is granted, which is how their absence shows.
  lines_.clear();
  crossBorderRow_ = nullptr;
  withdraw_ = nullptr;

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(8);
  if (now.disclosure)
    for (const QString& line : now.disclosure->lines) {
      // The service's text, shown as plain text that can be selected and copied.
      auto* label = new aisheets::PlainLabel(
          line, 13, QFont::Normal, [] { return aikit::primaryText(ui::currentScheme()); }, content);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      column->addWidget(label);
      lines_.push_back(label);
    }
  rowRuled_ = false;
  if (now.granted) {
    // The rule separates the row from the disclosure, so it is left out when the row stands alone.
    rowRuled_ = now.disclosure.has_value();
    crossBorderRow_ = new CrossBorderRow(rowRuled_, content);
    column->addWidget(crossBorderRow_);
  }
  column->addStretch(1);

  std::vector<QWidget*> buttons;
  // Without a granted consent there is nothing to withdraw, and Close is the only button.
  if (now.granted) {
    withdraw_ = new AIDialogButton({.title = text("desktop.aiimage.serviceInfo.withdraw"),
                                    .kind = AIDialogButton::Kind::secondary,
                                    .height = 32,
                                    .action = [this] { openWithdrawal(); }});
    buttons.push_back(withdraw_);
  }
  close_ = new AIDialogButton(
      {.title = text("desktop.common.close"), .kind = AIDialogButton::Kind::secondary, .height = 32, .action = [this] {
         close();
       }});
  buttons.push_back(close_);
  auto* footer = new AIDialogFooter({.divider = true, .buttons = std::move(buttons)});
  shell_ = new AIDialogShell(
      {.width = kWidth, .title = title(), .onClose = [this] { close(); }, .content = content, .footer = footer});
  setFrame(shell_);
}

void AIServiceInfoPanel::close() {
  if (model_) model_->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
}

void AIServiceInfoPanel::openWithdrawal() {
  // The consent may have stopped being in effect while the panel was open.
  if (!model_ || !crossBorderConsentGranted(*model_)) return;
  aisheets::openModal(*model_, AIModal{AIModal::WithdrawCrossBorder{}});
}

AIWithdrawCrossBorderDialog::AIWithdrawCrossBorderDialog(AIImageViewModel& model, QWidget* parent)
    : SheetBase(model, parent), model_(&model) {
  const aisheets::AlertHead head = aisheets::alertHead(
      QStringLiteral("exclamationmark.shield"), 18,
      [] { return ui::currentScheme() == ColorScheme::dark ? hexAt("#FDB022", 0.14) : ui::cachedHexColor("#FEF3E5"); },
      [] { return hexIn(ui::currentScheme(), "#B54708", "#FDB022"); }, text("desktop.aiimage.withdraw.title"),
      text("desktop.aiimage.withdraw.body"));
  cancel_ = new AIDialogButton(
      {.title = text("desktop.common.cancel"), .kind = AIDialogButton::Kind::secondary, .height = 32, .action = [this] {
         cancel();
       }});
  confirm_ = new AIDialogButton({.title = text("desktop.aiimage.withdraw.confirm"),
                                 .kind = AIDialogButton::Kind::danger,
                                 .height = 32,
                                 .action = [this] { withdraw(); }});
  auto* footer = new AIDialogFooter({.divider = false, .buttons = {cancel_, confirm_}});
  setFrame(new AIDialogShell({.width = kWidth, .content = head.content, .footer = footer}));
  onEscape = [this] { cancel(); };
  // Return cancels just as Escape does; in this dialog's wiring the withdrawal is reached only
  // through the danger button.
  onReturn = [this] { cancel(); };
  connect(&model, &AIImageViewModel::changed, this, &AIWithdrawCrossBorderDialog::sync);
  // The first call needs confirm_ to exist, so it comes after the buttons. It also covers a dialog
  // opened while a withdrawal is already being sent.
  sync();
}

void AIWithdrawCrossBorderDialog::sync() {
  if (!model_) return;
  confirm_->setInputs({.title = text("desktop.aiimage.withdraw.confirm"),
                       .kind = AIDialogButton::Kind::danger,
                       .loading = model_->published().withdrawSubmitting,
                       .height = 32,
                       .action = [this] { withdraw(); }});
}

void AIWithdrawCrossBorderDialog::cancel() {
  if (!model_) return;
  // Asked before publishing and captured by value, so the choice rests on the model as it was
  // before this change. If there is service information the panel comes back; otherwise no modal
  // remains.
  const bool back = hasServiceInfo(*model_);
  model_->publish([back](AIImageViewModel::Published& state) {
    if (back)
      state.modal = AIModal{AIModal::ServiceInfo{}};
    else
      state.modal.reset();
  });
}

void AIWithdrawCrossBorderDialog::withdraw() {
  if (!model_) return;
  // The returned task is dropped, yet the coroutine goes on. It receives the guarded pointer, not
  // a reference, and its result is not read here; progress comes back through sync().
  QCoro::Task<bool> task = withdrawCrossBorderConsent(model_);
  Q_UNUSED(task);
}

}  // namespace kelvane
