// kelvane-matte [--classical] [--size 768|1024] [--threads N] IN OUT.png
// Cuts the subject out of one image with the background removal's matting and writes the cut-out
// as PNG; prints the outcome, the number of subjects, the back end and the time taken.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QStringList>

#include <cstdio>

#include "capped_image.h"
#include "classical_matte.h"
#include "foreground_matte.h"
#include "leak_check.h"
#include "matte_models.h"
#include "network_matte.h"

using namespace kelvane;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QStringList args = app.arguments().mid(1);
  bool classical = false;
  NetworkMatteOptions options;
  QStringList files;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--classical")) {
      classical = true;
    } else if ((args[i] == QLatin1String("--size") || args[i] == QLatin1String("--threads")) && i + 1 < args.size()) {
      bool ok = false;
      const int value = args[i + 1].toInt(&ok);
      if (!ok || value <= 0) {
        std::fprintf(stderr, "kelvane-matte: %s wants a positive number\n", qPrintable(args[i]));
        // Exit code 2 marks a wrong command line; 1 marks a run that gave no cut-out file.
        return 2;
      }
      (args[i] == QLatin1String("--size") ? options.inputSize : options.threads) = value;
      // Steps over the value just read, so that it is not taken for a file name.
      ++i;
    } else {
      // An option without a value after it also lands here and counts towards the two names
      // expected.
      files << args[i];
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: kelvane-matte [--classical] [--size 768|1024] [--threads N] IN OUT.png\n");
    return 2;
  }
  const QImage source = decodeImageFileCapped(files[0]);
  if (source.isNull()) {
    std::fprintf(stderr, "kelvane-matte: %s is not a decodable image\n", qPrintable(files[0]));
    return 1;
  }
  // Built only after parsing, because the file name carries the size: --size 1024 gives
  // isnet-1024.onnx.
  options.modelPath = matteModelPath(options.inputSize);
  std::shared_ptr<MatteBackend> backend;
  // Only the presence of a non-empty file is checked; one that fails to load does not lead to the
  // classical back end here.
  if (!classical && NetworkMatteBackend::modelInstalled(options.modelPath)) {
    backend = std::make_shared<NetworkMatteBackend>(options);
  } else {
    if (!classical)
      std::fprintf(stderr, "kelvane-matte: no model at %s, using the classical fallback\n",
                   qPrintable(options.modelPath));
    backend = std::make_shared<ClassicalMatteBackend>();
  }

  // Started after decoding, so the time leaves that out; it includes reading the network, which
  // happens on its first run.
  QElapsedTimer timer;
  timer.start();
  // The tool keeps no hold on the token, so it never cancels the request itself.
  QFuture<KVMatteResult> future = segment(source, std::make_shared<KVMatteCancellation>(), backend);
  future.waitForFinished();
  const KVMatteResult result = future.result();
  const double seconds = timer.nsecsElapsed() / 1e9;
  std::printf("%s: %s, %dx%d, %s back end, %.2f s", qPrintable(files[0]), matteResultWord(result), source.width(),
              source.height(), backend->kind() == MatteBackendKind::network ? "network" : "classical", seconds);
  // Null for the three other outcomes, so a picture without a subject also ends with exit code 1
  // and writes no file.
  const auto* success = std::get_if<KVMatteSuccess>(&result);
  if (!success) {
    std::printf("\n");
    return 1;
  }
  std::printf(", %d subject(s)\n", success->instanceCount);
  // The format is named outright, so the output is PNG whatever the extension of the second name.
  QImageWriter writer(files[1], "png");
  if (!writer.write(success->image)) {
    std::fprintf(stderr, "kelvane-matte: cannot write %s: %s\n", qPrintable(files[1]),
                 qPrintable(writer.errorString()));
    return 1;
  }
  return 0;
}
