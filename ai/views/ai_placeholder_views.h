// Stand-ins for the views that the page and its window layer show but that are built elsewhere
// and not in this tree yet: the conversation list and the lightbox. Each has the
// constructor of the view it stands in for, so that the real one replaces it without a change to
// the page or the layer; each names itself and shows what it was given as plain text.
#pragma once

#include <QWidget>

#include <optional>

#include "ai_image_view_model.h"
#include "theme.h"

namespace kelvane {

class AIWrappedText;

// The conversation list beside the chat: a column 236 wide.
class AIConversationList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 236;
  explicit AIConversationList(AIImageViewModel& model, QWidget* parent = nullptr);

 private:
  void follow();
  AIImageViewModel& model_;
  AIWrappedText* lines_ = nullptr;
};

// The large view of a turn's delivered images.
class AILightbox : public QWidget {
  Q_OBJECT
 public:
  AILightbox(AIImageViewModel& model, AILightboxState state, QWidget* parent = nullptr);
  const AILightboxState& state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AILightboxState state_;
};

}  // namespace kelvane
