/*
 * Runs matting requests and turns each outcome into a KVMatteResult. segment() puts the work on
 * one shared serial queue and hands back a future, and performForegroundMatte() drives the back
 * end's request through finding, composing and rendering. The back end is chosen once per process
 * from what can be loaded and what is installed.
 */
#include "foreground_matte.h"

#include <QPromise>

#include "log.h"
#include "matte_models.h"
#include "matte_module.h"
#include "network_matte.h"
#include "serial_queue.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("cutout");

// The log line of a failed step: the step's text, an em dash and the reason.
void logStepFailure(const char* step, const QString& reason) {
  appLog(KVLogLevel::error, QString::fromUtf8(step) + QStringLiteral(" \u2014 ") + reason, kCategory);
}

// Stands in when the matting module cannot be loaded (the loader has logged why): every request
// fails.
class UnavailableMatteBackend : public MatteBackend {
 public:
  bool available() const override { return false; }
  MatteBackendKind kind() const override { return MatteBackendKind::classical; }
  // The null is not dereferenced, because performForegroundMatte() returns on available() before
  // it asks for a request.
  std::unique_ptr<MatteRequest> makeRequest(const QImage&, const KVMatteCancellation&) override { return nullptr; }
};

}  // namespace

SerialQueue& matteQueue() {
  static SerialQueue queue("ai.kelvane.cutout");
  return queue;
}

std::shared_ptr<MatteBackend> sharedMatteBackend() {
  // The choice is fixed at first use: weights installed later are not picked up until the process
  // restarts.
  static const std::shared_ptr<MatteBackend> backend = []() -> std::shared_ptr<MatteBackend> {
    const KVMatteModule* module = matteModule();
    if (module == nullptr) return std::make_shared<UnavailableMatteBackend>();
    NetworkMatteOptions options;
    options.modelPath = matteModelPath(options.inputSize);
    if (NetworkMatteBackend::modelInstalled(options.modelPath)) return module->makeNetwork(options);
    appLog(KVLogLevel::warn, QStringLiteral("抠图模型未安装，改用经典抠图 path=") + options.modelPath, kCategory);
    return module->makeClassical();
  }();
  return backend;
}

QFuture<KVMatteResult> segment(const QImage& image, std::shared_ptr<const KVMatteCancellation> cancellation,
                               std::shared_ptr<MatteBackend> backend) {
  auto promise = std::make_shared<QPromise<KVMatteResult>>();
  QFuture<KVMatteResult> future = promise->future();
  promise->start();
  // The closure owns the image handle, token and back end, so the caller may drop its own. Both
  // pointers are dereferenced when the job runs and must not be null. A cancelled job still takes
  // its turn and delivers KVMatteCancelled.
  matteQueue().async([promise, image, cancellation = std::move(cancellation), backend = std::move(backend)] {
    promise->addResult(performForegroundMatte(image, *cancellation, *backend));
    promise->finish();
  });
  return future;
}

KVMatteResult performForegroundMatte(const QImage& image, const KVMatteCancellation& cancellation,
                                     MatteBackend& backend) {
  if (!backend.available()) return KVMatteFailed{};
  if (cancellation.isCancelled()) return KVMatteCancelled{};

  const std::unique_ptr<MatteRequest> request = backend.makeRequest(image, cancellation);
  const std::expected<int, QString> instances = request->perform();
  if (!instances) {
    // A step that stops early on the token also reports an error, so the token is read first;
    // otherwise a cancellation would be logged as a failure.
    if (cancellation.isCancelled()) return KVMatteCancelled{};
    logStepFailure("抠图前景分割失败", instances.error());
    return KVMatteFailed{};
  }
  if (cancellation.isCancelled()) return KVMatteCancelled{};
  // A matte with no large enough region, such as the classical all-zero one, ends here before any
  // full-size composing.
  if (*instances <= 0) return KVMatteNoSubject{};

  const std::expected<void, QString> masked = request->generateMaskedImage();
  if (!masked) {
    if (cancellation.isCancelled()) return KVMatteCancelled{};
    logStepFailure("抠图遮罩合成失败", masked.error());
    return KVMatteFailed{};
  }
  if (cancellation.isCancelled()) return KVMatteCancelled{};

  std::optional<QImage> rendered = request->render();
  if (!rendered || rendered->isNull()) {
    appLog(KVLogLevel::error, QStringLiteral("抠图结果像素缓冲转换失败"), kCategory);
    return KVMatteFailed{};
  }
  return KVMatteSuccess{std::move(*rendered), *instances};
}

}  // namespace kelvane
