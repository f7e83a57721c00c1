// The value types of the cut-out editor: tools, the active layer, a layer's placement on the
// canvas, pen anchors, selections and image layers. Pictures are shared, never copied: two
// values hold "the same picture" when they hold the same pointer.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kelvane::cutout {

// Premultiplied RGBA8888 (bytes R, G, B, A), rows from the top.
using Picture = std::shared_ptr<const QImage>;

enum class CutoutEditorTool { move, restore, erase, rectSelect, lasso, wand, pen, crop };

// Every tool in the order of the panel's tool grid.
inline constexpr std::array<CutoutEditorTool, 8> kAllEditorTools = {
    CutoutEditorTool::move,  CutoutEditorTool::restore, CutoutEditorTool::erase, CutoutEditorTool::rectSelect,
    CutoutEditorTool::lasso, CutoutEditorTool::wand,    CutoutEditorTool::pen,   CutoutEditorTool::crop};

// The string-table key of a tool's name.
const char* toolLabelKey(CutoutEditorTool tool);
// The tool's name for the user; the key itself when the table has no entry.
QString toolLabel(CutoutEditorTool tool);

// The subject (no id) or one image layer.
struct CutoutActiveLayer {
  std::optional<QUuid> layer;

  static CutoutActiveLayer subject() { return {}; }
  static CutoutActiveLayer image(const QUuid& id) { return {id}; }
  bool isSubject() const { return !layer.has_value(); }
  bool operator==(const CutoutActiveLayer&) const = default;
};

// Where a layer lies on the canvas: its pixel (x, y) lands at offset + scale * (x, y).
struct CutoutLayerTransform {
  QPointF offset{0, 0};
  double scale = 1;
  bool operator==(const CutoutLayerTransform&) const = default;
};

// A pen anchor in canvas pixels; the handle is the outgoing control's offset from the point,
// none for a corner.
struct CutoutPenAnchor {
  QPointF point;
  std::optional<QPointF> handle;
  bool operator==(const CutoutPenAnchor&) const = default;
};

// How a magic-wand click combines with the selection there is.
enum class CutoutWandMode { replace, add, subtract };

// A selection: its outline in mask pixels and its coverage, one byte per mask pixel.
struct CutoutEditorSelection {
  QPainterPath path;
  std::vector<uint8_t> mask;
};

// A picture added on top of (or below) the subject. The id, picture and ordinal never change.
struct CutoutImageLayer {
  QUuid id;
  Picture image;
  int ordinal = 0;
  CutoutLayerTransform transform;
  bool visible = true;
  double opacity = 1;
};

}  // namespace kelvane::cutout
