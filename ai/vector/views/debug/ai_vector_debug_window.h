// A debug window of the vectorisation mode over the page's view model until the page exists: the
// template chips, the composer's debug window (input, drop, paste, picker, sources, send button and
// toast), under it the verdict badge of the only source, the one-picture notice, the background
// options of the vector template, a redo button per vectorisation turn the page shows, and the
// confirmation dialog while the page asks for it. Not part of the program: the desktop test drives
// it.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <map>
#include <vector>

#include "ai_composer_debug_window.h"
#include "ai_image_view_model.h"
#include "ai_vector_composer_views.h"

class QVBoxLayout;
class QHBoxLayout;

namespace kelvane {

class AIVectorDebugWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AIVectorDebugWindow(AIImageViewModel& model, QWidget* parent = nullptr);

  AIComposerDebugWindow* composer() const { return composer_; }
  // One chip per visible template, in catalogue order.
  const std::vector<QPushButton*>& templateChips() const { return chips_; }
  AIVectorFitBadge* badge() const { return badge_; }
  AIVectorMultiImageBanner* banner() const { return banner_; }
  AIVectorBackgroundList* backgroundList() const { return background_; }  // none without the variable
  AIVectorConfirmDialog* confirmDialog() const { return confirm_; }       // none unless asked
  // The redo button of a turn, by turn key.
  const std::map<QString, QPushButton*>& redoButtons() const { return redo_; }

 private:
  void refresh();

  AIImageViewModel& model_;
  AIComposerDebugWindow* composer_ = nullptr;
  QHBoxLayout* chipRow_ = nullptr;
  std::vector<QPushButton*> chips_;
  QString chipsVersion_;
  AIVectorFitBadge* badge_ = nullptr;
  AIVectorMultiImageBanner* banner_ = nullptr;
  QVBoxLayout* backgroundBox_ = nullptr;
  AIVectorBackgroundList* background_ = nullptr;
  QString backgroundShown_;
  QHBoxLayout* redoRow_ = nullptr;
  std::map<QString, QPushButton*> redo_;
  QVBoxLayout* confirmBox_ = nullptr;
  AIVectorConfirmDialog* confirm_ = nullptr;
  std::optional<AIVectorConfirmRequest> confirmShown_;
};

}  // namespace kelvane
