// Stand-ins for the views that the page and its window layer show but that are built elsewhere
// and not in this tree yet: the chat column. Each has the
// constructor of the view it stands in for, so that the real one replaces it without a change to
// the page or the layer; each names itself and shows what it was given as plain text.
#pragma once

#include <QWidget>

#include <optional>

#include "ai_image_view_model.h"
#include "theme.h"

namespace kelvane {

class AIWrappedText;

// The chat column: the transcript of the open conversation with the composer below it.
class AIChatColumn : public QWidget {
  Q_OBJECT
 public:
  AIChatColumn(AIImageViewModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent = nullptr);
  ui::ColorScheme scheme() const { return scheme_; }
  bool reduceMotion() const { return reduceMotion_; }
  double viewportHeight() const { return viewportHeight_; }
  double contentBottom() const { return contentBottom_; }

 private:
  void follow();
  AIImageViewModel& model_;
  ui::ColorScheme scheme_;
  bool reduceMotion_;
  double viewportHeight_ = 0;
  double contentBottom_ = 0;
  AIWrappedText* lines_ = nullptr;
};

}  // namespace kelvane
