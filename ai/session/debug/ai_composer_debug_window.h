// A debug window over the page's view model until the page exists: the composer's text input with
// paste and drop going to the reference intake, the add button opening the reference picker, the
// references with their thumbnails and states,
// the slash menu, the send button of the composer rules and the newest toast. Not part of the program: the desktop
// test drives it.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ai_composer_text_view.h"
#include "ai_image_view_model.h"
#include "ai_send_button.h"
#include "ai_slash_menu.h"

class QHBoxLayout;

namespace kelvane {

class AIComposerDebugWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AIComposerDebugWindow(AIImageViewModel& model, QWidget* parent = nullptr);

  AIInputTextView* input() const { return input_; }
  AISendButton* sendButton() const { return send_; }
  QLabel* toast() const { return toast_; }
  AISlashMenuView* slashMenu() const { return menu_; }
  QLabel* estimate() const { return estimate_; }
  // A drag has entered the window and not left it.
  bool dragEntered() const { return dragEntered_; }
  // Opens the reference picker.
  QPushButton* addButton() const { return add_; }
  // One label per reference, in draft order.
  std::vector<QLabel*> referenceLabels() const { return references_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;

 private:
  void refresh();

  AIImageViewModel& model_;
  AIInputTextView* input_ = nullptr;
  AISlashMenuView* menu_ = nullptr;
  QHBoxLayout* thumbnails_ = nullptr;
  std::vector<QLabel*> references_;
  AISendButton* send_ = nullptr;
  QLabel* toast_ = nullptr;
  QLabel* estimate_ = nullptr;
  QPushButton* add_ = nullptr;
  bool dragEntered_ = false;
};

}  // namespace kelvane
