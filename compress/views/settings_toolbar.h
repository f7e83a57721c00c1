// SettingsToolbar: the card near the top of the workspace page where the user picks the output
// format and the quality preset of every compression; while the quality is the custom one it also
// shows the quality and target-size panel. It keeps no state: it reads the model's output format
// and quality mode and writes them when a segment is clicked.
#pragma once

#include <QWidget>

#include "segmented.h"
#include "theme.h"
#include "workspace_model.h"

namespace kelvane {

class QualityControlPanel;

class SettingsToolbar : public QWidget {
  Q_OBJECT
 public:
  enum class QualityKey { smart, highFidelity, extreme, custom };
  // How a quality mode is shown: custom and target size as custom, lossless as smart.
  static QualityKey qualityKey(const KVQualityMode& mode);
  static bool isCustom(const KVQualityMode& mode) { return qualityKey(mode) == QualityKey::custom; }

  explicit SettingsToolbar(WorkspaceViewModel& vm, ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  ui::KVSegmented<KVOutputFormat>* formatControl() const { return format_; }
  ui::KVSegmented<QualityKey>* qualityControl() const { return quality_; }
  QualityControlPanel* panel() const { return panel_; }
  bool showsPanel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  ui::KVSegmented<QualityKey>::Inputs qualityInputs();

  WorkspaceViewModel& vm_;
  ui::ThemeWatcher* theme_;
  ui::KVSegmented<KVOutputFormat>* format_ = nullptr;
  ui::KVSegmented<QualityKey>* quality_ = nullptr;
  QualityControlPanel* panel_ = nullptr;
  std::optional<QString> shownChip_;
};

}  // namespace kelvane
