// The bar at the bottom of a viewer window while it compares a compressed result with the
// original: the sizes before and after with the saving, the switch between original, slider and
// compressed, and the result's actions (discard, copy, download, save as, save). It shows nothing
// and takes no room unless the window compares with a result; every action reads the result when
// it runs.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "viewer_state.h"

class QHBoxLayout;
class QMenu;
class QScrollArea;

namespace kelvane {

class ViewerDockButton;
class ViewerDockSegment;
namespace ui {
class KVSavingBadge;
}

class ViewerDock : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 48;
  static constexpr int kMaxWidth = 860;

  explicit ViewerDock(ViewerState* state, QWidget* parent = nullptr);

  bool barShown() const;
  // "1.9 MB → 488.3 KB".
  QString sizesText() const;
  QList<ViewerDockSegment*> segments() const { return segments_; }
  ViewerDockButton* discardButton() const { return discard_; }
  ViewerDockButton* copyButton() const { return copy_; }
  ViewerDockButton* downloadButton() const { return download_; }
  ViewerDockButton* saveAsButton() const { return saveAs_; }
  ViewerDockButton* saveButton() const { return save_; }
  // The save-as menu (built when it opens).
  QMenu* saveAsMenu() const { return menu_; }
  // Where the glass bar is drawn.
  QRect barRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void openSaveAsMenu();

  QPointer<ViewerState> state_;
  QScrollArea* scroll_;
  QWidget* row_;
  QWidget* sizes_;
  ui::KVSavingBadge* badge_;
  QList<ViewerDockSegment*> segments_;
  ViewerDockButton* discard_;
  ViewerDockButton* copy_;
  ViewerDockButton* download_;
  ViewerDockButton* saveAs_;
  ViewerDockButton* save_;
  QMenu* menu_;
};

// One segment of the compare switch.
class ViewerDockSegment : public QAbstractButton {
  Q_OBJECT
 public:
  ViewerDockSegment(KVViewerCompareView view, const QString& title, std::function<void()> action, QWidget* parent);
  KVViewerCompareView view() const { return view_; }
  bool selectedSegment() const { return selected_; }
  void setSelectedSegment(bool selected);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVViewerCompareView view_;
  bool selected_ = false;
};

// A capsule button of the dock: a symbol and a title; the primary one on the brand gradient.
class ViewerDockButton : public QAbstractButton {
  Q_OBJECT
 public:
  ViewerDockButton(const QString& symbol, const QString& title, bool primary, std::function<void()> action,
                   QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font() const;
  QString symbol_;
  bool primary_;
};

}  // namespace kelvane
