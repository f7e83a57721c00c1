// The default matting back end: the ISNet salient-object network (weights installed by
// scripts/matte-weights) run by OpenCV's DNN module at its fixed input size. The network runs on
// a thread of its own so that a request can give up as soon as its token is cancelled; a run that
// was given up finishes in the background before the next one starts.
#pragma once

#include <QString>

#include <memory>

#include "matte_backend.h"

namespace kelvane {

struct NetworkMatteOptions {
  QString modelPath;
  // The model's fixed input side: 768 (the default, about half the time) or 1024.
  int inputSize = 768;
  // Threads OpenCV may use for one run; 0 uses every core this process may run on.
  int threads = 0;
  // The number of threads a run uses.
  int runThreads() const;
};

class NetworkMatteBackend : public MatteBackend {
 public:
  explicit NetworkMatteBackend(NetworkMatteOptions options);
  ~NetworkMatteBackend() override;

  // True when a model file is at `path` (whether it loads is found out on first use).
  static bool modelInstalled(const QString& path);

  bool available() const override { return true; }
  MatteBackendKind kind() const override { return MatteBackendKind::network; }
  std::unique_ptr<MatteRequest> makeRequest(const QImage& source, const KVMatteCancellation& token) override;

  struct Runner;

 private:
  std::shared_ptr<Runner> runner_;
};

}  // namespace kelvane
