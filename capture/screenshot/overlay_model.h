// The state of one capture overlay (one per display) and the rules that tie it together: which of
// the annotation tool, colour picking and the watermark, QR and beautify panels may be active at
// once, undo and redo of the annotations, merged watermark edits, QR codes found once per image,
// mosaic grids per block size and short notices. It holds no views: the selection view, the canvas,
// the toolbar, its bars and the overlay's keys read and assign it, and the screenshot controller
// fills its callbacks and carries out what it reports.
//
// Every published property has a change signal. Properties with an observer rule run it
// synchronously after every assignment, also when another rule makes the assignment, so one
// change can close several things in a chain. Main thread only.
//
// Callbacks are owned here. Whoever fills them must capture the model and the controller weakly
// (QPointer), so that closing the overlays frees the model.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "anno_model.h"
#include "capture_service.h"
#include "capture_types.h"
#include "clock.h"
#include "mosaic_grid.h"
#include "qr_code.h"

namespace kelvane {

// The scrolling capture's state and controller, defined by the scrolling capture itself; the model
// only holds them while one runs.
class ScrollCaptureModel;
class ScrollCaptureController;

// What the model calls outside itself, replaceable in tests.
struct KVOverlayServices {
  // Slow; run on a worker thread. Bounds come back in the given size's space (points).
  std::function<std::vector<KVQRCode>(const QImage&, QSizeF)> detectQRCodes;
  // Runs on a worker thread or, when a grid is needed at once, on the main thread.
  std::function<std::unique_ptr<KVMosaicGrid>(const QImage&, int blockPx)> buildMosaicGrid;
  // Times the notices.
  Scheduler* scheduler = nullptr;
  // Where the beautify and watermark settings are stored.
  std::function<Preferences()> preferences;

  static KVOverlayServices live();
};

class KVOverlayModel : public QObject {
  Q_OBJECT

 public:
  enum class SubState { framing, annotating, scrolling };
  enum class Purpose { screenshot, record };

  // One entry of the undo and redo stacks.
  struct Snapshot {
    std::vector<KVAnnoItem> items;
    std::optional<KVWatermark> watermark;
  };

  static constexpr std::size_t kUndoLimit = 60;
  static constexpr std::chrono::milliseconds kNoticeDuration{3000};
  static inline const QString kDefaultColorHex = QStringLiteral("#F1483C");

  KVOverlayModel(KVCapturedScreen captured, int index, int total, KVCaptureMode mode, Purpose purpose,
                 KVOverlayServices services = KVOverlayServices::live(), QObject* parent = nullptr);
  ~KVOverlayModel() override;

  // The block size in pixels of the mosaic grid for a brush of `brush` points at `scale`: blocks of
  // 10 points below a 24-point brush, 12 below 39, else 16, times the scale rounded half away from
  // zero, at least 2. None when the brush or the scale is not finite.
  static std::optional<int> mosaicBlockPixelsForBrush(double brush, double scale);

  // --- Plain state.
  // The captured display; in window mode the controller replaces its image before confirming.
  KVCapturedScreen captured;
  // The annotation toolbar's frame in overlay points, reported by the view that lays it out.
  QRectF toolbarFrame;
  // The action run as soon as a selection is confirmed, skipping annotation.
  std::optional<ScreenshotAction> directAction;
  // Above 0 the overlay only chooses the area of a delayed capture.
  int delaySeconds = 0;
  // False where the desktop cannot tell windows apart (Wayland): window mode cannot be chosen.
  bool windowModeAvailable = true;
  // False where the screen cannot be recorded (outside X11): the record purpose cannot be chosen.
  bool recordingAvailable = true;
  // The running scrolling capture, set and cleared by it.
  std::shared_ptr<ScrollCaptureController> scrollController;

  std::function<void()> onEnterAnnotate;
  std::function<void(ScreenshotAction)> onAction;
  std::function<void()> onCancel;
  std::function<void(KVCaptureMode)> onModeChange;
  std::function<void(const KVCapturedWindow&)> onWindowPick;
  // Commits the open inline editors (text, callout note, callout number); installed by the canvas.
  std::function<void()> flushPendingEdits;
  std::function<void(const KVRecordTarget::Kind&)> onRecordConfirm;
  std::function<void(const QRectF&)> onDelayedConfirm;
  std::function<void(Purpose)> onPurposeChange;

