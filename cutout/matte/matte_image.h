// What both back ends do once they hold a soft matte (alpha in [0, 1]) at their own working size:
// count the subjects in it, and compose the cut-out at the source's size. The matte is scaled up
// with a guided filter over the source's luminance in the uncertain band along the subject's
// edge, so that edges follow the picture and soft edges stay soft; colours are premultiplied.
#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <expected>
#include <optional>

#include "matte_backend.h"

namespace kelvane::matte {

// Allocation for large planes (whole pictures and the refinement's working planes): mapped with
// transparent huge pages where the system grants them on request.
cv::MatAllocator* largePageAllocator();
// A plane of `size` and `type` from largePageAllocator().
cv::Mat largePlane(cv::Size size, int type);

// `image` as 8-bit ARGB with straight alpha (RGB32 and ARGB32 pass unchanged).
QImage straightArgb(const QImage& image);
// A BGRA view of a straightArgb() image, sharing its pixels.
cv::Mat bgraView(const QImage& argb);
// The picture scaled to `size`, composed over white, as 8-bit BGR.
cv::Mat scaledOverWhite(const cv::Mat& bgra, cv::Size size);
// The network's input: the picture scaled to `side` x `side` and composed over white, as one
// 1 x 3 x side x side CV_32F blob in RGB order holding (value / 255 - 0.5), written in one pass
// over the scaled picture. `blob` and `scaled` (the picture at side x side) are made when they
// have not that shape, and reused when they have.
void networkInput(const cv::Mat& bgra, int side, cv::Mat& blob, cv::Mat& scaled);

// Separate subjects in a matte: connected regions of alpha >= 0.5 larger than 1 % of the matte.
// None when the matte covers nearly the whole picture (no subject stands out from a background).
int countInstances(const cv::Mat& matte);

// How the matte's uncertain band is refined: the guided filter's radius per unit of scaling from
// the matte to the guide, and its regularisation; weight 0 scales the matte plainly.
struct Refinement {
  double radiusPerScale = 1.0;
  float epsilon = 1e-3f;
  float weight = 1.0f;
};

// The premultiplied BGRA cut-out of `bgra` under `matte` (CV_32F, any size), at the source's size;
// gives up with an error when the token is cancelled part-way. A matte moved in is let go as soon
// as it has been scaled to the guide. The refinement works strip by strip, on the columns near the
// uncertain band only: its planes stay small whatever the picture's size.
std::expected<cv::Mat, QString> composeCutout(const cv::Mat& bgra, cv::Mat matte, const KVMatteCancellation& token,
                                              const Refinement& refinement = {});

// A request whose subclass finds the matte in perform(); the masked image and its rendering are
// shared by every back end.
class SoftMatteRequest : public MatteRequest {
 public:
  SoftMatteRequest(const QImage& source, const KVMatteCancellation& token);
  std::expected<void, QString> generateMaskedImage() override;
  std::optional<QImage> render() override;

 protected:
  QImage source_;  // straight ARGB
  const KVMatteCancellation& token_;
  cv::Mat matte_;   // CV_32F, set by perform()
  cv::Mat masked_;  // CV_8UC4 premultiplied BGRA at the source's size
};

}  // namespace kelvane::matte
