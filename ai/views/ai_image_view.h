// The cloud image page in the main window's content area: the conversation list (236 wide) beside
// the chat column, and over both, while a gate applies, the gate overlay, which fades in and out
// with the page curve. The page has no background of its own.
//
// Each time the page comes on screen it activates the view model with the signed-in account (the
// subscriptions are installed by the first activation only), gives the view model the actions
// that open sign-in and the phone binding, and starts a refresh of the page, which is cancelled
// when the page leaves the screen before it ends. Leaving the screen changes nothing else: the
// view model keeps its state, its subscriptions and its running turns.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "ai_account_profile.h"
#include "ai_chat_column.h"
#include "ai_conversation_list_view.h"
#include "ai_fade_host.h"
#include "ai_gate_overlay.h"
#include "ai_image_view_model.h"
#include "cancel_token.h"
#include "theme.h"

namespace kelvane {

struct AIImageViewInputs {
  // The signed-in account the view model follows.
  AIAccountProfileSource* account = nullptr;
  // Open the sign-in dialog, and the sheet that binds or changes the phone number. The shell gives
  // actions that hold its state weakly.
  std::function<void()> showLogin{};
  std::function<void()> showBindPhone{};
  ui::ThemeWatcher* theme = nullptr;  // none: the shared one
};

class AIImageView : public QWidget {
  Q_OBJECT
 public:
  AIImageView(AIImageViewModel& model, AIImageViewInputs inputs, QWidget* parent = nullptr);
  ~AIImageView() override;

  AIImageViewModel& model() const { return model_; }
  AIConversationList* conversationList() const { return list_; }
  AIChatColumn* chatColumn() const { return column_; }
  // The overlay of the gate that applies (or that is fading out); none without.
  AIGateOverlay* gateOverlay() const { return overlay_; }
  std::optional<AIGateKind> shownGate() const { return shownGate_; }
  const QVariantAnimation& gateFade() const { return gateFade_; }
  // The refresh started when the page last came on screen, while it runs.
  bool refreshRunning() const { return refreshing_.has_value(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void followGate();
  void startRefresh();

  AIImageViewModel& model_;
  AIImageViewInputs inputs_;
  AIConversationList* list_ = nullptr;
  AIChatColumn* column_ = nullptr;
  AIFadeHost* overlayHost_ = nullptr;
  QPointer<AIGateOverlay> overlay_;
  std::optional<AIGateKind> shownGate_;
  QVariantAnimation gateFade_;
  std::optional<KVCancelToken> refreshing_;
  int refreshGeneration_ = 0;
  bool ownsImageSource_ = false;
};

}  // namespace kelvane
