// The root view of a viewer window: the stage (the canvas, or the comparison stage while comparing,
// with the compressing card over the canvas), the chrome (top bar with the window's dots, title and
// tool cluster; the bottom area) shown while the pointer is inside the window or something pins it,
// and the layers over the canvas (colour pick, more panel, information panel) and the tool sheets,
// which it shows inside the window.
// It also answers the window's keys, moves the frameless window when its background is dragged and
// resizes it from its edges.
#pragma once

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "viewer_state.h"

class QDialog;
class QKeyEvent;
class QLabel;

namespace kelvane {

class ImageCanvasView;
class ViewerToolButton;
class ViewerToolCluster;
class ViewerTrafficLights;

// The views other parts of the viewer put into the root view; each factory makes a view for the
// window's state (the root view parents and places it). A missing factory leaves its place empty.
struct ViewerHostedViews {
  std::function<QWidget*(ViewerState*)> compareStage;
  std::function<QWidget*(ViewerState*)> filmstrip;
  std::function<QWidget*(ViewerState*)> dock;
  std::function<QWidget*(ViewerState*, std::function<void()> close)> morePanel;
  std::function<QWidget*(ViewerState*)> infoPanel;
  std::function<QWidget*(ViewerState*)> pickOverlay;
  std::function<QWidget*(ViewerState*)> animationBar;
  // The video player the canvas frames for a video document (only its poster shows without it).
  std::function<QWidget*(ViewerState*)> videoPlayer;
  // The sheet of a tool other than colour pick; `close` clears the active tool. The root view shows
  // it inside the window, below the top bar over a dimmed cover, never as a window of its own.
  std::function<QDialog*(ViewerState*, KVViewerTool, std::function<void()> close, QWidget* window)> toolSheet;
  // Which tools `toolSheet` makes a sheet for; every tool but colour pick when not set.
  std::function<bool(KVViewerTool)> hasToolSheet;

  // The views of this program: the comparison stage, the dock and the more panel, with the tool
  // views given here (a tool without a view gets a warning in the log from its row).
  static ViewerHostedViews standard(ViewerHostedViews tools, std::function<bool()> cutoutAvailable);
  // The same with the tool views the program installed (none until it does).
  static ViewerHostedViews standard();
  // Installs the tool views (colour pick overlay, tool sheets, information panel, filmstrip,
  // animation bar) and the background-removal test every later window gets. GUI thread.
  static void installProgramViews(ViewerHostedViews tools, std::function<bool()> cutoutAvailable);
};

class ImageViewerView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTopBarHeight = 38;
  static constexpr int kCornerRadius = 12;
  static constexpr int kResizeMargin = 6;
  // The cover shown around a tool sheet on its sides and below it.
  static constexpr int kSheetMargin = 12;

  // `onRevealChrome` hears every change of chrome visibility (and the first one).
  ImageViewerView(ViewerState* state, std::function<void(bool)> onRevealChrome, ViewerHostedViews hosted = {},
                  QWidget* parent = nullptr);
  ~ImageViewerView() override;

  bool chromeVisible() const;
  bool chromePinned() const;
  bool showMorePanel() const { return showMorePanel_; }
  void setShowMorePanel(bool show);
  // Rounded translucent corners (a compositor runs) or a plain opaque square.
  void setRoundedCorners(bool rounded);

  // The window's keys; true when the key was handled (and is consumed).
  bool handleKey(const QKeyEvent& event);
  // True for the key combinations the viewer answers itself that a window-wide command may also
  // carry (Ctrl+0 resets the zoom here): they are claimed before any shortcut sees them.
  bool claimsShortcut(const QKeyEvent& event) const;

  ImageCanvasView* canvas() const { return canvas_; }
  ViewerTrafficLights* trafficLights() const { return trafficLights_; }
  ViewerToolCluster* toolCluster() const { return cluster_; }
  ViewerToolButton* moreButton() const { return more_; }
  QString titleText() const;
  QWidget* topBar() const { return topBar_; }
  QWidget* compressingCard() const { return compressingCard_; }
  // The open tool's sheet and the cover beneath it, which dims the window and takes its clicks;
  // null without a sheet.
  QDialog* toolSheet() const;
  QWidget* sheetCover() const { return sheetCover_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void layoutChildren();
  void updateChrome();
  void escapeChain();
  void syncHostedViews();
  void syncToolSheet();
  void closeToolSheet();
  // Makes the window large enough for the sheet (within its screen), remembering the size it had.
  void growWindowFor(QSize sheet);
  Qt::Edges edgesAt(QPoint position) const;
  bool sheetShown() const;

  QPointer<ViewerState> state_;
  std::function<void(bool)> onRevealChrome_;
  ViewerHostedViews hosted_;
  bool mouseInside_ = false;
  bool showMorePanel_ = false;
  bool roundedCorners_ = false;
  std::optional<bool> reportedChrome_;

  ImageCanvasView* canvas_;
  QWidget* topBar_;
  ViewerTrafficLights* trafficLights_;
  QLabel* title_;
  ViewerToolCluster* cluster_;
  ViewerToolButton* more_;
  QWidget* compressingCard_;
  QGraphicsOpacityEffect* chromeOpacity_;
  QVariantAnimation chromeFade_;

  QPointer<QWidget> compareStage_;
  QPointer<QWidget> bottomArea_;
  bool bottomIsDock_ = false;
  QPointer<QWidget> morePanel_;
  QPointer<QWidget> infoPanel_;
  QPointer<QWidget> pickOverlay_;
  QPointer<QDialog> toolSheet_;
  QPointer<QWidget> sheetCover_;
  std::optional<KVViewerTool> sheetTool_;
  // The window's size and largest size before it grew for a sheet, and the size it grew to.
  std::optional<std::pair<QRect, QSize>> sizeBeforeSheet_;
  QSize grownForSheet_;

  std::optional<QPoint> dragStart_;
};

}  // namespace kelvane
