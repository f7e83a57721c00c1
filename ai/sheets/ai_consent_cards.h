// The consent asked for inside the chat column, below the conversation. AIConsentPromptView shows
// the card that the consent rule calls for (nothing under a gate or once consent is given): the
// notice card (four items: retention, the mark on delivered images, safety, the service; the
// agreement checkbox with the rules link and, while there is service information to show, its
// link; the cross-border agreement when the rule asks for both at once) or the cross-border card
// alone. The button is enabled once every box of its card is ticked and shows the loading state
// while a consent is being sent; the boxes start unticked each time a card is made and live as long
// as it does. The cards keep nothing else: the consent operations of the view model do the work.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

#include "ai_image_view_model.h"
#include "binding.h"

namespace kelvane {

class AICheckbox;
class AIDialogButton;
class AILinkButton;

// The cross-border checkbox (wrapping) with the privacy link under it, indented to its title.
class AICrossBorderAgreement : public QWidget {
  Q_OBJECT
 public:
  explicit AICrossBorderAgreement(ui::KVBinding<bool> isOn, QWidget* parent = nullptr);
  AICheckbox* checkbox() const { return checkbox_; }
  AILinkButton* moreLink() const { return more_; }

 private:
  AICheckbox* checkbox_ = nullptr;
  AILinkButton* more_ = nullptr;
};

// The frame both cards share: at most 600 wide, radius 18, the card fill and border over the
// composer card's shadow.
class AIConsentCardFrame : public QWidget {
  Q_OBJECT
 public:
  explicit AIConsentCardFrame(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class AIConsentCard : public AIConsentCardFrame {
  Q_OBJECT
 public:
  explicit AIConsentCard(AIImageViewModel& model, QWidget* parent = nullptr);

  // Whether the card carries the cross-border agreement (as it was last drawn).
  bool crossBorder() const { return crossBorder_; }
  bool agreed() const { return agreed_; }
  bool crossBorderAgreed() const { return crossBorderAgreed_; }
  // The item texts (title and body run), in row order.
  QString itemTitle(int row) const;
  QString itemBody(int row) const;
  QString itemSymbol(int row) const;
  AICheckbox* agreeBox() const { return agree_; }
  AILinkButton* rulesLink() const { return rules_; }
  AILinkButton* serviceInfoLink() const { return serviceInfo_; }
  AICrossBorderAgreement* agreement() const { return agreement_; }
  AIDialogButton* button() const { return button_; }
  void submit();
  void openServiceInfo();

 private:
  void sync();

  QPointer<AIImageViewModel> model_;
  bool agreed_ = false;
  bool crossBorderAgreed_ = false;
  bool crossBorder_ = false;
  std::array<QWidget*, 4> items_{};
  std::array<QString, 4> titles_{};
  std::array<QString, 4> bodies_{};
  AICheckbox* agree_ = nullptr;
  AILinkButton* rules_ = nullptr;
  AILinkButton* serviceInfo_ = nullptr;
  AICrossBorderAgreement* agreement_ = nullptr;
  QWidget* footer_ = nullptr;
  AIDialogButton* button_ = nullptr;
};

class AICrossBorderCard : public AIConsentCardFrame {
  Q_OBJECT
 public:
  explicit AICrossBorderCard(AIImageViewModel& model, QWidget* parent = nullptr);

  bool agreed() const { return agreed_; }
  AICrossBorderAgreement* agreement() const { return agreement_; }
  AIDialogButton* button() const { return button_; }
  void submit();

 private:
  void sync();

  QPointer<AIImageViewModel> model_;
  bool agreed_ = false;
  AICrossBorderAgreement* agreement_ = nullptr;
  AIDialogButton* button_ = nullptr;
};

class AIConsentPromptView : public QWidget {
  Q_OBJECT
 public:
  enum class Shown { none, notice, crossBorder };
  explicit AIConsentPromptView(AIImageViewModel& model, QWidget* parent = nullptr);

  Shown shown() const { return shown_; }
  AIConsentCard* noticeCard() const { return notice_; }
  AICrossBorderCard* crossBorderCard() const { return crossBorderCard_; }

 private:
  void sync();

  QPointer<AIImageViewModel> model_;
  Shown shown_ = Shown::none;
  AIConsentCard* notice_ = nullptr;
  AICrossBorderCard* crossBorderCard_ = nullptr;
};

}  // namespace kelvane
