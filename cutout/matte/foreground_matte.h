// Cutting the subject out of an image: the request runs off the calling thread on the serial
// queue "ai.kelvane.cutout", reads the cancellation token at three checkpoints (before any work,
// after the subjects are found, after the masked image is composed), and never throws: every
// outcome is a case of KVMatteResult, and failures are written to the log (category "cutout").
#pragma once

#include <QFuture>
#include <QImage>

#include <memory>

#include "matte_backend.h"
#include "matte_result.h"

namespace kelvane {

class SerialQueue;

// The queue every request runs on, one after another in the order they were made.
SerialQueue& matteQueue();

// The back end requests use unless given one: the network when its weights are installed, else
// the classical fallback (a warning in the log says so once). Made on first use.
std::shared_ptr<MatteBackend> sharedMatteBackend();

// Queues one request and returns at once; the future holds its result. Only the token cancels it.
QFuture<KVMatteResult> segment(const QImage& image, std::shared_ptr<const KVMatteCancellation> cancellation,
                               std::shared_ptr<MatteBackend> backend = sharedMatteBackend());

// The request itself, synchronously; runs on matteQueue() only (tools and benchmarks call it on
// their own thread).
KVMatteResult performForegroundMatte(const QImage& image, const KVMatteCancellation& cancellation,
                                     MatteBackend& backend);

}  // namespace kelvane
