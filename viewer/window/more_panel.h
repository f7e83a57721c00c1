// The more panel: the floating glass menu under the more button of a viewer window. It lists what
// can be done with the current document (compress it, open a tool, copy the picture or the file,
// show it in the file manager, save it converted, compress its folder or selection) and rebuilds
// its rows whenever the window's state changes while it is open.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "viewer_state.h"

class QVBoxLayout;

namespace kelvane {

// What the panel needs to know of the tools another part of the program provides.
struct ViewerToolAvailability {
  // Whether the tool's view exists in this program; a row for a missing tool logs a warning and
  // does nothing.
  std::function<bool(KVViewerTool)> hosted;
  // Whether background removal can run here (the matting back end reports itself available).
  std::function<bool()> cutoutAvailable;
};

class ViewerMoreRow : public QAbstractButton {
  Q_OBJECT
 public:
  // A tool row (32 high) or, with `formatRow`, an indented format row (28 high).
  ViewerMoreRow(const QString& symbol, const QString& title, const QString& trailing, bool formatRow,
                std::function<void()> action, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  QString trailing_;
  bool formatRow_;
};

class ViewerMorePanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 258;
  // Room around the glass for its shadow.
  static constexpr int kShadowMargin = 24;

  ViewerMorePanel(ViewerState* state, std::function<void()> close, ViewerToolAvailability tools = {},
                  QWidget* parent = nullptr);

  // The glass is filled in full: no compositor ran when the panel was made.
  bool opaque() const { return opaque_; }

  bool showSaveAsFormats() const { return showSaveAsFormats_; }
  // The rows shown, top to bottom, by their titles.
  QStringList rowTitles() const;
  // The row with this title, or null.
  ViewerMoreRow* row(const QString& title) const;
  // The glass inside the shadow room.
  QRect glassRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QString signature() const;
  void addRow(const QString& symbol, const char* key, std::function<void(ViewerState&)> action,
              const QString& trailing = {});
  void addDivider();
  void runTool(KVViewerTool tool);

  QPointer<ViewerState> state_;
  std::function<void()> close_;
  ViewerToolAvailability tools_;
  bool opaque_ = false;
  bool showSaveAsFormats_ = false;
  QString built_;
  QVBoxLayout* column_;
  QList<QPointer<QWidget>> items_;
};

}  // namespace kelvane
