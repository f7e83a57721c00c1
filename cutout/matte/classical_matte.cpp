/*
 * Finds a soft foreground matte with classical image processing. perform() flattens the source
 * over white at a reduced size, and cut() turns colour distance from the border and luminance
 * saliency into seeds for GrabCut. The blurred result stays in matte_, which the inherited steps
 * then refine, compose and render. A picture without a subject yields an all-zero matte and a
 * count of 0, whereas errors and cancellation come back as unexpected values.
 */
#include "classical_matte.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "matte_image.h"

namespace kelvane {

namespace {

constexpr double kWorkPixels = 250'000;
constexpr int kGrabCutIterations = 5;
// Colour distance (CIELAB units) below which nothing stands out from the border's colours.
constexpr float kMinContrast = 18.0f;
constexpr int kBorderClusters = 5;
constexpr int kSpectralSide = 64;

// Spectral residual saliency of the luminance: the log amplitude spectrum minus its local mean,
// brought back with the original phase; in [0, 1] at `size`.
cv::Mat spectralResidual(const cv::Mat& bgr, cv::Size size) {
  const double s = double(kSpectralSide) / std::max(bgr.cols, bgr.rows);
  // The floor of 8 keeps a very elongated picture from shrinking to an empty side; a 577 x 433
  // picture gets 48 rows.
  const cv::Size small(std::max(8, int(bgr.cols * s)), std::max(8, int(bgr.rows * s)));
  cv::Mat grey, g;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, g, small, 0, 0, cv::INTER_AREA);
  g.convertTo(g, CV_32F, 1.0 / 255);
  cv::Mat planes[] = {g, cv::Mat::zeros(small, CV_32F)};
  cv::Mat spectrum;
  cv::merge(planes, 2, spectrum);
  cv::dft(spectrum, spectrum);
  cv::split(spectrum, planes);
  cv::Mat magnitude, phase;
  cv::cartToPolar(planes[0], planes[1], magnitude, phase);
  cv::Mat logAmp;
  // The small offset keeps the logarithm finite where an amplitude is zero.
  cv::log(magnitude + 1e-6f, logAmp);
  cv::Mat smooth;
  cv::blur(logAmp, smooth, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::Mat residual;
  cv::exp(logAmp - smooth, residual);
  cv::polarToCart(residual, phase, planes[0], planes[1]);
  cv::merge(planes, 2, spectrum);
  cv::dft(spectrum, spectrum, cv::DFT_INVERSE | cv::DFT_SCALE);
  cv::split(spectrum, planes);
  cv::Mat power;
  cv::magnitude(planes[0], planes[1], power);
  power = power.mul(power);
  cv::GaussianBlur(power, power, cv::Size(), 2.5);
  cv::normalize(power, power, 0, 1, cv::NORM_MINMAX);
  cv::Mat out;
  cv::resize(power, out, size, 0, 0, cv::INTER_LINEAR);
  return out;
}

// Distance of every pixel's colour to the nearest colour of the border band (CIELAB).
cv::Mat borderContrast(const cv::Mat& lab, int band) {
  std::vector<cv::Vec3f> samples;
  // Thins the band to roughly 4000 samples so that k-means costs about the same at any size: 577 x
  // 433 with a band of 17 gives 34340 / 4000, so every 8th border pixel is taken.
  const int step = std::max(1, int(2 * (lab.cols + lab.rows) * band / 4000));
  int k = 0;
  for (int y = 0; y < lab.rows; ++y)
    for (int x = 0; x < lab.cols; ++x) {
      const bool border = y < band || y >= lab.rows - band || x < band || x >= lab.cols - band;
      if (border && k++ % step == 0) samples.push_back(lab.at<cv::Vec3f>(y, x));
    }
  // Wraps the vector's memory without copying, so samples must not grow or go away while data is
  // in use.
  cv::Mat data(int(samples.size()), 3, CV_32F, samples.data());
  cv::Mat labels, centres;
  const int clusters = std::min<int>(kBorderClusters, data.rows);
  // k-means++ draws its starting centres at random; a fixed seed makes the same picture give the
  // same matte each time.
  cv::setRNGSeed(1);
  cv::kmeans(data, clusters, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.5), 2,
             cv::KMEANS_PP_CENTERS, centres);
  cv::Mat distance(lab.size(), CV_32F, cv::Scalar(1e9));
  for (int c = 0; c < centres.rows; ++c) {
    const cv::Vec3f centre(centres.at<float>(c, 0), centres.at<float>(c, 1), centres.at<float>(c, 2));
    for (int y = 0; y < lab.rows; ++y) {
      const cv::Vec3f* in = lab.ptr<cv::Vec3f>(y);
      float* out = distance.ptr<float>(y);
      for (int x = 0; x < lab.cols; ++x) out[x] = std::min(out[x], float(cv::norm(in[x] - centre)));
    }
  }
  return distance;
}

class ClassicalMatteRequest : public matte::SoftMatteRequest {
 public:
  using SoftMatteRequest::SoftMatteRequest;

