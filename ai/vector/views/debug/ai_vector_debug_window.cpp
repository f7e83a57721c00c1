/*
 * Builds a window over a shared view model and brings its widgets in line with that model. The
 * constructor lays out fixed rows and boxes, and every change signal then runs one refresh that
 * reads the model afresh. Refresh keeps a record of what each changing part was last built from,
 * and rebuilds the part only when that record differs. Clicks act on the model rather than on the
 * widgets, so the display follows from the next refresh. Actions from the background list, redo
 * buttons and dialog are queued on a zero timer, because the refresh they can lead to may delete
 * the widget that was clicked.
 */
#include "ai_vector_debug_window.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "ai_composer_state.h"
#include "ai_reference_picker.h"
#include "ai_send_flow.h"
#include "ai_turn_display.h"
#include "ai_vector_flow.h"
#include "l10n.h"

namespace kelvane {

AIVectorDebugWindow::AIVectorDebugWindow(AIImageViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(QStringLiteral("Vectorisation (debug)"));
  resize(760, 600);
  auto* column = new QVBoxLayout(this);
  chipRow_ = new QHBoxLayout;
  column->addLayout(chipRow_);
  composer_ = new AIComposerDebugWindow(model_, this);
  column->addWidget(composer_, 1);
  badge_ = new AIVectorFitBadge(std::nullopt, this);
  column->addWidget(badge_);
  banner_ = new AIVectorMultiImageBanner(this);
  column->addWidget(banner_);
  backgroundBox_ = new QVBoxLayout;
  column->addLayout(backgroundBox_);
  redoRow_ = new QHBoxLayout;
  column->addLayout(redoRow_);
  confirmBox_ = new QVBoxLayout;
  column->addLayout(confirmBox_);
  connect(&model_, &AIImageViewModel::changed, this, &AIVectorDebugWindow::refresh);
  // The first fill is done by hand, as no change may have been signalled yet. It must come after
  // the layouts, badge and banner exist, since refresh uses them without a null check.
  refresh();
}

void AIVectorDebugWindow::refresh() {
  // Template chips, made again when the catalogue changes.
  const std::vector<AITemplate> templates = visibleTemplates(model_);
  // The ids in order, each closed by a comma: 1 and 12 give "1,12," while 11 and 2 give "11,2,",
  // so different lists can't run together. A new order also rebuilds the chips.
  QString version;
  for (const AITemplate& offered : templates) version += QString::number(offered.id) + QLatin1Char(',');
  if (version != chipsVersion_) {
    chipsVersion_ = version;
    for (QPushButton* chip : chips_) delete chip;
    chips_.clear();
    for (const AITemplate& offered : templates) {
      auto* chip = new QPushButton(offered.name, this);
      chip->setCheckable(true);
      connect(chip, &QPushButton::clicked, this, [this, offered] {
        selectTemplate(model_, offered, true, [this] { referencePanelOpener(model_, this)(false); });
      });
      chipRow_->addWidget(chip);
      chips_.push_back(chip);
    }
  }
  const std::optional<AITemplate> chosen = selectedTemplate(model_);
  // Set on each refresh because a checkable button toggles itself when clicked. setChecked does
  // not emit clicked, so this can't select a template again.
  for (std::size_t i = 0; i < chips_.size() && i < templates.size(); ++i)
    chips_[i]->setChecked(chosen && chosen->id == templates[i].id);

  const bool vector = chosen && chosen->kind == QLatin1String("vector");
  const auto& refs = model_.published().composer.refs;
  std::optional<AIVectorCheckDisplay> display;
  if (vector && refs.size() == 1) display = vectorCheckDisplay(model_, refs.front().id);
  if (display != badge_->display()) badge_->setDisplay(display);
  banner_->setVisible(showsVectorMultiImageBanner(model_));

  // The background options, made again when the variable or the choice changes.
  const std::optional<AITemplateVariable> variable = backgroundVariable(model_);
  const QString selection = backgroundSelection(model_);
  // The "=" keeps the text non-empty whenever there is a variable, so it always differs from the
  // empty text that stands for none.
  const QString shown = variable ? variable->key + QLatin1Char('=') + selection : QString();
  if (shown != backgroundShown_) {
    backgroundShown_ = shown;
    delete background_;
    background_ = nullptr;
    if (variable) {
      const QString key = variable->key;
      background_ = new AIVectorBackgroundList(*variable, selection, [this, key](const QString& value) {
        // After the click has been handled: the list is made again on the change.
        QTimer::singleShot(0, this, [this, key, value] { model_.vectorController().setComposerVar(key, value); });
      });
      backgroundBox_->addWidget(background_);
    }
  }

  // A redo button per vectorisation turn with an echo.
  std::map<QString, QPushButton*> kept;
  for (const auto& [turnKey, echo] : model_.published().echoes) {
    if (!isVectorTurn(model_, turnKey)) continue;
    auto found = redo_.find(turnKey);
    if (found != redo_.end()) {
      // Buttons of turns still present move to the new map and are reused; what stays behind in
      // redo_ belongs to turns that are gone and is deleted below.
      kept.insert(*found);
      redo_.erase(found);
      continue;
    }
    auto* button = new QPushButton(l10n::localizedString(QStringLiteral("desktop.aiimage.vector.action.redo")), this);
    const QString key = turnKey;
    connect(button, &QPushButton::clicked, this,
            [this, key] { QTimer::singleShot(0, this, [this, key] { redoVector(model_, key); }); });
    redoRow_->addWidget(button);
    kept.emplace(turnKey, button);
  }
  for (auto& [key, button] : redo_) delete button;
  redo_ = std::move(kept);
  for (auto& [key, button] : redo_) {
    // Worked out again for reused buttons too; a turn without a plan gets a disabled button.
    const auto plan = vectorRedoPlan(model_, key);
    button->setEnabled(plan && plan->enabled);
  }

  // The confirmation while the page asks for it.
  std::optional<AIVectorConfirmRequest> asked;
  if (const auto& modal = model_.published().modal)
    if (const auto* confirm = std::get_if<AIModal::VectorConfirm>(&modal->sheet)) asked = confirm->request;
  // An unchanged request keeps its dialog, so unrelated model changes don't replace it or take the
  // focus again.
  if (asked != confirmShown_) {
    confirmShown_ = asked;
    if (confirm_) confirm_->deleteLater();
    confirm_ = nullptr;
    if (asked) {
      AIVectorConfirmDialog::Inputs inputs;
      inputs.keyPrefix = asked->keyPrefix;
      inputs.points = vectorPoints(model_).value_or(0);
      if (!refs.empty()) {
        inputs.thumbURL = refs.front().thumbURL;
        if (!refs.front().thumbnail.isNull()) inputs.thumbnail = refs.front().thumbnail;
      }
      // Copied so that the queued confirmation acts on the request this dialog was made for, even
      // if confirmShown_ has changed by then.
      const AIVectorConfirmRequest request = *asked;
      inputs.onConfirm = [this, request] { QTimer::singleShot(0, this, [this, request] { confirmVector(model_, request); }); };
      inputs.onChooseAnother = [this] {
        QTimer::singleShot(0, this, [this] { chooseAnotherVectorSource(model_, referencePanelOpener(model_, this)); });
      };
      inputs.onCancel = [this] {
        QTimer::singleShot(0, this, [this] {
          model_.publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
        });
      };
      confirm_ = new AIVectorConfirmDialog(std::move(inputs), this);
      confirmBox_->addWidget(confirm_);
      confirm_->setFocus();
    }
  }
}

}  // namespace kelvane
