// The cut-out editor's side panel: three cards in a column, for a scroll area 328 points wide
// beside the canvas. The tools card holds undo and redo, the grid of the eight tools and the zoom
// row; the tool-options card the current tool's settings and actions and the feather; the layers
// card the layer list, the background row and the background section. Everything shown comes from
// the model, which the panel changes only through its operations and properties. The model must
// outlive the panel. Main thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "editor_background.h"
#include "editor_types.h"

class QBoxLayout;
class QVariantAnimation;
class QColorDialog;
class QVBoxLayout;

namespace kelvane::cutout {

class CutoutEditorModel;

namespace panel {
class Card;
class EditingSlider;
class PaintedButton;
class PanelText;
}  // namespace panel

// The background modes of the panel's strip, in strip order.
enum class BgMode { transparent = 0, color = 1, gradient = 2, image = 3 };
inline constexpr BgMode kAllBgModes[] = {BgMode::transparent, BgMode::color, BgMode::gradient, BgMode::image};
QString bgModeTitle(BgMode mode);

// The key letter that selects a tool, and the name of its symbol.
QString toolKeyLetter(CutoutEditorTool tool);
QString toolSymbol(CutoutEditorTool tool);

// The eight palette colours of the colour mode.
const std::vector<CutoutRGBColor>& backgroundPalette();

class CutoutEditorPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CutoutEditorPanel(CutoutEditorModel& model, QWidget* parent = nullptr);
  ~CutoutEditorPanel() override;

  CutoutEditorModel& model() const { return model_; }

  // --- State of the panel itself
  const QColor& customColor() const { return customColor_; }
  const CutoutGradientValue& customGradient() const { return customGradient_; }
  bool pendingImageMode() const { return pendingImageMode_; }
  bool bgExpanded() const { return bgExpanded_; }
  std::optional<QUuid> hoveredHistoryID() const { return hoveredHistoryID_; }
  BgMode currentBgMode() const;

  // --- What the controls do
  void selectBgMode(BgMode mode);
  void setCustomColor(const QColor& colour);
  void setCustomGradientStart(const QColor& colour);
  void setCustomGradientEnd(const QColor& colour);
  void setCustomGradientAngle(double degrees);
  void applyCustomGradient();
  void toggleBackgroundExpanded();
  // The add tile: asks for a picture (the picker below) and applies it.
  void addBackgroundPicture();
  void applyHistoryEntry(const QUuid& id);
  void setHoveredHistoryID(const QUuid& id, bool inside);

  // The picture the add tile asks for; a QFileDialog unless replaced. Empty when cancelled.
  using PicturePicker = std::function<QString(QWidget* parent)>;
  void setPicturePicker(PicturePicker picker) { picker_ = std::move(picker); }

  // --- For tests and the show script: the controls by name.
  panel::PaintedButton* toolTile(CutoutEditorTool tool) const;
  panel::PaintedButton* undoButton() const { return undo_; }
  panel::PaintedButton* redoButton() const { return redo_; }
  // "size", "hardness", "tolerance", "feather", "opacity", "angle"; none when not shown.
  panel::EditingSlider* slider(const QString& name) const;
  // The rows of the layer list, top first: the image layers' ids, then none for the subject.
  std::vector<std::optional<QUuid>> listedLayers() const;
  // The text of the row of a layer (none: the subject) at the right: its percentage or tag.
  QString rowTrailingText(const std::optional<QUuid>& layer) const;
  QString opacityHeaderText() const;
  QWidget* layersCard() const;
  QWidget* backgroundSection() const { return bgSection_; }
  // Named buttons of the layers and background parts: "moveUp", "moveDown", "delete", "bgRow",
  // "segment0".."segment3", "swatch0".."swatch7", "preset0".."preset3", "gradCustom", "add",
  // "history0".., "remove0".., "customColor", "gradStart", "gradEnd", "crop.apply", ...
  QWidget* control(const QString& name) const;
  // The text a help tooltip would show for a control.
  static QString toolHelpText(CutoutEditorTool tool);

 signals:
  // The panel's own state changed (mode, expansion, custom colours).
  void stateChanged();

 private:
  void buildToolsCard();
  void buildOptionsCard();
  void buildLayersCard();
  void rebuildOptions();
  void rebuildLayerList();
  void rebuildBackground();
  void refresh();
  QString optionsKey() const;
  QString layersKey() const;
  QString backgroundKey() const;

  // Builders of the tool blocks and of the background contents, into `column`.
  void addBrushOptions(QVBoxLayout* column);
  void addWandOptions(QVBoxLayout* column);
  void addCropOptions(QVBoxLayout* column);
  void addSelectionOptions(QVBoxLayout* column);
  void addSubjectOnlyHint(QVBoxLayout* column);
  void addSelectionCard(QVBoxLayout* column);
  void addSliderGroup(QVBoxLayout* column, const QString& name, const QString& title, double minimum, double maximum,
                      int steps, std::function<double()> read, std::function<QString(double)> text,
                      std::function<void(double)> write, std::function<void(bool)> editing = {});
  void addColorContent(QVBoxLayout* column);
  void addGradientContent(QVBoxLayout* column);
  void addImageContent(QVBoxLayout* column);
  QWidget* imageLayerRow(const CutoutImageLayer& layer, QWidget* parent);
  QWidget* subjectRow(QWidget* parent);
  QWidget* layerControls(const QUuid& id, QWidget* parent);
  // A colour well that opens a colour dialog and follows it live.
  panel::PaintedButton* colorWell(const QString& name, int width, std::function<QColor()> read,
                                  std::function<void(const QColor&)> picked, QWidget* parent);
  void remember(const QString& name, QWidget* widget);
  void forgetUnder(QWidget* root);

  CutoutEditorModel& model_;
  QColor customColor_ = Qt::white;
  CutoutGradientValue customGradient_;
  bool pendingImageMode_ = false;
  bool bgExpanded_ = true;
  std::optional<QUuid> hoveredHistoryID_;
  PicturePicker picker_;

  panel::Card* toolsCard_ = nullptr;
  panel::Card* optionsCard_ = nullptr;
  panel::Card* layersCard_ = nullptr;
  panel::PaintedButton* undo_ = nullptr;
  panel::PaintedButton* redo_ = nullptr;
  std::vector<panel::PaintedButton*> toolTiles_;
  panel::PanelText* zoomText_ = nullptr;
  panel::PanelText* optionsTitle_ = nullptr;
  panel::PanelText* optionsKeyText_ = nullptr;
  QWidget* optionsBody_ = nullptr;
  QWidget* layerList_ = nullptr;
  // The background row's chevron: 180 degrees while open, turned in 0.22 s.
  double chevronAngle_ = 180;
  QVariantAnimation* chevronTurn_ = nullptr;
  QWidget* bgSection_ = nullptr;
  QString optionsKey_;
  QString layersKey_;
  QString backgroundKey_;
  // Updates of the values shown by the current blocks, run after every model change.
  std::vector<std::function<void()>> optionsRefresh_;
  std::vector<std::function<void()>> layersRefresh_;
  std::vector<std::function<void()>> backgroundRefresh_;
  std::vector<std::pair<QString, QPointer<QWidget>>> named_;
  std::vector<QPointer<QColorDialog>> dialogs_;
};

}  // namespace kelvane::cutout
