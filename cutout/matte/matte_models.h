// Where scripts/matte-weights installs the matting network's weights: $KELVANE_MATTE_MODELS,
// else $XDG_DATA_HOME/Kelvane/Models, else ~/.local/share/Kelvane/Models. They are fetched at
// set-up, never shipped with the program.
#pragma once

#include <QString>

namespace kelvane {

QString matteModelFolder();
// isnet-<inputSize>.onnx in that folder (768 and 1024 are installed).
QString matteModelPath(int inputSize);

}  // namespace kelvane