  std::expected<int, QString> perform() override {
    if (source_.isNull()) return std::unexpected(QStringLiteral("empty image"));
    try {
      // Never enlarges. A 4000 x 3000 source gives s = 0.144 and a working size of 577 x 433.
      const double s = std::min(1.0, std::sqrt(kWorkPixels / (double(source_.width()) * source_.height())));
      // At least 16 pixels a side leaves an interior once the band is taken off: the band is then
      // 2, the interior 12 x 12.
      const cv::Size size(std::max(16, int(std::lround(source_.width() * s))),
                          std::max(16, int(std::lround(source_.height() * s))));
      const cv::Mat bgr = matte::scaledOverWhite(matte::bgraView(source_), size);
      std::expected<cv::Mat, QString> mask = cut(bgr);
      if (!mask) return std::unexpected(mask.error());
      matte_ = std::move(*mask);
      return matte::countInstances(matte_);
    } catch (const cv::Exception& e) {
      return std::unexpected(QString::fromStdString(e.what()));
    }
  }

 private:
  std::expected<cv::Mat, QString> cut(const cv::Mat& bgr) {
    cv::Mat lab;
    // For float input the Lab conversion expects channels in [0, 1]; kMinContrast relies on the
    // resulting units.
    bgr.convertTo(lab, CV_32F, 1.0 / 255);
    cv::GaussianBlur(lab, lab, cv::Size(), 1.0);
    cv::cvtColor(lab, lab, cv::COLOR_BGR2Lab);
    const int band = std::max(2, int(std::lround(0.04 * std::min(bgr.cols, bgr.rows))));
    cv::Mat contrast = borderContrast(lab, band);
    cv::GaussianBlur(contrast, contrast, cv::Size(), 3.0);
    double maxContrast = 0;
    cv::minMaxLoc(contrast, nullptr, &maxContrast);
    cv::Mat empty = cv::Mat::zeros(bgr.size(), CV_32F);
    // Leaves before Otsu, which would split even a nearly flat picture into two classes, and
    // before the division by maxContrast.
    if (maxContrast < kMinContrast) return empty;
    if (token_.isCancelled()) return std::unexpected(QStringLiteral("cancelled"));

    // Saliency: contrast, raised where the luminance's structure stands out.
    const cv::Mat residual = spectralResidual(bgr, bgr.size());
    // The residual only scales contrast between 0.6 and 1: a relative contrast of 0.8 with a
    // residual of 0.5 gives 0.64.
    cv::Mat saliency = (contrast / maxContrast).mul(0.6 + 0.4 * residual);
    cv::Mat saliency8;
    saliency.convertTo(saliency8, CV_8U, 255);
    cv::Mat seeds;
    cv::threshold(saliency8, seeds, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Otsu's threshold is relative to this picture, so an absolute floor of 9 units also drops
    // seeds close to the border's colours.
    seeds &= contrast > (0.5 * kMinContrast);

    cv::Mat mask(bgr.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    mask.setTo(cv::GC_PR_FGD, seeds);
    cv::Mat inner = cv::Mat::zeros(bgr.size(), CV_8U);
    inner(cv::Rect(band, band, bgr.cols - 2 * band, bgr.rows - 2 * band)).setTo(255);
    // Set last so that it overrides seeds inside the band. GC_BGD is fixed for GrabCut, while the
    // probable labels may still change.
    mask.setTo(cv::GC_BGD, inner == 0);
    // GrabCut needs samples of both classes to build its colour models; the band supplies the
    // background, so only the foreground can be missing.
    if (cv::countNonZero(mask == cv::GC_PR_FGD) == 0) return empty;

    cv::Mat bgdModel, fgdModel;
    // The first pass builds the models from the mask, and the loop continues from them. Single
    // passes, 1 + 4 in all, let the token be read in between.
    cv::grabCut(bgr, mask, cv::Rect(), bgdModel, fgdModel, 1, cv::GC_INIT_WITH_MASK);
    for (int i = 1; i < kGrabCutIterations; ++i) {
      if (token_.isCancelled()) return std::unexpected(QStringLiteral("cancelled"));
      cv::grabCut(bgr, mask, cv::Rect(), bgdModel, fgdModel, 1, cv::GC_EVAL);
    }
    cv::Mat fg = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
    cv::Mat matte;
    fg.convertTo(matte, CV_32F, 1.0 / 255);
    // A hard cut has no uncertain band; a slight blur gives the refinement one to work in.
    cv::GaussianBlur(matte, matte, cv::Size(), 1.0);
    return matte;
  }
};

}  // namespace

std::unique_ptr<MatteRequest> ClassicalMatteBackend::makeRequest(const QImage& source,
                                                                 const KVMatteCancellation& token) {
  return std::make_unique<ClassicalMatteRequest>(source, token);
}

}  // namespace kelvane
