// The model of one background removal page (the main window's page, or the viewer's sheet): it
// decodes a picked or dropped picture, shows it while the subject is cut out (at least a second,
// counted from the end of decoding), hands a cut-out to a new editor, and reports every outcome
// through a short toast. Requests are numbered; a result whose number is no longer current is
// dropped, and superseded work is left to finish rather than interrupted. GUI thread only.
#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "editor_types.h"
#include "matte_result.h"
#include "preferences.h"

class QWidget;

namespace kelvane {
struct ScreenshotSaveOutcome;
}

namespace kelvane::cutout {

class CutoutEditorModel;

// The pixels inside which every pixel with some alpha lies; none for an image without any.
std::optional<QRect> alphaBounds(const QImage& image);
// The image cut to its alpha bounds; unchanged when it has none or they cover it whole.
QImage trimTransparentEdges(const QImage& image);
// "Kelvane_<stem>_yyyyMMdd_HHmmss.png" for the time `date`.
QString cutoutFileName(const QDateTime& date);

class CutoutModel : public QObject {
  Q_OBJECT
 public:
  enum class Stage { empty, processing, result };

  struct Toast {
    enum class Kind { info, success };
    QUuid id;
    QString title;
    std::optional<QString> hint;
    Kind kind = Kind::info;
    bool operator==(const Toast&) const = default;
  };

  static constexpr std::chrono::milliseconds kMinimumProcessing{1000};
  static constexpr std::chrono::milliseconds kToastLifetime{2600};
  static inline const QString kTrimKey = QStringLiteral("ai.kelvane.cutout.trimTransparent.v1");
  static inline const QString kSaveFolderKey = QStringLiteral("ai.kelvane.screenshot.saveDir.v1");

  // What the model works with; tests replace the slow or system parts.
  struct Services {
    // Cuts the subject out; the future is finished on any thread.
    std::function<QFuture<KVMatteResult>(const QImage&, std::shared_ptr<const KVMatteCancellation>)> segment;
    // Decodes a file off the GUI thread; `done` runs on `context`'s thread, never once it is gone.
    std::function<void(const QString& path, QObject* context, std::function<void(Picture)> done)> decode;
    // Runs `job` on `context`'s thread after `delay`, never once `context` is gone.
    std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> job)> after;
    // The open dialog for one picture; none when the user cancels.
    std::function<std::optional<QString>(QWidget* parent)> pickFile;
    std::function<Preferences()> preferences;
    std::function<QDateTime()> now;
    // Encodes (and with `compress` makes smaller) the PNG off the GUI thread; `done` gets the
    // data, whether the engine's output was kept, and the plain encoding's size.
    std::function<void(const QImage&, bool compress, QObject* context,
                       std::function<void(std::optional<QByteArray>, bool compressed, std::uint64_t plainBytes)>)>
        encode;
    // The save-result card: folder name, file name, path, outcome.
    std::function<void(const QString&, const QString&, const QString&, const ScreenshotSaveOutcome&)> showResult;

    static Services live();
  };

  explicit CutoutModel(Services services = Services::live(), QObject* parent = nullptr);
  ~CutoutModel() override;

  Stage stage() const { return stage_; }
  // The picture being cut out (processing stage).
  const Picture& source() const { return source_; }
  // The editor of the result stage; null in the others.
  CutoutEditorModel* editor() const { return editor_.get(); }
  const std::optional<Toast>& toast() const { return toast_; }
  bool showSave() const { return showSave_; }
  void setShowSave(bool show);
  bool dragTargeted() const { return dragTargeted_; }
  void setDragTargeted(bool targeted);
  const QImage& savePreview() const { return savePreview_; }
  bool saveTransparent() const { return saveTransparent_; }
  int requestSeq() const { return requestSeq_; }
  bool hasCancellation() const { return cancellation_ != nullptr; }

  // Where the open dialog stacks.
  void setDialogParent(QWidget* parent) { dialogParent_ = parent; }

  void start(const QString& path);
  void cancel();
  void reset();
  void pickFile();
  // Local files dropped on the page: layers of a result, else the first starts a request. Links
  // to anything but a local file are skipped. False for an empty list.
  bool handleDrop(const QList<QUrl>& urls);
  void showToast(Toast toast);
  void hideToast(const QUuid& id);
  void syncEditorInteraction();

  // --- Export
  bool trimTransparentPreference() const;
  void copyResult();
  void presentSave();
  void save(bool compress, bool trim, const QString& directory);

  static Toast makeToast(const char* titleKey, const char* hintKey = nullptr, Toast::Kind kind = Toast::Kind::info);

 signals:
  void stageChanged();
  void toastChanged();
  void showSaveChanged();
  void dragTargetedChanged();
  // A save finished writing (the path) or failed (empty).
  void saveFinished(const QString& path);

 private:
  void finishRequest(int seq, const Picture& picture, const KVMatteResult& result);
  void setStage(Stage stage, Picture source, std::unique_ptr<CutoutEditorModel> editor);
  void writeSave(const QImage& image, bool compress, const QString& directory);

  Services services_;
  Stage stage_ = Stage::empty;
  Picture source_;
  std::unique_ptr<CutoutEditorModel> editor_;
  std::optional<Toast> toast_;
  bool showSave_ = false;
  bool dragTargeted_ = false;
  QImage savePreview_;
  bool saveTransparent_ = true;
  std::shared_ptr<KVMatteCancellation> cancellation_;
  int requestSeq_ = 0;
  QPointer<QWidget> dialogParent_;
};

}  // namespace kelvane::cutout
