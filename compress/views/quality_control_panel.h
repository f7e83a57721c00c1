// QualityControlPanel: where the user steers the workspace's custom quality, either a quality from
// 1 to 100 (slider and field) or a target file size (preset chips or a custom size in KB or MB).
// It keeps no value of its own: it reads the workspace model and writes through its setters. Along
// its top edge a hairline, or the moving rail while finished files are compressed again; below the
// rows a one-time nudge (after a low quality or the switch to sizes), else a hint while the
// workspace is empty.
#pragma once

#include <QWidget>

#include "segmented.h"
#include "workspace_model.h"

class QLabel;

namespace kelvane {

namespace ui {
class KVQualitySlider;
}
class KVRecompressRail;
class QualityValueField;
class TargetCustomGroup;
class TargetPresetChip;

class QualityControlPanel : public QWidget {
  Q_OBJECT
 public:
  explicit QualityControlPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

  // What the panel shows now, for tests and assistive checks.
  bool showsRail() const;
  bool showsSizeRow() const;
  bool showsNudge() const;
  bool showsEmptyHint() const;
  // The height of the top edge: 1 for the hairline, 2 for the rail.
  int topEdgeHeight() const;

  ui::KVSegmented<KVCustomControlMode>* modeSwitch() const { return modeSwitch_; }
  ui::KVQualitySlider* slider() const { return slider_; }
  QualityValueField* qualityField() const { return qualityField_; }
  const std::vector<TargetPresetChip*>& presetChips() const { return chips_; }
  TargetCustomGroup* customGroup() const { return customGroup_; }
  QWidget* nudgeDismissButton() const { return dismiss_; }

 private:
  void refresh();

  WorkspaceViewModel& vm_;
  QWidget* divider_ = nullptr;
  KVRecompressRail* rail_ = nullptr;
  ui::KVSegmented<KVCustomControlMode>* modeSwitch_ = nullptr;
  QWidget* qualityRow_ = nullptr;
  QWidget* sizeRow_ = nullptr;
  ui::KVQualitySlider* slider_ = nullptr;
  QualityValueField* qualityField_ = nullptr;
  std::vector<TargetPresetChip*> chips_;
  TargetCustomGroup* customGroup_ = nullptr;
  QWidget* nudge_ = nullptr;
  QWidget* dismiss_ = nullptr;
  QLabel* emptyHint_ = nullptr;
};

}  // namespace kelvane
