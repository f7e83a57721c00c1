// The target-size controls of the quality panel: one capsule chip per preset size, and a custom
// field with a KB/MB switch. A custom size is in use when the stored target is none of the presets;
// then the field and the switch are drawn in the brand colours and no chip is selected.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>

#include "custom_value_entry.h"
#include "segmented.h"

namespace kelvane {

class KVNumberField;
class WorkspaceViewModel;

class TargetPresetChip : public QAbstractButton {
  Q_OBJECT
 public:
  TargetPresetChip(WorkspaceViewModel& vm, std::uint64_t bytes, QWidget* parent = nullptr);

  std::uint64_t bytes() const { return bytes_; }
  bool selected() const;
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void refresh();
  WorkspaceViewModel& vm_;
  std::uint64_t bytes_;
  bool hovering_ = false;
  bool laidOutSelected_ = false;
};

class TargetCustomGroup : public QWidget {
  Q_OBJECT
 public:
  explicit TargetCustomGroup(WorkspaceViewModel& vm, QWidget* parent = nullptr);

  KVTargetUnit unit() const { return unit_; }
  bool customActive() const;
  KVNumberField* field() const { return field_; }
  ui::KVSegmented<KVTargetUnit>* unitSwitch() const { return unitSwitch_; }
  // What happens when the user picks `unit` on the switch.
  void changeUnit(KVTargetUnit unit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showStored();
  void commit();
  void step(int delta);

  WorkspaceViewModel& vm_;
  KVTargetUnit unit_ = KVTargetUnit::kb;
  KVNumberField* field_ = nullptr;
  ui::KVSegmented<KVTargetUnit>* unitSwitch_ = nullptr;
  QWidget* unitFrame_ = nullptr;
};

}  // namespace kelvane
