// The root view of a viewer window: the stage (the canvas, or the comparison stage while comparing,
// with the compressing card over the canvas), the chrome (top bar with the window's dots, title and
// tool cluster; the bottom area) shown while the pointer is inside the window or something pins it,
// and the layers over the canvas (colour pick, more panel, information panel) and the tool sheets.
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
  // A window-modal sheet for a tool other than colour pick; `close` clears the active tool.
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
  Qt::Edges edgesAt(QPoint position) const;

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
  std::optional<KVViewerTool> sheetTool_;

  std::optional<QPoint> dragStart_;
};

}  // namespace kelvane
