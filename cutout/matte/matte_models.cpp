#include "matte_models.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "file_manager_integration.h"
#include "network_matte.h"

namespace kelvane {

QString matteModelFolder() {
  const QString own = QFile::decodeName(qgetenv("KELVANE_MATTE_MODELS"));
  if (!own.isEmpty() && QDir::isAbsolutePath(own)) return own;
  return XdgFolders::fromEnvironment().dataHome + QStringLiteral("/Kelvane/Models");
}

QString matteModelPath(int inputSize) { return matteModelFolder() + QStringLiteral("/isnet-%1.onnx").arg(inputSize); }

// Here rather than beside the network so that the program can ask without loading the matting
// module.
bool NetworkMatteBackend::modelInstalled(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.size() > 0;
}

}  // namespace kelvane
