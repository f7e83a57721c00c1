// The composer bar at the bottom of the cloud image chat: the quick template chips, the input card
// (the one-picture notice of vectorisation, the reference tiles in a flow with the add tile and the
// need-image tip, the text input, and the bottom bar with the tool row and the send area) and a
// one-line footer; the slash menu rises above the card and the parameter popovers open from the
// tool row. The bar keeps only layout state (input focus and height, the open popover, the bottom
// bar's measurements); everything else is read from the view model on each change, and every
// action is one of the view model's operations. The bottom bar's five layout variants are tried in
// order by their ideal widths, computed from font metrics by the functions the painting uses, else
// the stacked layout. GUI thread only.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_tool_row.h"

class QLabel;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace kelvane {

class AIAddRefTile;
class AIComposerTextView;
class AIFlowLayout;
class AIInputTextView;
class AILinkButton;
class AINoteGroup;
class AIParamPopup;
class AIQuickChip;
class AIRefThumb;
class AISendButton;
class AISlashMenuView;
class AIVectorFitBadge;
class AIVectorMultiImageBanner;

// The note group's inputs for a note mode: 0 the note and the estimate, 1 the note only when it is
// a warning, 2 nothing.
struct AINoteChoice {
  std::optional<QString> note;
  std::optional<QString> estimate;
  bool present() const { return note.has_value() || estimate.has_value(); }
};
AINoteChoice aiNoteChoice(const AISendButtonModel& model, int noteMode);

// The bottom bar: the tool row and the send area, laid out in the chosen variant.
class AIComposerBottomBar : public QWidget {
  Q_OBJECT
 public:
  // The send button lives in `sendHost` (an ancestor), so that its glow is not cut at the bar's edge;
  // it is placed by its capsule.
  AIComposerBottomBar(AIToolRow::Actions tools, std::function<void()> send, QWidget* sendHost,
                      QWidget* parent = nullptr);

  struct Content {
    std::array<AIToolRowLook, 3> rows;  // by density
    AISendButtonModel send;
    AIComposerMode mode = AIComposerMode::chat;
  };
  void setContent(Content content);
  const Content& content() const { return content_; }
  // The ideal width of each variant (the measuring path).
  std::map<int, double> idealWidths() const;
  const AIBarMetrics& metrics() const { return metrics_; }
  // The variant drawn now; none while stacked.
  std::optional<int> variant() const { return variant_; }
  AIToolRow* toolRow() const { return tools_; }
  AINoteGroup* noteGroup() const { return notes_; }
  AISendButton* sendButton() const { return send_; }
  // The send button's capsule in the bar's coordinates.
  QRect sendCapsule() const { return sendCapsule_; }
  void placeSend();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  double sendAreaWidth(int noteMode) const;
  QSize capsuleSize() const;
  void apply();

  Content content_;
  AIBarMetrics metrics_;
  std::optional<int> variant_ = 0;
  AIToolRow* tools_ = nullptr;
  AINoteGroup* notes_ = nullptr;
  AISendButton* send_ = nullptr;
  // Measuring copies of the send area's parts: only their sizes are read.
  AINoteGroup* measureNotes_ = nullptr;
  AISendButton* measureSend_ = nullptr;
  QPointer<QWidget> sendHost_;
  QRect sendCapsule_;
};

class AIComposerBar : public QWidget {
  Q_OBJECT
 public:
  // `openPicker` shows the reference file dialog (multiple selection or one file); none: the
  // program's picker over this bar's window.
  explicit AIComposerBar(AIImageViewModel& model, std::function<void(bool multiple)> openPicker = {},
                         QWidget* parent = nullptr);
  ~AIComposerBar() override;

  // Layout state.
  bool inputFocused() const { return inputFocused_; }
  double inputHeight() const { return inputHeight_; }
  std::optional<AIParamKind> openParam() const { return openParam_; }
  // The input's reported content height, as the text input would report it.
  void reportInputHeight(double height);
  void toggleParam(AIParamKind kind);

  // The parts, for tests and the page.
  AIInputTextView* input() const;
  QScrollArea* quickRow() const { return quick_; }
  const std::vector<AIQuickChip*>& quickChips() const { return chips_; }
  QWidget* card() const { return card_; }
  AIVectorMultiImageBanner* banner() const { return banner_; }
  QWidget* referenceArea() const { return refArea_; }
  AIFlowLayout* referenceFlow() const { return flow_; }
  std::vector<AIRefThumb*> thumbnails() const;
  AIAddRefTile* addTile() const { return addTile_; }
  AIVectorFitBadge* fitBadge() const { return fitBadge_; }
  QWidget* needTip() const { return tip_; }
  QLabel* needTipText() const { return tipText_; }
  AILinkButton* sampleLink() const { return sample_; }
  AIComposerBottomBar* bottomBar() const { return bottom_; }
  AISlashMenuView* slashMenu() const;
  AIParamPopup* popup() const;
  QLabel* footer() const { return footText_; }
  // The card's focus ring strength, 0 to 1 (it follows the focus over 0.14 s).
  double focusLevel() const { return focusLevel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void refreshChips();
  void refreshReferences();
  void refreshInput();
  void refreshSlashMenu();
  void syncPopup();
  void placeMenu();
  void setFocused(bool focused);
  void pickReferences();
  void useSample();

  QPointer<AIImageViewModel> model_;
  std::function<void(bool)> openPicker_;
  bool inputFocused_ = false;
  // The focus requests the input has been given: held back while a sheet or the lightbox is up.
  qint64 focusGranted_ = 0;
  qint64 grantedFocusToken(const AIImageViewModel& model);
  double inputHeight_ = 48;
  std::optional<AIParamKind> openParam_;

  QWidget* column_ = nullptr;
  QScrollArea* quick_ = nullptr;
  QWidget* quickBody_ = nullptr;
  QHBoxLayout* quickLayout_ = nullptr;
  std::vector<AIQuickChip*> chips_;
  std::vector<AITemplate> chipTemplates_;
  QWidget* quickGap_ = nullptr;
  QWidget* card_ = nullptr;
  QVBoxLayout* cardLayout_ = nullptr;
  QWidget* bannerBox_ = nullptr;
  AIVectorMultiImageBanner* banner_ = nullptr;
  QWidget* refArea_ = nullptr;
  AIFlowLayout* flow_ = nullptr;
  std::map<QUuid, AIRefThumb*> thumbs_;
  AIAddRefTile* addTile_ = nullptr;
  AIVectorFitBadge* fitBadge_ = nullptr;
  QWidget* tip_ = nullptr;
  QLabel* tipText_ = nullptr;
  QLabel* tipDot_ = nullptr;
  AILinkButton* sample_ = nullptr;
  AIComposerTextView* text_ = nullptr;
  AIComposerBottomBar* bottom_ = nullptr;
  QWidget* footerRow_ = nullptr;
  QLabel* footText_ = nullptr;
  QWidget* sparkles_ = nullptr;
  QPointer<AISlashMenuView> menu_;
  QVariantAnimation menuFade_;
  bool menuShown_ = false;
  QPointer<AIParamPopup> popup_;
  double focusLevel_ = 0;
  QVariantAnimation focusAnimation_;
  bool refreshing_ = false;
};

}  // namespace kelvane
