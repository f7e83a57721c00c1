// A debug window of the whole page over its view model until the page exists: the conversation
// list (search field, day sections with the matches marked, delete of the open conversation), the
// transcript of the open conversation (the user's echo and each turn's phase, with the failed
// turn's title and text), the newest delivered image with its copy and save buttons, the open sheet
// and the toasts, the cross-border consent card while it is due, and the composer debug window
// below. Not part of the program: the desktop test drives it.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "ai_composer_debug_window.h"
#include "ai_image_view_model.h"

namespace kelvane {

class AIPageDebugWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AIPageDebugWindow(AIImageViewModel& model, QWidget* parent = nullptr);

  QLineEdit* search() const { return search_; }
  QLabel* sections() const { return sections_; }
  QPushButton* deleteButton() const { return delete_; }
  QLabel* transcript() const { return transcript_; }
  QLabel* deliveredImage() const { return image_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* saveButton() const { return save_; }
  // The open sheet's identity and the toasts, one a line.
  QLabel* notices() const { return notices_; }
  QWidget* consentCard() const { return consent_; }
  QPushButton* consentAccept() const { return accept_; }
  AIComposerDebugWindow* composer() const { return composer_; }

 private:
  void refresh();
  void showDelivered(const std::optional<AIImageInfo>& image);

  AIImageViewModel& model_;
  QLineEdit* search_ = nullptr;
  QLabel* sections_ = nullptr;
  QPushButton* delete_ = nullptr;
  QLabel* transcript_ = nullptr;
  QLabel* image_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* notices_ = nullptr;
  std::optional<AIImageInfo> delivered_;
  QWidget* consent_ = nullptr;
  QPushButton* accept_ = nullptr;
  AIComposerDebugWindow* composer_ = nullptr;
};

}  // namespace kelvane
