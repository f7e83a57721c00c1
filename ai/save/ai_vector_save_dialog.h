// The dialogue that saves one file of a vectorisation result: the file's name and the result's
// summary beside its thumbnail (on the checkerboard when the result is transparent), the formats
// the result offers with a note on the chosen one, the file's size (or, offline, why it cannot be
// fetched), the approximation note where the format needed one, the folder, and Cancel and
// Download. Escape cancels, Return downloads when Download is on. A save closes the dialogue and
// shows the save-result card; a failed one leaves it open with an error toast. A save still
// running when the dialogue goes on to its end, and closes the page's sheet only while that sheet
// is still this save's.
#pragma once

#include <QPointer>

#include <optional>

#include "ai_image_view_model.h"
#include "ai_save_folder.h"
#include "ai_sheet_parts.h"
#include "ai_vector_save_dialog_model.h"
#include "segmented.h"

class QLabel;

namespace kelvane {

class AIDialogButton;
class AIMiddleElidedLabel;
class AISaveBox;
class AISaveFolderRow;
class AISaveThumbnail;
class AISymbolView;
class AIWrappedText;

class AIVectorSaveDialog : public aisheets::SheetBase {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;

  AIVectorSaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId,
                     QWidget* parent = nullptr);

  AIVectorSaveDialogModel* dialog() const { return dialog_; }
  // The texts of the size line as shown.
  QStringList sizeTexts() const;
  bool offlineShown() const;
  std::optional<QString> noteText() const;

  AISaveThumbnail* thumbnail() const { return thumbnail_; }
  AIMiddleElidedLabel* nameLabel() const { return name_; }
  QLabel* infoLabel() const { return info_; }
  ui::KVSegmented<AIVectorFormat>* formatControl() const { return formats_; }
  AIWrappedText* formatNote() const { return formatNote_; }
  AISaveFolderRow* folderRow() const { return folder_; }
  AIDialogButton* cancelButton() const { return cancel_; }
  AIDialogButton* downloadButton() const { return download_; }

  void close();
  void runDownload();
  // Which available files the page's cache holds; run when the dialogue appears.
  void refreshCached();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  bool downloadEnabled() const;
  static QCoro::Task<> finishDownload(QPointer<AIImageViewModel> model, QPointer<AIVectorSaveDialogModel> dialog,
                                      std::optional<AIModal> presented, AISaveResultSink showResult);

  QPointer<AIImageViewModel> model_;
  AIImageInfo image_;
  std::optional<QString> sessionId_;
  std::optional<AIModal> presented_;
  AISaveResultSink showResult_;
  AIVectorSaveDialogModel* dialog_ = nullptr;
  bool appeared_ = false;

  AISaveThumbnail* thumbnail_ = nullptr;
  AIMiddleElidedLabel* name_ = nullptr;
  QLabel* info_ = nullptr;
  ui::KVSegmented<AIVectorFormat>* formats_ = nullptr;
  AIWrappedText* formatNote_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  AISymbolView* offline_ = nullptr;
  QLabel* reason_ = nullptr;
  QWidget* notes_ = nullptr;
  AIWrappedText* notesText_ = nullptr;
  AISaveFolderRow* folder_ = nullptr;
  AIDialogButton* cancel_ = nullptr;
  AIDialogButton* download_ = nullptr;
};

}  // namespace kelvane
