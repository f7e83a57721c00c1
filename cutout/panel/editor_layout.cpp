/*
 * Sets the canvas and the settings panel side by side on one shared model: the canvas takes the
 * spare width, while the panel sits in a scroll area of fixed width whose scroll bars stay hidden.
 */
#include "editor_layout.h"

#include <QHBoxLayout>
#include <QScrollArea>

#include "editor_canvas.h"
#include "editor_panel.h"

namespace kelvane::cutout {

CutoutEditorLayout::CutoutEditorLayout(CutoutEditorModel& model, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  canvas_ = new CutoutEditorCanvas(model, this);
  row->addWidget(canvas_, 1);
  scroll_ = new QScrollArea(this);
  scroll_->setFixedWidth(kPanelWidth);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  // Created without a parent because setWidget below hands ownership to the scroll area.
  panel_ = new CutoutEditorPanel(model);
  panel_->setAutoFillBackground(false);
  scroll_->setWidget(panel_);
  row->addWidget(scroll_);
}

}  // namespace kelvane::cutout