  int index() const { return index_; }
  int total() const { return total_; }
  bool watermarkEditMerged() const { return watermarkEditMerged_; }
  std::optional<qint64> qrScannedImageID() const { return qrScannedImageID_; }
  int noticeToken() const { return noticeToken_; }
  const std::vector<Snapshot>& undoStack() const { return undoStack_; }
  const std::vector<Snapshot>& redoStack() const { return redoStack_; }
  bool hasMosaicGrid(int blockPx) const { return mosaicCache_.contains(blockPx); }
  // After the captured image is replaced the old grids are stale.
  void clearMosaicCache() { mosaicCache_.clear(); }

  // --- Published state. Setters marked "observed" run their rule after the assignment.
  KVCaptureMode mode() const { return mode_; }
  SubState subState() const { return subState_; }
  void setSubState(SubState value);  // observed
  const std::optional<QRectF>& selection() const { return selection_; }
  void setSelection(std::optional<QRectF> value);  // observed
  std::optional<std::uint32_t> hoveredWindowID() const { return hoveredWindowID_; }
  void setHoveredWindowID(std::optional<std::uint32_t> value);
  std::optional<KVAnnoTool> tool() const { return tool_; }
  void setTool(std::optional<KVAnnoTool> value);  // observed
  const QString& colorHex() const { return colorHex_; }
  void setColorHex(const QString& value);
  double shapeLineWidth() const { return shapeLineWidth_; }
  void setShapeLineWidth(double value);
  double textFontSize() const { return textFontSize_; }
  void setTextFontSize(double value);
  int textShadow() const { return textShadow_; }
  void setTextShadow(int value);
  double mosaicBrush() const { return mosaicBrush_; }
  void setMosaicBrush(double value);  // observed
  double spotlightDim() const { return spotlightDim_; }
  void setSpotlightDim(double value);
  double spotlightCorner() const { return spotlightCorner_; }
  void setSpotlightCorner(double value);
  bool textEditing() const { return textEditing_; }
  void setTextEditing(bool value);
  bool customColorPickerOpen() const { return customColorPickerOpen_; }
  void setCustomColorPickerOpen(bool value);
  // Change items directly only after pushUndo.
  const std::vector<KVAnnoItem>& items() const { return items_; }
  void setItems(std::vector<KVAnnoItem> value);
  bool colorPicking() const { return colorPicking_; }
  void setColorPicking(bool value);  // observed
  const std::optional<KVWatermark>& watermark() const { return watermark_; }
  bool watermarkPanelOpen() const { return watermarkPanelOpen_; }
  void setWatermarkPanelOpen(bool value);  // observed
  const std::vector<KVQRCode>& qrCodes() const { return qrCodes_; }
  bool qrPanelOpen() const { return qrPanelOpen_; }
  void setQRPanelOpen(bool value);  // observed
  const KVBeautify& beautify() const { return beautify_; }
  void setBeautify(const KVBeautify& value);  // observed: stores changed settings
  bool beautifyPanelOpen() const { return beautifyPanelOpen_; }
  void setBeautifyPanelOpen(bool value);  // observed
  const std::shared_ptr<ScrollCaptureModel>& scrollSession() const { return scrollSession_; }
  void setScrollSession(std::shared_ptr<ScrollCaptureModel> value);
  bool scrollGuardVisible() const { return scrollGuardVisible_; }
  void setScrollGuardVisible(bool value);
  const std::optional<QString>& transientNotice() const { return transientNotice_; }
  Purpose purpose() const { return purpose_; }

  // --- Framing.
  void setMode(KVCaptureMode value);
  void setPurpose(Purpose value);
  void confirmSelection(std::optional<QRectF> rect = std::nullopt);
  void confirmFraming();
  void confirmRecordTarget();
  std::optional<KVCapturedWindow> hoveredWindow() const;
  std::optional<KVCapturedWindow> snapWindowCandidate() const;

  // --- Annotating.
  void toggleColorPicking();
  void toggleWatermarkPanel();
  void toggleQRPanel();
  void toggleBeautifyPanel();
  void requestScroll();
  void confirmScroll();
  std::optional<KVStyleKind> activeStyleKind() const;
  std::vector<KVQRCode> qrCodesInSelection() const;
  void showNotice(const QString& text);

