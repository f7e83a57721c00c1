// The dialog that asks before a conversation is deleted: a red trash tile beside the title (naming
// the conversation) and a line on what deleting means, then Cancel and Delete. Cancel is the
// default: Return presses it, and Escape does the same through the dialog's Escape catcher. Delete
// turns into its loading state at once, so that a second press sends nothing more, and starts the
// deletion, which closes the sheet and reports its outcome as a toast.
#pragma once

#include <QWidget>

#include "ai_image_view_model.h"

namespace kelvane {

class AIDialogButton;
class AIDialogShell;
class AIEscapeCatcher;
class AIWrappedText;

class AIDeleteSessionDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;

  AIDeleteSessionDialog(AIImageViewModel& model, AISessionInfo session, QWidget* parent = nullptr);

  const AISessionInfo& session() const { return session_; }
  bool deleting() const { return deleting_; }
  AIDialogShell* shell() const { return shell_; }
  AIWrappedText* titleView() const { return title_; }
  AIWrappedText* bodyView() const { return body_; }
  AIDialogButton* cancelButton() const { return cancel_; }
  AIDialogButton* deleteButton() const { return delete_; }
  AIEscapeCatcher* escapeCatcher() const { return escape_; }

  QSize sizeHint() const override;

 private:
  void cancel();
  void startDeleting();

  AIImageViewModel& model_;
  AISessionInfo session_;
  bool deleting_ = false;
  AIDialogShell* shell_ = nullptr;
  AIWrappedText* title_ = nullptr;
  AIWrappedText* body_ = nullptr;
  AIDialogButton* cancel_ = nullptr;
  AIDialogButton* delete_ = nullptr;
  AIEscapeCatcher* escape_ = nullptr;
};

}  // namespace kelvane
