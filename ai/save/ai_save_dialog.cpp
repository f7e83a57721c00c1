/*
 * Picks one of the two save dialogues by the image's kind, fills itself with it without margins,
 * and follows its height when a new layout pass is requested.
 */
#include "ai_save_dialog.h"

#include <QBoxLayout>
#include <QEvent>

#include "ai_bitmap_save_dialog.h"
#include "ai_vector_save_dialog.h"

namespace kelvane {

AISaveDialog::AISaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId,
                           QWidget* parent)
    : QWidget(parent), image_(std::move(image)), sessionId_(std::move(sessionId)) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (image_.kind == QLatin1String("vector"))
    content_ = new AIVectorSaveDialog(model, image_, sessionId_, this);
  else
    content_ = new AIBitmapSaveDialog(model, image_, sessionId_, this);
  column->addWidget(content_);
  setFocusProxy(content_);
}

bool AISaveDialog::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Inside a parent's layout that layout sets the height, so the sheet resizes itself only without
  // one; its width is left alone.
  if (event->type() == QEvent::LayoutRequest && !(parentWidget() && parentWidget()->layout())) {
    const QSize wanted = sizeHint();
    if (wanted.height() != height()) resize(width(), wanted.height());
  }
  return handled;
}

}  // namespace kelvane