  // --- Items and history.
  void addItem(const KVAnnoItem& item);
  void moveItem(const QUuid& id, QPointF position);
  void moveCallout(const QUuid& id, QPointF position, std::optional<QPointF> noteOffset);
  void updateCalloutNote(const QUuid& id, const std::optional<QString>& note, std::optional<QPointF> noteOffset,
                         const QString& colorHex);
  void setCalloutNumber(const QUuid& id, int number);
  void removeCallout(const QUuid& id);
  int nextCalloutNumber() const;
  void pushUndo();
  void undo();
  void redo();
  void restoreSnapshot(const Snapshot& snapshot);
  void resetAnnotations();
  // The cached grid, else one built here and cached; null when none can be built.
  KVMosaicGrid* mosaicGrid(int blockPx);
  // A lookup for drawMosaicItem that holds this model weakly.
  MosaicGridLookup mosaicGridLookup();
  void prepareMosaicGrid();
  void scanQRCodesOnce();

  // --- Watermark edits: one undo step per run of edits in the open bar.
  void setWatermarkText(const QString& text);
  void setWatermarkColor(const QString& colorHex);
  void setWatermarkOpacity(double opacity);
  void setWatermarkSizeIndex(int sizeIndex);
  void removeWatermark();

 signals:
  void modeChanged();
  void subStateChanged();
  void selectionChanged();
  void hoveredWindowIDChanged();
  void toolChanged();
  void colorHexChanged();
  void shapeLineWidthChanged();
  void textFontSizeChanged();
  void textShadowChanged();
  void mosaicBrushChanged();
  void spotlightDimChanged();
  void spotlightCornerChanged();
  void textEditingChanged();
  void customColorPickerOpenChanged();
  void itemsChanged();
  void colorPickingChanged();
  void watermarkChanged();
  void watermarkPanelOpenChanged();
  void qrCodesChanged();
  void qrPanelOpenChanged();
  void beautifyChanged();
  void beautifyPanelOpenChanged();
  void scrollSessionChanged();
  void scrollGuardVisibleChanged();
  void transientNoticeChanged();
  void purposeChanged();

 private:
  void setWatermark(std::optional<KVWatermark> value);
  void setQRCodes(std::vector<KVQRCode> value);
  void setTransientNotice(std::optional<QString> value);
  void editWatermark(const std::function<void(KVWatermark&)>& edit);
  void deselectTool();
  void endColorPicking();
  void closeWatermarkBar();
  void closeQRPanel();
  void closeBeautifyBar();
  std::vector<KVAnnoItem>::iterator findItem(const QUuid& id);
  qint64 imageSerial() const;

  KVOverlayServices services_;
  const int index_;
  const int total_;
  KVCaptureMode mode_;
  SubState subState_ = SubState::framing;
  std::optional<QRectF> selection_;
  std::optional<std::uint32_t> hoveredWindowID_;
  std::optional<KVAnnoTool> tool_;
  QString colorHex_ = kDefaultColorHex;
  double shapeLineWidth_ = 5;
  double textFontSize_ = 22;
  int textShadow_ = 1;
  double mosaicBrush_ = 30;
  double spotlightDim_ = 0.5;
  double spotlightCorner_ = 8;
  bool textEditing_ = false;
  bool customColorPickerOpen_ = false;
  std::vector<KVAnnoItem> items_;
  bool colorPicking_ = false;
  std::optional<KVWatermark> watermark_;
  bool watermarkPanelOpen_ = false;
  bool watermarkEditMerged_ = false;
  std::vector<KVQRCode> qrCodes_;
  bool qrPanelOpen_ = false;
  KVBeautify beautify_;
  bool beautifyPanelOpen_ = false;
  // The serial number of the image QR detection last ran for (QImage::cacheKey: never reused).
  std::optional<qint64> qrScannedImageID_;
  std::shared_ptr<ScrollCaptureModel> scrollSession_;
  bool scrollGuardVisible_ = false;
  std::optional<QString> transientNotice_;
  int noticeToken_ = 0;
  Purpose purpose_;
  std::vector<Snapshot> undoStack_;
  std::vector<Snapshot> redoStack_;
  std::map<int, std::shared_ptr<KVMosaicGrid>> mosaicCache_;
};

}  // namespace kelvane
