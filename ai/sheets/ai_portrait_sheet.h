// The confirmation asked before reference images that may show people go to the service: the
// explanation, the first composer reference among those the question is about (left out when none
// of them is in the composer any more), a box to remember the choice, and two answers. Remove (or
// Cancel, when the question names no reference) drops the send that waited and takes the named
// references out of the composer, and answers Escape; Confirm sends, remembering the choice when
// ticked, and answers Return. The box starts unticked each time the sheet is made.
#pragma once

#include <QPointer>
#include <QUuid>

#include <optional>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_sheet_parts.h"

namespace kelvane {

class AIAsyncImage;
class AICheckbox;
class AIDialogButton;

class AIPortraitConfirmSheet : public aisheets::SheetBase {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  AIPortraitConfirmSheet(AIImageViewModel& model, std::vector<QUuid> refIds, QWidget* parent = nullptr);

  const std::vector<QUuid>& refIds() const { return refIds_; }
  bool remember() const { return remember_; }
  // The reference whose thumbnail shows; none when none of refIds is in the composer.
  std::optional<QUuid> shownRef() const { return shown_; }
  AIAsyncImage* thumbnail() const { return thumbnail_; }
  AICheckbox* rememberBox() const { return rememberBox_; }
  AIDialogButton* dismissButton() const { return dismiss_; }
  AIDialogButton* confirmButton() const { return confirm_; }
  void dismiss();
  void confirm();

 private:
  QPointer<AIImageViewModel> model_;
  std::vector<QUuid> refIds_;
  bool remember_ = false;
  std::optional<QUuid> shown_;
  AIAsyncImage* thumbnail_ = nullptr;
  AICheckbox* rememberBox_ = nullptr;
  AIDialogButton* dismiss_ = nullptr;
  AIDialogButton* confirm_ = nullptr;
};

// The first of `refs` whose id is in `refIds`.
const AIComposerRef* firstListedRef(const std::vector<AIComposerRef>& refs, const std::vector<QUuid>& refIds);

}  // namespace kelvane
