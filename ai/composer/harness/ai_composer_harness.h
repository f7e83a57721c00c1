// A debug window that puts the composer's pieces together before the page does: quick chips, the
// text input in its card with the pasted reference thumbnails, the template chip, the note group and
// the send button, and the slash menu above the card. It keeps a small draft of its own and decides
// everything through the composer rules; Return or the send button sends the text (with the selected
// template) through the service client, as a new conversation. Not part of the program: the desktop
// test drives it.
#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <optional>
#include <vector>

#include "ai_composer_text_view.h"
#include "ai_image_client.h"
#include "ai_send_button.h"
#include "ai_slash_menu.h"
#include "rules.h"

class QHBoxLayout;

namespace kelvane {

class AIComposerHarness : public QWidget {
  Q_OBJECT
 public:
  struct Setup {
    AIImageClient client;
    std::vector<AITemplate> templates;
    qint64 maxTextLen = 1000;
    qint64 available = 100;
    qint64 price = 10;
  };
  explicit AIComposerHarness(Setup setup, QWidget* parent = nullptr);

  AIInputTextView* input() const { return text_->textView(); }
  AISendButton* sendButton() const { return send_; }
  AINoteGroup* noteGroup() const { return notes_; }
  AISlashMenuView* slashMenu() const { return menu_; }
  QLabel* toast() const { return toast_; }
  const QString& draft() const { return draft_; }
  const std::optional<AITemplate>& selected() const { return selected_; }
  const std::vector<QImage>& references() const { return references_; }
  // The texts the service accepted, in order.
  const std::vector<QString>& sent() const { return sent_; }
  // Why the service refused the last send, if it did.
  const std::optional<AIClientError>& lastError() const { return lastError_; }
  qint64 slashSelection() const;
  bool slashMenuShown() const;
  // The height the input was given last.
  int inputHeight() const;
  // The reference thumbnails on screen.
  int thumbnailsShown() const;

 signals:
  void changed();

 private:
  AISendInputs sendInputs() const;
  std::vector<AITemplate> listedTemplates() const;
  void setDraft(const QString& text);
  bool handleSlashKey(AIInputKey key);
  void pick(const AITemplate& t);
  void submit();
  bool paste(const QMimeData* data);
  void refresh();
  void placeMenu();

  Setup setup_;
  QString draft_;
  std::optional<AITemplate> selected_;
  qint64 slashIndex_ = 0;
  bool slashDismissed_ = false;
  bool sending_ = false;
  std::vector<QImage> references_;
  std::vector<QString> sent_;
  std::optional<AIClientError> lastError_;

  QWidget* card_ = nullptr;
  AIComposerTextView* text_ = nullptr;
  QHBoxLayout* chips_ = nullptr;
  QHBoxLayout* thumbnails_ = nullptr;
  AITemplateChip* templateChip_ = nullptr;
  AINoteGroup* notes_ = nullptr;
  AISendButton* send_ = nullptr;
  AISlashMenuView* menu_ = nullptr;
  QLabel* toast_ = nullptr;
};

}  // namespace kelvane
