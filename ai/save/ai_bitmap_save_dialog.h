// The dialogue that saves a delivered bitmap: the file's name and facts beside its thumbnail, the
// format (PNG, JPEG, WebP), the compress switch, the size the save will have (computed before the
// user saves, with the saving badge), the folder with its Change link, and Cancel and Save. Escape
// cancels, Return saves once the bytes are there. A save closes the dialogue and shows the
// save-result card; a failed one leaves it open with an error toast on the page. A save still
// running when the dialogue goes on to its end: its card or its toast still comes, and it closes
// the page's sheet only while that sheet is still this save's.
#pragma once

#include <QPointer>

#include <optional>

#include "ai_image_view_model.h"
#include "ai_save_dialog_model.h"
#include "ai_save_folder.h"
#include "ai_save_views.h"
#include "ai_sheet_parts.h"
#include "segmented.h"

class QLabel;

namespace kelvane {

class AIDialogButton;
class AIDialogFooter;
class AIMiddleElidedLabel;
class AISaveBox;
class AISaveFolderRow;
class AISaveThumbnail;
class AISmallSpinner;
class AISwitch;
class AISymbolView;

class AIBitmapSaveDialog : public aisheets::SheetBase {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  // The five looks of the size box.
  enum class SizeState { computed, computing, raw, loadFailed, loading };

  AIBitmapSaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId,
                     QWidget* parent = nullptr);

  AISaveDialogModel* dialog() const { return dialog_; }
  const AIImageInfo& image() const { return image_; }
  SizeState sizeState() const;
  // The texts of the size box as shown, in order (the badge's included).
  QStringList sizeTexts() const;
  bool markShown() const;

  AISaveThumbnail* thumbnail() const { return thumbnail_; }
  AIMiddleElidedLabel* nameLabel() const { return name_; }
  QLabel* metaLabel() const { return meta_; }
  ui::KVSegmented<AISaveTarget>* formatControl() const { return formats_; }
  AISwitch* compressSwitch() const { return switch_; }
  AISaveBox* sizeBox() const { return box_; }
  AISavingBadge* badge() const { return badge_; }
  AISaveFolderRow* folderRow() const { return folder_; }
  AIDialogButton* cancelButton() const { return cancel_; }
  AIDialogButton* saveButton() const { return save_; }
  AIDialogFooter* footer() const { return footer_; }

  void close();
  void runSave();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void syncSizeBox();
  static QCoro::Task<> finishSave(QPointer<AIImageViewModel> model, QPointer<AISaveDialogModel> dialog,
                                  std::optional<AIModal> presented, AISaveResultSink showResult, bool compressAtStart);

  QPointer<AIImageViewModel> model_;
  AIImageInfo image_;
  std::optional<QString> sessionId_;
  // The page's sheet while it shows this dialogue: a save ends by closing only that.
  std::optional<AIModal> presented_;
  AISaveResultSink showResult_;
  AISaveDialogModel* dialog_ = nullptr;
  bool loadStarted_ = false;

  AISaveThumbnail* thumbnail_ = nullptr;
  AIMiddleElidedLabel* name_ = nullptr;
  QLabel* meta_ = nullptr;
  ui::KVSegmented<AISaveTarget>* formats_ = nullptr;
  AISwitch* switch_ = nullptr;
  AISaveBox* box_ = nullptr;
  QLabel* before_ = nullptr;
  QLabel* arrow_ = nullptr;
  AISmallSpinner* spinner_ = nullptr;
  QLabel* after_ = nullptr;
  QLabel* computingNote_ = nullptr;
  QLabel* rawNote_ = nullptr;
  QLabel* failedNote_ = nullptr;
  std::optional<SizeState> shownState_;
  AISymbolView* warning_ = nullptr;
  QPointer<AISavingBadge> badge_;
  AISaveFolderRow* folder_ = nullptr;
  AIDialogFooter* footer_ = nullptr;
  AIDialogButton* cancel_ = nullptr;
  AIDialogButton* save_ = nullptr;
};

}  // namespace kelvane
