// The page's save sheet: the vector save dialogue for a vectorisation result (kind "vector"), the
// bitmap save dialogue for every other delivered image. The dialogue shown is made once, when the
// sheet is made, and lives as long as the sheet. The sheet keeps the height its dialogue asks for.
#pragma once

#include <QWidget>

#include <optional>

#include "ai_image_view_model.h"

namespace kelvane {

class AISaveDialog : public QWidget {
  Q_OBJECT
 public:
  AISaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId, QWidget* parent = nullptr);
  const AIImageInfo& image() const { return image_; }
  const std::optional<QString>& sessionId() const { return sessionId_; }
  // The dialogue inside: an AIBitmapSaveDialog or an AIVectorSaveDialog.
  QWidget* content() const { return content_; }

 protected:
  // A dialogue whose content grows or shrinks (the vector dialogue's note) takes its new height.
  bool event(QEvent* event) override;

 private:
  AIImageInfo image_;
  std::optional<QString> sessionId_;
  QWidget* content_ = nullptr;
};

}  // namespace kelvane
