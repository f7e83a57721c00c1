// The slash menu of the cloud image composer: the templates that match the query typed after a
// slash, one row each (symbol tile, name, summary), with the keyboard highlight, under a header and
// above the key hint; a note instead of the list when nothing matches. It never takes the focus:
// the composer's text input keeps it and forwards the navigation keys to the view model. The list
// scrolls the highlighted row into view with the least movement and shows its scroll indicator only
// above six rows. Names and summaries from the catalog are plain text.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>

#include <functional>
#include <vector>

#include "ai_catalog_records.h"
#include "hover.h"

namespace kelvane {

// The list's height for `rows` listed templates: 46 per row, at most six rows (276).
int aiSlashListHeight(qsizetype rows);

class AISlashMenuRow : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    AITemplate tmpl{};
    bool highlighted = false;
    std::function<void()> action{};
    std::function<void()> onHover{};
  };
  explicit AISlashMenuRow(Inputs inputs, QWidget* parent = nullptr);

  void setHighlighted(bool highlighted);
  bool highlighted() const { return inputs_.highlighted; }
  qint64 templateId() const { return inputs_.tmpl.id; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  // The summary line is drawn only for a summary that is not empty.
  bool showsSummary() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
};

class AISlashMenuView : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    std::vector<AITemplate> listed{};  // the filtered templates, in order
    qint64 selection = 0;              // the highlight, already clamped to the list
    std::function<void(const AITemplate&)> onPick{};
    std::function<void(qint64)> onHover{};  // the position of the row the pointer entered
  };
  explicit AISlashMenuView(Inputs inputs, QWidget* parent = nullptr);

  // Rebuilds the rows when the listed templates change; otherwise moves the highlight and scrolls
  // its row into view.
  void setInputs(Inputs inputs);
  QScrollArea* list() const { return list_; }
  QLabel* emptyNote() const { return empty_; }
  const std::vector<AISlashMenuRow*>& rows() const { return rows_; }
  // The panel in widget coordinates (the rest is room for its shadow).
  QRectF panelRect() const { return contentsRect(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void applySelection();
  void applyColours();

  Inputs inputs_;
  QLabel* header_ = nullptr;
  QScrollArea* list_ = nullptr;
  QWidget* listBody_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* hint_ = nullptr;
  std::vector<AISlashMenuRow*> rows_;
};

}  // namespace kelvane
