// The conversation list at the left of the cloud image page, 236 wide: a search field and the
// new-chat button above the conversations grouped into today, the last seven days and earlier
// (the search match marked in each title, the live dot on conversations whose turn runs), and a
// note on how long conversations are kept. It shows what the view model has and acts only through
// it: typing searches (the view model waits for the pause), a click opens a conversation, the
// new-chat button and Ctrl+N start one, and deleting only asks the page's delete dialog to open.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <map>
#include <vector>

#include "ai_conversation_row.h"
#include "ai_image_view_model.h"
#include "hover.h"

class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace kelvane {

class AIWrappedText;
class AIListPlaceholder;

// The search input: Escape empties the search and leaves the focus where it is.
class AIConversationSearchInput : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

 signals:
  void escapePressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// The small round button that empties the search.
class AISearchClearButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AISearchClearButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The search box: magnifier, input and, while there is any text, the clear button. A click
// anywhere on the box puts the focus into the input. Its focus ring lies 3 outside the 36 high box,
// inside the widget's margins.
class AIConversationSearchField : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRing = 3;
  static constexpr int kHeight = 36;
  explicit AIConversationSearchField(QWidget* parent = nullptr);

  AIConversationSearchInput* input() const { return input_; }
  AISearchClearButton* clearButton() const { return clear_; }
  // The 36 high box in widget coordinates.
  QRectF boxRect() const;
  // The focus look's strength, 0 to 1 (it eases over 140 ms).
  double focusLevel() const { return focusLevel_; }
  // The query shown: the input's text and whether the clear button shows.
  void showQuery(const QString& query);
  void applyScheme();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeChildren();
  void followFocus();

  AIConversationSearchInput* input_ = nullptr;
  AISearchClearButton* clear_ = nullptr;
  double focusLevel_ = 0.0;
  QVariantAnimation focusFade_;
};

// The square "+" button that starts a new conversation; it lifts with a shadow while hovered.
class AINewChatButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kSize = 36;
  explicit AINewChatButton(std::function<void()> action, QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  // The 36 square in widget coordinates (the margins around it are room for the shadow).
  QRectF squareRect() const { return contentsRect(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  ui::HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
};

class AIConversationList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 236;
  // The note's days when the service says nothing.
  static constexpr qint64 kDefaultRetentionDays = 30;
  explicit AIConversationList(AIImageViewModel& model, QWidget* parent = nullptr);

  AIConversationSearchField* searchField() const { return search_; }
  AIConversationSearchInput* searchInput() const { return search_->input(); }
  AINewChatButton* newChatButton() const { return newChat_; }
  QShortcut* newChatShortcut() const { return shortcut_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The rows in the order shown, and the row of one conversation (none when not listed).
  std::vector<AIConversationRow*> rows() const;
  AIConversationRow* row(const QString& sessionId) const;
  // The section titles in the order shown.
  QStringList sectionTitles() const;
  // The text shown in place of rows (no conversations, no match); empty while rows show.
  QString placeholderText() const;
  QString retentionText() const;
  QWidget* retentionNote() const { return note_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  void placeChildren();
  AIConversationRow::Inputs inputsFor(const AIConversationMatch& match) const;

  AIImageViewModel& model_;
  AIConversationSearchField* search_ = nullptr;
  AINewChatButton* newChat_ = nullptr;
  QShortcut* shortcut_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* stack_ = nullptr;
  AIListPlaceholder* placeholder_ = nullptr;
  std::map<AIConversationGroup, QWidget*> headers_;
  std::map<QString, AIConversationRow*> rows_;
  std::vector<QWidget*> order_;
  QWidget* note_ = nullptr;
  AIWrappedText* noteText_ = nullptr;
};

}  // namespace kelvane
