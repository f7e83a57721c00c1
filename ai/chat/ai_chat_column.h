// The main area of the cloud image page, right of the conversation list: the open conversation as
// a vertical transcript, one row per turn key (updated in place, never rebuilt on a streamed token),
// the consent card below the last row while a consent is due, and the composer fixed below the
// scroll area. While the end of the transcript lies less than 240 pixels below the visible area the
// column follows new content (a 0.14 s ease-out scroll, at once with reduced motion); a user who has
// scrolled farther up is left where they are. Opening another conversation, and coming on screen,
// jump to the end without animation.
//
// The scroll area's content is a stack of two pages: the transcript and the empty state, shown when
// no conversation is open and there are no turns. The column owns no data: everything comes from
// the view model and its store. GUI thread only.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "ai_consent_cards.h"
#include "ai_image_view_model.h"
#include "theme.h"

class QVBoxLayout;

namespace kelvane {

class AIComposerBar;

class AIMessageView;

class AIChatColumn : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kContentMaxWidth = 780;
  static constexpr int kFollowMilliseconds = 140;

  AIChatColumn(AIImageViewModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent = nullptr);
  ~AIChatColumn() override;

  ui::ColorScheme scheme() const { return scheme_; }
  bool reduceMotion() const { return reduceMotion_; }
  // The visible area's height, and the bottom of the end anchor measured from its top.
  double viewportHeight() const;
  double contentBottom() const;

  bool showsEmptyState() const;
  // Whether a consent card is due below the transcript.
  bool consentPromptDue() const;
  const QString& signature() const { return signature_; }

  QScrollArea* scrollArea() const { return scroll_; }
  QStackedWidget* pages() const { return pages_; }
  QWidget* transcriptPage() const { return transcript_; }
  QWidget* emptyPage() const { return empty_; }
  QWidget* bottomAnchor() const { return anchor_; }
  AIComposerBar* composer() const { return composer_; }
  AIConsentPromptView* consentPrompt() const { return prompt_; }
  AIMessageView* row(const QString& turnKey) const;
  // The rows in transcript order.
  std::vector<AIMessageView*> rows() const;
  const QVariantAnimation& followAnimation() const { return follow_; }

 signals:
  // The column scrolled to the end of the transcript on its own (not the user).
  void scrolledToEnd(bool animated);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void syncRows();
  void syncPrompt();
  QString currentSignature() const;
  // Brings the end anchor to the bottom edge of the visible area.
  void scrollToEnd(bool animated);
  void scheduleScrollToEnd();
  void setScroll(int value);
  void settleLayout();
  // The empty state's page of the stack.
  QWidget* makeEmptyPage();

  AIImageViewModel& model_;
  ui::ColorScheme scheme_;
  bool reduceMotion_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* transcript_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QWidget* promptBox_ = nullptr;
  QPointer<AIConsentPromptView> prompt_;
  QWidget* empty_ = nullptr;
  QWidget* anchor_ = nullptr;
  AIComposerBar* composer_ = nullptr;
  std::map<QString, AIMessageView*> rows_;
  std::vector<QString> order_;
  std::optional<std::optional<QString>> session_;
  QString signature_;
  QVariantAnimation follow_;
  double followFrom_ = 0;
  bool scrollQueued_ = false;
  bool holdEnd_ = false;
  qint64 syncedMinute_ = -1;
  bool settingScroll_ = false;
};

}  // namespace kelvane
