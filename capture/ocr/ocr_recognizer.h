// Text recognition of one bitmap: the recogniser runs on the serial queue "ai.kelvane.ocr", weak
// detections are dropped, geometry is mapped into image pixels (top-left origin), each line is cut
// into word tokens, and the lines are put in reading order and grouped into paragraphs.
#pragma once

#include <QFuture>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

#include "ocr_result.h"

namespace kelvane {

struct KVOCRPlan {
  bool autoDetectLanguage = false;
  // Recognition languages in BCP 47 form (en-US, zh-Hans, zh-Hant); a bare "zh" is widened to
  // the first installed variant.
  QStringList languages;

  // Automatic detection, no languages named: what every caller passes.
  static const KVOCRPlan& automatic();
};

namespace KVOCR {

// Recognises `image` on the recognition queue. Never fails: any failure is logged and gives a
// result without lines that still carries the image's size. Resolve the future from the calling
// thread (a watcher or co_await), never by blocking the interface thread.
QFuture<KVOCRResult> recognize(const QImage& image, const KVOCRPlan& plan = KVOCRPlan::automatic());

// Starts the recogniser of the plan's languages on the recognition queue and returns at once, so
// that a recognition asked for later finds it loaded (loading chi_sim+eng takes over a second).
// Call it early, off any interface path: at start-up or when a capture begins. A failure is not
// reported here; the recognition that asks again logs it.
void warmUp(const KVOCRPlan& plan = KVOCRPlan::automatic());

// Whether the recogniser of the plan's languages is loaded; asks the recognition queue and waits
// for the jobs queued before.
bool isLoaded(const KVOCRPlan& plan = KVOCRPlan::automatic());

// The height in pixels of the image's text lines, measured on the blobs its lines of ink make:
// the height below which 30 % of the text's length lies, so that a capture with a fair part of
// small text counts as small; 0 when no line is found.
double textLineHeight(const QImage& image);
// Whether the recogniser reads the image scaled up twice: when its text lines are lower than 24
// pixels (or none is found) and the copy stays within 40 million pixels.
bool scalesUp(const QImage& image);

// How many times a recogniser has been loaded (or tried to load) since the program started; each
// load takes over a second, so a warm-up that finds its recogniser loaded adds nothing here.
int recognizerLoads();

// The synchronous body of recognize(); it runs on the recognition queue only.
KVOCRResult performRecognition(const QImage& image, const KVOCRPlan& plan);

// The recognition languages the installed data allows, in BCP 47 form, in this order: en-US,
// zh-Hans, zh-Hant.
QStringList supportedLanguages();

// What the recogniser is asked for under a plan.
struct LanguageChoice {
  // The plan's languages that were kept (exact or widened), duplicates included; empty when
  // the recogniser's default stands.
  QStringList recognitionLanguages;
  bool autoDetect = false;
  // The data sets to load, "+"-joined ("chi_sim+eng").
  QString dataSets;
};
LanguageChoice applyLanguages(const KVOCRPlan& plan, const QStringList& supported);

// The token ranges of a line's text: whitespace belongs to no token, a CJK-class character is a
// token of its own, and any other run up to whitespace or a CJK-class character is one token.
std::vector<KVOCRRange> tokenRanges(QStringView text);

// True when `a` reads before `b`: by top edges when they differ by more than half the taller
// line, else by left edges. Not transitive for every set of lines.
bool readsBefore(const KVOCRLine& a, const KVOCRLine& b);

// Puts lines in reading order with a stable insertion sort, which stays in bounds and
// terminates although readsBefore is not a strict weak order.
void readingOrder(std::vector<KVOCRLine>& lines);

}  // namespace KVOCR

}  // namespace kelvane
