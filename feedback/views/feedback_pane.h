// The feedback form: the type chips, the text with its counter, up to three screenshots (picked in
// the open dialog or dropped on their card), an optional contact, the log note for client bugs and
// the send button (also Ctrl+Return). Everything that outlives the view is the form model's; the
// view keeps only focus and drag-hover state. Without a success handler on the model a sent
// feedback shows the form's own confirmation; `embedded` leaves out the title.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

#include "feedback_form_model.h"
#include "feedback_view_parts.h"
#include "pane_parts.h"

namespace kelvane::ui {
class KVPrimaryButton;
class KVSecondaryButton;
class KVReturnKeySender;
}  // namespace kelvane::ui

namespace kelvane {

struct FeedbackPaneServices {
  // The files chosen in the open dialog (JPEG, PNG, WebP, HEIC); unset shows the desktop's dialog.
  std::function<QStringList(QWidget* parent)> chooseImages;
  // Shows today's log in the file manager; unset uses the program's log folder.
  std::function<void()> revealLog;
};

// One attached screenshot: its preview cropped into 84 x 84, the remove button while the pointer
// is over it, Delete while it has the focus removes it too.
class FeedbackShotThumb : public QWidget {
  Q_OBJECT
 public:
  FeedbackShotThumb(const KVFeedbackImage& image, QImage thumbnail, int index, int total,
                    std::function<void()> onRemove, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  QUuid imageID() const { return id_; }
  QAbstractButton* removeButton() const { return remove_; }
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override { return {84, 84}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setHovering(bool hovering);
  QUuid id_;
  QImage thumbnail_;
  std::function<void()> onRemove_;
  ui::ThemeWatcher* theme_;
  QAbstractButton* remove_ = nullptr;
  bool hovering_ = false;
};

class FeedbackPane : public QWidget {
  Q_OBJECT
 public:
  FeedbackPane(FeedbackFormModel& model, bool embedded, FeedbackPaneServices services = {},
               ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);
  ~FeedbackPane() override;

  FeedbackFormModel& model() const { return model_; }
  bool embedded() const { return embedded_; }
  // The picked files, as the open dialog gives them; and dropped local files.
  void pickImages();
  void addDroppedFiles(const QList<QUrl>& urls);
  // Ends text editing in the form.
  void clearFocus();

  // What the form shows, for tests and the desktop tests.
  QWidget* titleText() const { return title_; }
  const std::vector<panes::ChoiceChip*>& chips() const { return chips_; }
  QPlainTextEdit* contentEditor() const { return editor_; }
  feedback_views::FieldBox* contentBox() const { return editorBox_; }
  QLineEdit* contactField() const { return contact_; }
  // The too-short or at-most message under the editor (empty text: none).
  QString contentMessage() const;
  QColor contentMessageColour() const;
  QString counterText() const;
  QColor counterColour() const;
  QString imagesHint() const;
  QAbstractButton* addTile() const { return addTile_; }
  std::vector<FeedbackShotThumb*> thumbs() const;
  QString imageErrorText() const;
  bool showsLogNote() const;
  QString failureText() const;
  ui::KVPrimaryButton* submitButton() const { return submit_; }
  QWidget* formColumn() const { return form_; }
  QWidget* successColumn() const { return success_; }
  ui::KVSecondaryButton* againButton() const { return again_; }
  bool dropTargeted() const { return dropTargeted_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ShotsCard;
  void build();
  QWidget* buildSuccess(QWidget* parent);
  // A section card with its label and hint; answers the card and the hint.
  std::pair<panes::PaneCard*, panes::PaneText*> section(const char* label, const QString& hint, QWidget* parent);
  void sync();
  void syncThumbs();
  void contentChanged();
  void contactChanged();
  void setDropTargeted(bool targeted);
  bool fieldFocused() const;

  FeedbackFormModel& model_;
  bool embedded_;
  FeedbackPaneServices services_;
  ui::ThemeWatcher* theme_;
  bool syncing_ = false;
  bool monitoring_ = false;
  bool dropTargeted_ = false;

  QWidget* form_ = nullptr;
  QWidget* success_ = nullptr;
  QWidget* title_ = nullptr;
  std::vector<panes::ChoiceChip*> chips_;
  feedback_views::FieldBox* editorBox_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  panes::PaneText* message_ = nullptr;
  panes::PaneText* counter_ = nullptr;
  panes::PaneText* imagesHint_ = nullptr;
  QWidget* shotsCard_ = nullptr;
  QWidget* shotsRow_ = nullptr;
  feedback_views::FlowLayoutHStack* shotsFlow_ = nullptr;
  QAbstractButton* addTile_ = nullptr;
  std::vector<QUuid> shownIDs_;
  panes::PaneText* imageError_ = nullptr;
  feedback_views::FieldBox* contactBox_ = nullptr;
  QLineEdit* contact_ = nullptr;
  QWidget* logNote_ = nullptr;
  panes::PaneText* failure_ = nullptr;
  ui::KVPrimaryButton* submit_ = nullptr;
  ui::KVSecondaryButton* again_ = nullptr;
  ui::KVReturnKeySender* returnKey_ = nullptr;
};

}  // namespace kelvane
