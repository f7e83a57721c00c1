// The fallback when the network's weights are not installed: seeds from a band along the border
// (background) and from a saliency map (colour contrast against the border's colours, weighted by
// the spectral residual of the luminance), then GrabCut at about a quarter megapixel. Much weaker
// than the network; the interface says that the classical fallback is in use.
#pragma once

#include "matte_backend.h"

namespace kelvane {

class ClassicalMatteBackend : public MatteBackend {
 public:
  bool available() const override { return true; }
  MatteBackendKind kind() const override { return MatteBackendKind::classical; }
  std::unique_ptr<MatteRequest> makeRequest(const QImage& source, const KVMatteCancellation& token) override;
};

}  // namespace kelvane
