#include "matte_models.h"

#include <QDir>
#include <QFile>

namespace kelvane {

QString matteModelFolder() {
  const QString own = QFile::decodeName(qgetenv("KELVANE_MATTE_MODELS"));
  if (!own.isEmpty() && QDir::isAbsolutePath(own)) return own;
  QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
  // The base directory specification ignores relative paths.
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Kelvane/Models");
}

QString matteModelPath(int inputSize) { return matteModelFolder() + QStringLiteral("/isnet-%1.onnx").arg(inputSize); }

}  // namespace kelvane
