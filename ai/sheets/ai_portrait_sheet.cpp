/*
 * Builds the question about portrait references and passes the answer to the consent functions.
 * The constructor looks up one listed reference for the thumbnail, binds the box to remember_, and
 * wires the buttons and the Escape and Return hooks to the same two methods. Those methods act on
 * the model and do not touch the sheet's own widgets. The tick takes effect only when confirm()
 * hands it over.
 */
#include "ai_portrait_sheet.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_gate_consent.h"
#include "ai_image_loader.h"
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

// The thumbnail, 64 x 64, clipped to radius 10 (the border goes over it).
class Thumbnail : public QWidget {
 public:
  Thumbnail(AIAsyncImage* image, QWidget* parent) : QWidget(parent), image_(image) {
    setFixedSize(64, 64);
    // The image is made without a parent, so this is where the frame becomes its owner.
    image_->setParent(this);
    image_->setGeometry(rect());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    // The child paints itself, so clipping in the frame's painter would not reach it; the mask
    // does. It cuts at whole pixels, without antialiasing.
    image_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
  }

 private:
  AIAsyncImage* image_;
};

// The border drawn over the image (a sibling above it).
class ThumbnailBorder : public QWidget {
 public:
  explicit ThumbnailBorder(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Taking the size once is enough, as the frame is fixed at 64 x 64.
    setGeometry(parent->rect());
    raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(aikit::hairline(ui::currentScheme()), 1));
    // A pen 1 wide is centred on its path, so the half-pixel inset puts the stroke exactly on the
    // outermost pixel row: the path runs from 0.5 to 63.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

}  // namespace

const AIComposerRef* firstListedRef(const std::vector<AIComposerRef>& refs, const std::vector<QUuid>& refIds) {
  // The order of `refs` decides, not that of `refIds`: with refs A, B, C and ids C, B the result
  // is B. The pointer leads into `refs` and holds only as long as that vector is unchanged.
  const auto found = std::ranges::find_if(
      refs, [&](const AIComposerRef& ref) { return std::ranges::find(refIds, ref.id) != refIds.end(); });
  return found == refs.end() ? nullptr : &*found;
}

AIPortraitConfirmSheet::AIPortraitConfirmSheet(AIImageViewModel& model, std::vector<QUuid> refIds, QWidget* parent)
    : SheetBase(model, parent), model_(&model), refIds_(std::move(refIds)) {
  const aisheets::AlertHead head = aisheets::alertHead(
      QStringLiteral("person.crop.circle"), 19,
      [] { return ui::currentScheme() == ColorScheme::dark ? hexAt("#53B1FD", 0.14) : ui::cachedHexColor("#EAF2FE"); },
      [] { return hexIn(ui::currentScheme(), "#2767D6", "#53B1FD"); }, text("desktop.aiimage.portrait.title"),
      text("desktop.aiimage.portrait.body"));
  QVBoxLayout* texts = head.texts;
  if (const AIComposerRef* ref = firstListedRef(model.published().composer.refs, refIds_)) {
    // Only the id and the image inputs are kept, so later changes to the composer do not alter the
    // thumbnail shown.
    shown_ = ref->id;
    AIAsyncImage::Inputs inputs;
    inputs.url = ref->thumbURL;
    // A null thumbnail leaves the local image unset, with the URL as the only source.
    if (!ref->thumbnail.isNull()) inputs.local = ref->thumbnail;
    inputs.contentMode = AIContentMode::fill;
    inputs.fadeIn = false;
    inputs.showsPlaceholder = true;
    thumbnail_ = new AIAsyncImage(inputs);
    thumbnail_->setAccessibleName(text("desktop.aiimage.a11y.refImage"));
    auto* frame = new Thumbnail(thumbnail_, head.content);
    // The parent given here owns the border, so no pointer is kept. It must come after the frame
    // has adopted the image, in order to lie above it.
    new ThumbnailBorder(frame);
    texts->addSpacing(10);
    texts->addWidget(frame, 0, Qt::AlignLeft);
  }
  // The box keeps no separate answer here: it reads and writes remember_ through these two
  // functions.
  rememberBox_ = new AICheckbox({.title = text("desktop.aiimage.portrait.remember"),
                                 .isOn = {[this] { return remember_; }, [this](const bool& on) { remember_ = on; }},
                                 .multiline = false});
  texts->addSpacing(12);
  texts->addWidget(rememberBox_, 0, Qt::AlignLeft);

  dismiss_ =
      new AIDialogButton({.title = text(refIds_.empty() ? "desktop.common.cancel" : "desktop.aiimage.portrait.remove"),
                          .kind = AIDialogButton::Kind::secondary,
                          .height = 32,
                          .action = [this] { dismiss(); }});
  confirm_ = new AIDialogButton({.title = text("desktop.aiimage.portrait.confirm"),
                                 .kind = AIDialogButton::Kind::primary,
                                 .height = 32,
                                 .action = [this] { confirm(); }});
  auto* footer = new AIDialogFooter({.divider = false, .buttons = {dismiss_, confirm_}});
  setFrame(new AIDialogShell({.width = kWidth, .content = head.content, .footer = footer}));
  onEscape = [this] { dismiss(); };
  onReturn = [this] { confirm(); };
}

void AIPortraitConfirmSheet::dismiss() {
  // model_ turns null when the model is destroyed, and the answer then does nothing.
  if (model_) removePortraitRefs(*model_, refIds_);
}

void AIPortraitConfirmSheet::confirm() {
  if (model_) confirmPortrait(*model_, remember_);
}

}  // namespace kelvane
