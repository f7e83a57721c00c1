// Image layers: decoding dropped files, placing, reordering, hiding, fading and deleting them;
// and the background value.
#include <QFuture>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include "decode_image_file.h"
#include "editor_model.h"

namespace kelvane::cutout {

// The revision rises even when an equal background is set, so announce() emits backgroundChanged
// each time. No undo step is taken here.
void CutoutEditorModel::setBackground(CutoutEditorBackground background) {
  background_ = std::move(background);
  ++backgroundRevision_;
  announce();
}

// One pool task decodes the files in the order given and leaves out those that fail. `finished` is
// called even when none decoded, but not for an empty path list.
void CutoutEditorModel::addImageLayers(const QStringList& paths, std::function<void()> finished) {
  if (paths.isEmpty()) {
    return;
  }
  // The watcher is the model's child: when the model goes, the watcher goes with it and the
  // decoded pictures are never delivered.
  auto* watcher = new QFutureWatcher<std::vector<Picture>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, finished = std::move(finished)] {
    const std::vector<Picture> pictures = watcher->result();
    watcher->deleteLater();
    if (!pictures.empty()) {
      // One undo step covers the whole batch, which is why addImageLayer() takes none itself.
      pushUndo();
      for (const Picture& picture : pictures) {
        addImageLayer(picture);
      }
    }
    if (finished) {
      finished();
    }
  });
  // Started only after the connection is made, so a task that ends quickly cannot finish
  // unnoticed.
  watcher->setFuture(QtConcurrent::run([paths] {
    std::vector<Picture> pictures;
    for (const QString& path : paths) {
      if (Picture picture = decodeImageFileNow(path)) {
        pictures.push_back(std::move(picture));
      }
    }
    return pictures;
  }));
}

void CutoutEditorModel::addImageLayer(const Picture& image) {
  if (!image) {
    return;
  }
  const double canvasW = canvasWidth_, canvasH = canvasHeight_;
  const double w = image->width(), h = image->height();
  const size_t n = imageLayers_.size();
  const int ordinal = ++layerOrdinalSeq_;
  // Fits the picture into 60% of the canvas. On a 1000 by 800 canvas a 3000 by 1200 picture gets
  // min(600/3000, 480/1200) = 0.2. Small pictures are enlarged: 100 by 100 gets 4.8.
  const double s = std::max(0.01, std::min(0.6 * canvasW / std::max(w, 1.0), 0.6 * canvasH / (h > 0 ? h : 1)));
  const double dw = w * s, dh = h * s;
  // Successive layers are shifted by 0, 24, 48, 72 and 96, then from 0 again, so they do not cover
  // each other exactly.
  const double cascade = 24.0 * double(n % 5);
  // Keeps the position between 0 and the free room. When the 0.01 scale floor leaves a layer
  // larger than the canvas, the room is negative and the layer starts at 0.
  const auto place = [](double room, double centred) {
    const double v = std::min(std::max(room, 0.0), std::max(centred, 0.0));
    return std::isnan(v) ? 0.0 : v;
  };
  const double x = place(canvasW - dw, (canvasW - dw) / 2 + cascade);
  const double y = place(canvasH - dh, (canvasH - dh) / 2 + cascade);
  CutoutImageLayer layer{QUuid::createUuid(), image, ordinal, {QPointF(x, y), s}, true, 1};
  // The id must be read before the layer is moved into the list.
  activeLayer_ = CutoutActiveLayer::image(layer.id);
  imageLayers_.push_back(std::move(layer));
  announce();
}

void CutoutEditorModel::deleteLayer(const QUuid& id) {
  const auto it = std::find_if(imageLayers_.begin(), imageLayers_.end(), [&](const auto& l) { return l.id == id; });
  if (it == imageLayers_.end()) {
    return;
  }
  // Reached only for a known id, so a miss leaves no empty undo step.
  pushUndo();
  imageLayers_.erase(it);
  // The active layer must not name a deleted one, so the subject takes over.
  if (activeLayer_ == CutoutActiveLayer::image(id)) {
    activeLayer_ = CutoutActiveLayer::subject();
  }
  announce();
}

void CutoutEditorModel::moveLayer(const QUuid& id, bool up) {
  const auto it = std::find_if(imageLayers_.begin(), imageLayers_.end(), [&](const auto& l) { return l.id == id; });
  if (it == imageLayers_.end()) {
    return;
  }
  const ptrdiff_t index = it - imageLayers_.begin();
  // A higher index lies nearer the top, matching hitTestLayer(), which searches from the end.
  // Moving the top layer up or the bottom one down does nothing and takes no undo step.
  const ptrdiff_t target = up ? index + 1 : index - 1;
  if (target < 0 || target >= ptrdiff_t(imageLayers_.size())) {
    return;
  }
  pushUndo();
  std::swap(imageLayers_[size_t(index)], imageLayers_[size_t(target)]);
  announce();
}

void CutoutEditorModel::setLayerVisible(const QUuid& id, bool visible) {
  if (auto* layer = findLayer(id)) {
    layer->visible = visible;
    announce();
  }
}

const CutoutImageLayer* CutoutEditorModel::activeImageLayer() const {
  if (activeLayer_.isSubject()) {
    return nullptr;
  }
  for (const auto& layer : imageLayers_) {
    if (layer.id == *activeLayer_.layer) {
      return &layer;
    }
  }
  return nullptr;
}

void CutoutEditorModel::setActiveLayerOpacity(double opacity) {
  if (activeLayer_.isSubject()) {
    return;
  }
  if (auto* layer = findLayer(*activeLayer_.layer)) {
    // NaN is tested first because std::clamp would pass it through.
    layer->opacity = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    announce();
  }
}

// Brackets an opacity drag. The start keeps a snapshot and the opacity, and the end adds one undo
// step only if the value differs: 1 to 0.4 adds one, 1 to 0.4 and back to 1 adds none.
void CutoutEditorModel::opacityEditingChanged(bool editing) {
  if (editing) {
    const auto* layer = activeImageLayer();
    pendingOpacitySnapshot_.emplace(makeSnapshot(), layer ? layer->opacity : 1.0);
    return;
  }
  auto pending = std::move(pendingOpacitySnapshot_);
  // A moved-from optional still counts as filled, so it is emptied explicitly; otherwise an end
  // without a start would find a stale snapshot.
  pendingOpacitySnapshot_.reset();
  const auto* layer = activeImageLayer();
  if (pending && layer && !(layer->opacity == pending->second)) {
    appendUndo(std::move(pending->first));
  }
}

}  // namespace kelvane::cutout
