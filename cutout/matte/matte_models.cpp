#include "matte_models.h"

#include <QDir>
#include <QFile>

#include "file_manager_integration.h"

namespace kelvane {

QString matteModelFolder() {
  const QString own = QFile::decodeName(qgetenv("KELVANE_MATTE_MODELS"));
  if (!own.isEmpty() && QDir::isAbsolutePath(own)) return own;
  return XdgFolders::fromEnvironment().dataHome + QStringLiteral("/Kelvane/Models");
}

QString matteModelPath(int inputSize) { return matteModelFolder() + QStringLiteral("/isnet-%1.onnx").arg(inputSize); }

}  // namespace kelvane
