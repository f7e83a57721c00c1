// Copying a finished vectorisation as SVG from the page: the SVG file fetched through the view
// model (one record refresh when its address has gone stale), put on the clipboard in its cleaned
// form, and the toast of the outcome.
#pragma once

#include <QClipboard>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "ai_image_view_model.h"

namespace kelvane {

// Nothing for an image that is no ready vector result. `clipboard` none: the application's.
QCoro::Task<> copyVectorSVG(QPointer<AIImageViewModel> model, AIImageInfo image, QClipboard* clipboard = nullptr);

}  // namespace kelvane
