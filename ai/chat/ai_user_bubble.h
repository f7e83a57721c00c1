// The user's side of one turn in the transcript, right-aligned: the template that was picked (with
// the transparent-background tag when the background was to be removed), the reference images sent
// with the request as 64 x 64 thumbnails, and the request's text in a speech bubble whose
// bottom-trailing corner is nearly square. It shows the echo it is given; setEcho() updates it in
// place.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <vector>

#include "ai_image_view_model.h"
#include "theme.h"

class QHBoxLayout;
class QVBoxLayout;

namespace kelvane {

class AIAsyncImage;
class AIChatTag;
class AIPlainTextView;

// The outline of the text bubble: radius 16 at three corners and 4 at the bottom-trailing one
// (absolute, whatever the rectangle's size), traced clockwise from the top edge.
struct AIBubbleShape {
  static QPainterPath path(const QRectF& rect);
};

class AIUserBubble : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMaxContentWidth = 561.6;
  static constexpr int kThumbSize = 64;

  AIUserBubble(AIImageViewModel& model, ui::ColorScheme scheme, AIUserEcho echo, bool transparentTag,
               QWidget* parent = nullptr);
  void setEcho(const AIUserEcho& echo, bool transparentTag);

  const AIUserEcho& echo() const { return echo_; }
  QWidget* templateRow() const { return templateRow_; }
  AIChatTag* templateTag() const { return templateTag_; }
  AIChatTag* transparentTag() const { return transparentTag_; }
  QWidget* thumbnailRow() const { return thumbRow_; }
  std::vector<AIAsyncImage*> thumbnails() const;
  // The padded text with its bubble behind it.
  QWidget* textBubble() const { return textBubble_; }
  AIPlainTextView* text() const { return text_; }

 private:
  void apply();
  void rebuildThumbnails();

  AIImageViewModel& model_;
  ui::ColorScheme scheme_;
  AIUserEcho echo_;
  bool transparent_ = false;
  QVBoxLayout* column_ = nullptr;
  QWidget* templateRow_ = nullptr;
  AIChatTag* templateTag_ = nullptr;
  AIChatTag* transparentTag_ = nullptr;
  QWidget* thumbRow_ = nullptr;
  QHBoxLayout* thumbLayout_ = nullptr;
  std::vector<AIEchoRef> shownRefs_;
  QWidget* textBubble_ = nullptr;
  AIPlainTextView* text_ = nullptr;
};

}  // namespace kelvane
