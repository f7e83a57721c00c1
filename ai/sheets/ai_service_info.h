// The service information panel and the withdrawal of the cross-border consent. The panel shows the
// disclosure the service publishes about itself (its title as the panel's, else the entry's name;
// its lines as selectable plain text) and, while the cross-border consent is in effect, a row that
// says so with the button that asks to withdraw it. The withdrawal dialog confirms that: Cancel
// (Return and Escape both) goes back to the panel while there is information to show, else closes;
// only the danger button withdraws, and it shows the loading state while that runs. Both re-read
// the configuration and the consent state on every change of the view model.
#pragma once

#include <QPointer>

#include <vector>

#include "ai_image_view_model.h"
#include "ai_sheet_parts.h"

namespace kelvane {

class AIDialogButton;
class AIDialogShell;

// The configuration's disclosure when it has a title or a line.
std::optional<AIDisclosure> usableDisclosure(const AIImageViewModel& model);

class AIServiceInfoPanel : public aisheets::SheetBase {
  Q_OBJECT
 public:
  static constexpr int kWidth = 440;
  explicit AIServiceInfoPanel(AIImageViewModel& model, QWidget* parent = nullptr);

  QString title() const;
  // The disclosure lines shown, in order.
  std::vector<QLabel*> lineLabels() const { return lines_; }
  // The cross-border row (none while the consent is not in effect) and whether it sits under the
  // divider.
  QWidget* crossBorderRow() const { return crossBorderRow_; }
  bool rowRuled() const { return rowRuled_; }
  AIDialogButton* withdrawButton() const { return withdraw_; }
  AIDialogButton* closeButton() const { return close_; }
  AIDialogShell* shell() const { return shell_; }
  void close();
  void openWithdrawal();

 private:
  void sync();

  QPointer<AIImageViewModel> model_;
  struct Shown {
    std::optional<AIDisclosure> disclosure;
    bool granted = false;
    bool operator==(const Shown&) const = default;
  };
  std::optional<Shown> shown_;
  std::vector<QLabel*> lines_;
  QWidget* crossBorderRow_ = nullptr;
  bool rowRuled_ = false;
  AIDialogButton* withdraw_ = nullptr;
  AIDialogButton* close_ = nullptr;
  AIDialogShell* shell_ = nullptr;
};

class AIWithdrawCrossBorderDialog : public aisheets::SheetBase {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  explicit AIWithdrawCrossBorderDialog(AIImageViewModel& model, QWidget* parent = nullptr);

  AIDialogButton* cancelButton() const { return cancel_; }
  AIDialogButton* confirmButton() const { return confirm_; }
  void cancel();
  void withdraw();

 private:
  void sync();

  QPointer<AIImageViewModel> model_;
  AIDialogButton* cancel_ = nullptr;
  AIDialogButton* confirm_ = nullptr;
};

}  // namespace kelvane
