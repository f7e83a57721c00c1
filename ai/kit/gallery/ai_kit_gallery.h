// A window showing every widget of the cloud image kit: the buttons in their kinds and states, the
// checkbox and switch, the toasts of each kind, section labels, error cards of each tone, a dialog
// frame with its footer, and image cards for the addresses it is given.
#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

namespace kelvane {

class AIAsyncImage;
class AIErrorCard;
class AIDialogButton;
class AISwitch;

class AIKitGallery : public QWidget {
  Q_OBJECT
 public:
  // `imageUrls`: the addresses of the image cards (none: no image row).
  explicit AIKitGallery(QStringList imageUrls = {}, QWidget* parent = nullptr);

  AIErrorCard* errorCard() const { return errorCard_; }
  const std::vector<AIAsyncImage*>& images() const { return images_; }
  AIDialogButton* primaryButton() const { return primary_; }
  AISwitch* toggle() const { return switch_; }

 private:
  AIErrorCard* errorCard_ = nullptr;
  std::vector<AIAsyncImage*> images_;
  AIDialogButton* primary_ = nullptr;
  AISwitch* switch_ = nullptr;
  bool checked_ = true;
  bool agreed_ = false;
  bool on_ = true;
};

}  // namespace kelvane
