#include "network_matte.h"
#include "matte_module.h"

#include <QFile>
#include <QFileInfo>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "matte_image.h"
#include "serial_queue.h"

namespace kelvane {

// The loaded network and the thread it runs on. The network is read on first use, on that thread.
struct NetworkMatteBackend::Runner {
  explicit Runner(NetworkMatteOptions opts) : options(std::move(opts)) {}

  // Runs the network over `picture` on the network thread; the matte, or why it failed.
  std::expected<cv::Mat, QString> run(const QImage& picture) {
    try {
      // (value / 255 - 0.5) per channel, in RGB order, as the network was trained.
      matte::networkInput(matte::bgraView(picture), options.inputSize, input, scaled);
    } catch (const cv::Exception& e) {
      return std::unexpected(QString::fromStdString(e.what()));
    } catch (const std::bad_alloc&) {
      return std::unexpected(QStringLiteral("out of memory"));
    }
    try {
      if (net.empty()) net = cv::dnn::readNetFromONNX(QFile::encodeName(options.modelPath).toStdString());
      // Setting the count rebuilds OpenCV's thread arena; only when it changes.
      if (cv::getNumThreads() != options.runThreads()) cv::setNumThreads(options.runThreads());
      net.setInput(input);
      const cv::Mat out = net.forward();
      if (out.dims != 4 || out.size[2] != options.inputSize || out.size[3] != options.inputSize)
        return std::unexpected(QStringLiteral("unexpected network output"));
      cv::Mat matte = matte::largePlane(cv::Size(options.inputSize, options.inputSize), CV_32F);
      cv::Mat(options.inputSize, options.inputSize, CV_32F, const_cast<float*>(out.ptr<float>())).copyTo(matte);
      return matte;
    } catch (const cv::Exception& e) {
      net = cv::dnn::Net();
      return std::unexpected(QStringLiteral("model %1: %2").arg(options.modelPath, QString::fromStdString(e.what())));
    } catch (const std::bad_alloc&) {
      return std::unexpected(QStringLiteral("out of memory"));
    }
  }

  NetworkMatteOptions options;
  cv::dnn::Net net;
  // The network's input and the picture scaled to it, kept with the network like its own blobs:
  // each request would otherwise map and first touch them afresh.
  cv::Mat input, scaled;
  // Declared last: its destructor lets queued runs finish while the network still exists.
  SerialQueue queue{"ai.kelvane.cutout.net"};
};

namespace {

constexpr auto kCancelPoll = std::chrono::milliseconds(20);

class NetworkMatteRequest : public matte::SoftMatteRequest {
 public:
  NetworkMatteRequest(const QImage& source, const KVMatteCancellation& token,
                      std::shared_ptr<NetworkMatteBackend::Runner> runner)
      : SoftMatteRequest(source, token), runner_(std::move(runner)) {}

  std::expected<int, QString> perform() override {
    if (source_.isNull()) return std::unexpected(QStringLiteral("empty image"));
    auto done = std::make_shared<std::promise<std::expected<cv::Mat, QString>>>();
    std::future<std::expected<cv::Mat, QString>> result = done->get_future();
    // The runner outlives the job: its queue lets queued jobs finish before it goes.
    runner_->queue.async([runner = runner_.get(), picture = source_, done] { done->set_value(runner->run(picture)); });
    while (result.wait_for(kCancelPoll) != std::future_status::ready)
      if (token_.isCancelled()) return std::unexpected(QStringLiteral("cancelled"));
    std::expected<cv::Mat, QString> matte = result.get();
    if (!matte) return std::unexpected(matte.error());
    matte_ = std::move(*matte);
    return matte::countInstances(matte_);
  }

 private:
  std::shared_ptr<NetworkMatteBackend::Runner> runner_;
};

}  // namespace

int NetworkMatteOptions::runThreads() const {
  // OpenCV counts the cores in this process's affinity mask and cgroup quota.
  return threads > 0 ? threads : std::max(1, cv::getNumberOfCPUs());
}

NetworkMatteBackend::NetworkMatteBackend(NetworkMatteOptions options)
    : runner_(std::make_shared<Runner>(std::move(options))) {}

NetworkMatteBackend::~NetworkMatteBackend() = default;

std::unique_ptr<MatteRequest> NetworkMatteBackend::makeRequest(const QImage& source, const KVMatteCancellation& token) {
  return std::make_unique<NetworkMatteRequest>(source, token, runner_);
}

}  // namespace kelvane

extern "C" const kelvane::KVMatteModule* kelvane_matte_module() {
  using namespace kelvane;
  static const KVMatteModule entry{
      [](const NetworkMatteOptions& options) -> std::shared_ptr<MatteBackend> {
        return std::make_shared<NetworkMatteBackend>(options);
      },
      []() -> std::shared_ptr<MatteBackend> { return std::make_shared<ClassicalMatteBackend>(); }};
  return &entry;
}
