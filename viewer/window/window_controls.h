// The viewer window's own chrome over the canvas: the three coloured dots that close, minimise and
// fill the screen with the window, and the tool cluster (information, zoom, rotation, pinning and a
// trailing control the root view supplies).
#pragma once

#include <QPointer>
#include <QWidget>

#include "viewer_surfaces.h"

namespace kelvane {

// A 32 × 32 symbol button of the top bar, on a 6 px rounded background while selected.
class ViewerToolButton : public ViewerControl {
  Q_OBJECT
 public:
  // `tintSelected`: a selected symbol is drawn in the accent blue instead of white.
  ViewerToolButton(const QString& symbol, double symbolSize, const QString& label, bool tintSelected,
                   std::function<void()> action, QWidget* parent);
  void setSymbol(const QString& symbol);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  QString symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  double symbolSize_;
  bool tintSelected_;
  bool selected_ = false;
};

class ViewerTrafficLights : public QWidget {
  Q_OBJECT
 public:
  explicit ViewerTrafficLights(QWidget* parent = nullptr);
  // The window the dots act on; without one they do nothing.
  void setWindow(QWidget* window) { window_ = window; }
  ViewerControl* closeButton() const { return close_; }
  ViewerControl* minimizeButton() const { return minimize_; }
  ViewerControl* fullScreenButton() const { return fullScreen_; }

 private:
  QPointer<QWidget> window_;
  ViewerControl* close_;
  ViewerControl* minimize_;
  ViewerControl* fullScreen_;
};

class ViewerToolCluster : public QWidget {
  Q_OBJECT
 public:
  // `more` is placed last and reparented.
  ViewerToolCluster(ViewerState* state, QWidget* more, QWidget* parent = nullptr);
  ViewerToolButton* infoButton() const { return info_; }
  ViewerToolButton* zoomInButton() const { return zoomIn_; }
  ViewerToolButton* zoomOutButton() const { return zoomOut_; }
  ViewerToolButton* rotateButton() const { return rotate_; }
  ViewerToolButton* pinButton() const { return pin_; }

 private:
  void refresh();
  QPointer<ViewerState> state_;
  ViewerToolButton* info_;
  ViewerToolButton* zoomIn_;
  ViewerToolButton* zoomOut_;
  ViewerToolButton* rotate_;
  ViewerToolButton* pin_;
};

}  // namespace kelvane
