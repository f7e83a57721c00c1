// The translated image: a capture with the source text of every translated line wiped out and
// its translation typeset in its place. Renders run one at a time on the serial queue
// "ai.kelvane.translate.render"; the caller gets a future and never waits on a thread.
#pragma once

#include <QFuture>
#include <QImage>
#include <QString>
#include <QStringView>
#include <QTransform>
#include <QUuid>

#include <vector>

#include "line_plan.h"
#include "ocr_result.h"
#include "serial_queue.h"
#include "text_engine.h"
#include "translation_units.h"

namespace kelvane::render {

struct RenderResult {
  enum class Status {
    ok,             // `image` holds the translated capture
    nothingToDraw,  // no line is to change (or the capture is empty): keep the capture
    failed,         // the capture could not be read or the output made; `error` says why
  };
  Status status = Status::nothingToDraw;
  // Same pixel size as the capture, sRGB, premultiplied RGBA.
  QImage image;
  // What was erased and drawn, in drawing order.
  std::vector<LinePlan> plans;
  QString error;
};

// The queue renders run on, one at a time in the order they were asked for.
SerialQueue& renderQueue();

// True when `language` (a BCP 47 tag) is written right to left, by ICU's likely script.
bool isRightToLeftLanguage(QStringView language);

// Renders on the render queue. `target` is the target language's BCP 47 tag: its direction turns
// natural alignment into right alignment and its script picks the CJK family; `reflowUnits` lists
// lines (in reading order) whose translations form one text that may be re-broken across them.
// A failure is logged at error level.
QFuture<RenderResult> render(const QImage& base, std::vector<KVOCRParagraph> paragraphs, LineTranslations translations,
                             QString target, std::vector<std::vector<QUuid>> reflowUnits);

// The body of a render, on the calling thread, measuring and drawing with `engine`.
RenderResult renderNow(const QImage& base, const PlanRequest& request, TextEngine& engine);

// Where a plan's own frame lies on the capture: for a tilted line, turned by its angle about the
// centre of its box; the identity otherwise.
QTransform lineTurn(const LinePlan& plan);

// Erases, then draws, `plans` over a copy of `base` (already sRGB): all erasures before any text,
// so that no line's erasure wipes a neighbour's translation. A null image when the copy cannot be
// made.
QImage drawPlans(const QImage& base, const std::vector<LinePlan>& plans, TextEngine& engine);

}  // namespace kelvane::render
