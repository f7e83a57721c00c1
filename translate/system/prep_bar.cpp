/*
 * Shows the current preparation stage of the translation model as a capsule with a hint beside it.
 * The constructor takes over the model's stage and builds once; later changes arrive queued at
 * refresh(), which stores the new stage in shown_ and calls rebuild(). Controls are not updated in
 * place: rebuild() reads shown_ and replaces both the capsule's content and the hint. Clicks go
 * out through the actions given at construction, any of which may be empty.
 */
#include "prep_bar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "bar_hint_layout.h"
#include "buttons.h"
#include "l10n.h"
#include "langpack_bar.h"
#include "local_parts.h"
#include "spinner_ring.h"

namespace kelvane {
namespace {

using local_parts::pick;
using Kind = TranslatePrepStage::Kind;

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// An action that may be left empty.
std::function<void()> guarded(std::function<void()> action) {
  return [action = std::move(action)] {
    if (action) action();
  };
}

}  // namespace

TranslatePrepBarArea::TranslatePrepBarArea(TranslateModel* model, ui::ColorScheme scheme, bool hintFirst,
                                           TranslatePrepBarActions actions, QWidget* parent)
    : QWidget(parent), model_(model), scheme_(scheme), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("translatePrepBarArea"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new TranslateBarWithHintLayout(6, hintFirst, 360, this);
  bar_ = new TranslateBarCapsule(scheme, this);
  bar_->setObjectName(QStringLiteral("translatePrepBar"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(bar_);
  // Queued: a button's own click is never answered by deleting it under the pointer.
  if (model_) {
    connect(model_, &TranslateModel::changed, this, &TranslatePrepBarArea::refresh, Qt::QueuedConnection);
    // Set before the first rebuild(), which draws from shown_ and not from the model's stage.
    shown_ = model_->prepStage();
  }
  rebuild();
}

// Searches the present content only, so the hint is not found here, and a pointer from an earlier
// call does not outlive the next rebuild().
QWidget* TranslatePrepBarArea::part(const QString& name) const {
  return content_ ? content_->findChild<QWidget*>(name) : nullptr;
}

void TranslatePrepBarArea::refresh() {
  // The model's signal may come for other reasons; rebuilding for an equal stage would replace
  // buttons in use and restart the fade.
  if (!model_ || model_->prepStage() == shown_) return;
  shown_ = model_->prepStage();
  rebuild();
  // Follows rebuild(), which attaches the fade to the new content. The first build in the
  // constructor appears without a fade.
  fade_.start();
}

void TranslatePrepBarArea::rebuild() {
  if (content_) {
    // Deletion waits for the event loop, and until then the old content is still in the capsule's
    // layout. Hidden, it takes no room there when the sizes are worked out below.
    content_->hide();
    content_->deleteLater();
  }
  auto* content = new QWidget(bar_);
  content_ = content;
  fade_.attach(content);
  // The capsule is at least 44 high whatever the stage holds: its 8-point margins and 28 for this.
  content->setMinimumHeight(28);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  bar_->layout()->addWidget(content);

  const QColor textColour = pick(scheme_, "#EAF0F7", "#1B2532");
  // These helpers append to the row as they are called, so the order of calls in the switch is the
  // order from left to right.
  const auto label = [&](const QString& value, int extraTrailing = 0) {
    QLabel* made = local_parts::text(value, 13, QFont::DemiBold, textColour, content);
    made->setObjectName(QStringLiteral("barText"));
    made->setContentsMargins(2, 0, 2 + extraTrailing, 0);
    row->addWidget(made);
  };
  const auto divider = [&] { row->addWidget(local_parts::barDivider(scheme_, content)); };
  const auto cancel = [&](std::function<void()> action) {
    auto* button = new ui::KVSecondaryButton(
        {textOf("desktop.common.cancel"), std::nullopt, ui::KVButtonRole::none, true, std::move(action)}, content);
    button->setObjectName(QStringLiteral("cancel"));
    row->addWidget(button);
  };
  const auto spinner = [&] {
    auto* ring = new TranslateSpinnerRing(16, content);
    ring->setObjectName(QStringLiteral("spinner"));
    row->addWidget(ring);
  };

  switch (shown_.kind) {
    case Kind::prompt: {
      auto* glyph = new TranslateGlyphTile(24, content);
      glyph->setObjectName(QStringLiteral("glyph"));
      row->addWidget(glyph);
      label(model_ ? model_->prepNeedText() : QString());
      divider();
      cancel(guarded(actions_.cancel));
      auto* download = new ui::KVPrimaryButton({textOf("desktop.screenshot.translate.prep.download"), std::nullopt,
                                                false, false, true, guarded(actions_.download)},
                                               content);
      download->setObjectName(QStringLiteral("download"));
      // The bar's own shadow stands for the button's glow.
      download->setContentsMargins(0, 0, 0, 0);
      download->setToolTip(textOf("desktop.screenshot.translate.prep.downloadHelp"));
      row->addWidget(download);
      break;
    }
    case Kind::confirming:
      spinner();
      label(textOf("desktop.screenshot.translate.prep.confirming"));
      divider();
      // Cancelling here runs an action of its own, not the one behind the prompt's cancel button.
      cancel(guarded(actions_.cancelConfirm));
      break;
    case Kind::downloading:
      spinner();
      // No button follows in this stage, so the text gets 8 more at its end: a right margin of 10
      // instead of 2.
      label(textOf("desktop.screenshot.translate.prep.downloading"), 8);
      break;
  }
  content->show();

  // The link to the system settings belongs to a prompt shown after a failure; otherwise the hint
  // is made without one.
  const bool withLink = shown_.kind == Kind::prompt && shown_.notice == TranslatePrepNotice::failed;
  if (TranslateLocalHint* old = hint_) {
    // Taken out of the layout at once, so that only the new hint is placed when the layout is
    // activated below.
    layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  const std::optional<QString> link =
      withLink ? std::optional<QString>(textOf("desktop.screenshot.translate.prep.manageLink")) : std::nullopt;
  auto* hint = new TranslateLocalHint(shown_.hintText(), link, scheme_, guarded(actions_.openSystemSettings), this,
                                      QStringLiteral("arrow.up.right"), true);
  hint->setObjectName(QStringLiteral("translatePrepHint"));
  layout()->addWidget(hint);
  hint->show();
  hint_ = hint;
  // Measured at once, so that the capsule holds every control of the new content.
  row->activate();
  // Sizes are settled from the inside out: content, capsule, then the whole area. Each step
  // measures the one before, so another order would use the sizes of the previous stage.
  content->adjustSize();
  bar_->layout()->activate();
  bar_->adjustSize();
  layout()->activate();
  adjustSize();
}

}  // namespace kelvane
