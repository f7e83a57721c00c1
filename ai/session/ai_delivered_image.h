// What the page does with one delivered image of a turn: reporting it to the service. GUI thread
// only; every flow holds the view model through a QPointer.
#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "ai_image_view_model.h"

namespace kelvane {

// Reports the image with the report sheet's reason code and the note, trimmed of white space and
// line breaks at both ends (nothing left: no note). Taken: the sheet closes and a success toast
// shows; refused: an error toast and the sheet stays. True when the service took the report.
QCoro::Task<bool> reportImage(QPointer<AIImageViewModel> model, QString imageId, QString reason, QString note);

}  // namespace kelvane
