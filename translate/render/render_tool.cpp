// kelvane-translate-render: the translated image of a capture, for review. Reads a recognition as
// kelvane-ocr-probe prints it and a translation map, renders as the application does (the same
// plans and drawing, on this thread rather than on the render queue), and writes
// the result; optionally a drawing of the plans over the capture (erase areas red, planned ink
// boxes green, ink boxes that overlap another line's in magenta) and the plans as JSON.
//
//   kelvane-translate-render --image CAPTURE.png --ocr LINES.json
//                            (--translations MAP.json | --translator test-plugin [--model FOLDER])
//                            --out OUT.png [--target en] [--plans PLANS.png] [--json PLANS.json]
//
// MAP.json is one object: each key a line id or a line's recognised text (trimmed), each value the
// translation (a string; an empty one wipes the line). In a build with tests, `--translator
// test-plugin` translates every line instead with the tests' dictionary kernel (the one built
// beside the tests, never another file) and the phrase table of its model folder, by default the
// kernel tests' zh-Hans-en.
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSaveFile>

#include <cstdio>
#include <expected>
#include <functional>

#ifdef KELVANE_RENDER_WITH_TEST_TRANSLATOR
#include "kernel_library.h"

// render_tool_test_translator.cpp
const char* testTranslatorLibrary();
const char* testTranslatorModel();
#endif
#include "leak_check.h"
#include "recognition_json.h"
#include "text_units.h"
#include "translate_renderer.h"
#include "translation_units.h"

using namespace kelvane;
using namespace kelvane::render;

namespace {

// Looks up each recognised line in the map, by id first and by trimmed text second, so lines with
// the same text can share one entry while an id overrides it for a single line. All values are
// checked before any lookup: one that is not a string fails the run even if its key matches no
// line. A line with neither key gets no entry at all, which is not the same as an entry with an
// empty text.
std::expected<LineTranslations, QString> translationsFrom(const QByteArray& json,
                                                          const std::vector<KVOCRParagraph>& paragraphs) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) return std::unexpected(error.errorString());
  if (!document.isObject()) return std::unexpected(QStringLiteral("the map must be one JSON object"));
  const QJsonObject map = document.object();
  LineTranslations out;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (!it.value().isString())
      return std::unexpected(QStringLiteral("the translation of \"%1\" is not a string").arg(it.key()));
  for (const KVOCRParagraph& paragraph : paragraphs)
    for (const KVOCRLine& line : paragraph.lines) {
      // Keys are compared as plain strings, so an id in the map must be written as Qt prints it
      // here: lower case, with hyphens and without braces.
      const QString byId = line.id.toString(QUuid::WithoutBraces);
      const QString byText = text::trimmedWhitespaceAndNewlines(line.text);
      if (map.contains(byId))
        out[line.id] = map.value(byId).toString();
      else if (map.contains(byText))
        out[line.id] = map.value(byText).toString();
    }
  return out;
}

#ifdef KELVANE_RENDER_WITH_TEST_TRANSLATOR
// Every line translated alone (one block a line) by the tests' kernel over the model in `folder`.
std::expected<LineTranslations, QString> testPluginTranslations(const std::vector<KVOCRParagraph>& paragraphs,
                                                                const QString& folder) {
  // Everything the library allocates below (messages, the output array, the model) is handed back
  // through this same library's own free functions.
  const auto library = loadTranslatorLibrary({QString::fromUtf8(testTranslatorLibrary())});
  if (!library) return std::unexpected(library.error());
  // Copies the message into a QString before its buffer goes back to the library; a null pointer
  // gives an empty text.
  const auto takeError = [&](char* error) {
    const QString text = error ? QString::fromUtf8(error) : QString();
    if (error) library->stringFree(error);
    return text;
  };
  kvt_model* model = nullptr;
  char* error = nullptr;
  const int32_t loaded =
      library->modelLoad(QFile::encodeName(folder).constData(), KVT_MODEL_LOAD_FLAGS, &model, &error);
  const QString loadError = takeError(error);
  if (loaded != KVT_OK || !model)
    return std::unexpected(
        QStringLiteral("the model in %1 did not load (%2): %3").arg(folder).arg(loaded).arg(loadError));
  // `ids` and `texts` are filled side by side, so output[i] belongs to ids[i]. Keep both pushes in
  // the same loop.
  std::vector<QUuid> ids;
  std::vector<QByteArray> texts;
  for (const KVOCRParagraph& paragraph : paragraphs)
    for (const KVOCRLine& line : paragraph.lines) {
      ids.push_back(line.id);
      texts.push_back(text::trimmedWhitespaceAndNewlines(line.text).toUtf8());
    }
  // These pointers borrow the bytes held by `texts`, which must stay alive and unchanged until
  // translateBlocks returns.
  std::vector<const char*> pointers;
  for (const QByteArray& t : texts) pointers.push_back(t.constData());
  const auto count = static_cast<int32_t>(texts.size());
  // One block of length 1 for each line, which is why `count` is passed both as the number of
  // texts and as the number of blocks: three lines give {1, 1, 1}.
  const std::vector<int32_t> oneLineBlocks(texts.size(), 1);
  std::vector<int32_t> methods(texts.size(), KVT_METHOD_PROPORTIONAL);
  char** output = nullptr;
  const int32_t status = library->translateBlocks(model, pointers.data(), count, oneLineBlocks.data(), count,
                                                  KVT_TRANSLATE_BLOCKS_FLAGS, &output, methods.data(), &error);
  LineTranslations out;
  // The strings are copied out while the library still owns them. A null entry leaves its line
  // without a translation instead of giving it an empty one, which would wipe the line.
  if (status == KVT_OK && output)
    for (int32_t i = 0; i < count; ++i)
      if (output[i]) out[ids[std::size_t(i)]] = QString::fromUtf8(output[i]);
  // The output, the message and the model are released before the status is judged, so the error
  // return below gives them back as well.
  library->stringsFree(output, count);
  const QString translateError = takeError(error);
  library->modelFree(model);
  if (status != KVT_OK || !output)
    return std::unexpected(QStringLiteral("the kernel did not translate (%1): %2").arg(status).arg(translateError));
  return out;
}
#endif

// The same [x, y, width, height] order that the recognition's rects are read in.
QJsonArray rectJson(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Paints on a converted copy, so the capture itself stays unchanged and the painter gets a format
// it can draw on whatever the file's own format was (QPainter cannot paint on indexed images).
QImage plansDrawing(const QImage& capture, const std::vector<LinePlan>& plans) {
  QImage out = capture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  for (const LinePlan& plan : plans) {
    // setTransform replaces the previous plan's transform, so turns do not add up from one plan to
    // the next.
    p.setTransform(lineTurn(plan));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(220, 30, 30), 1, Qt::DashLine));
    p.drawRect(plan.eraseRect);
    // A plan that sets no text has no ink box to show; its red erase area is all that is drawn.
    if (!plan.typeset) continue;
    bool overlaps = false;
    for (const LinePlan& other : plans)
      if (&other != &plan && other.typeset) {
        // The shared area must be more than one pixel in both directions, so boxes that merely
        // touch stay green: 0.8 x 20 does not count, 2 x 3 does. Each plan is tested against all
        // the others, so both partners of an overlap turn magenta.
        const QRectF both = plan.placement.inkRect & other.placement.inkRect;
        overlaps = overlaps || (both.width() > 1 && both.height() > 1);
      }
    p.setPen(QPen(overlaps ? QColor(230, 0, 230) : QColor(20, 170, 60), 1));
    p.drawRect(plan.placement.inkRect);
  }
  return out;
}

QJsonObject planJson(const LinePlan& plan) {
  // Indexed by the alignment's numeric value, so the order and number of names must follow the
  // enum.
  static const char* alignments[] = {"natural", "center", "right"};
  const Placement& p = plan.placement;
  return {{QStringLiteral("line"), p.lineID.toString(QUuid::WithoutBraces)},
          {QStringLiteral("text"), p.text},
          {QStringLiteral("eraseOnly"), p.eraseOnly},
          {QStringLiteral("tilted"), plan.tilted},
          {QStringLiteral("fontSize"), p.fontSize},
          {QStringLiteral("sourceSize"), p.sourceSize},
          {QStringLiteral("hScale"), p.hScale},
          {QStringLiteral("alignment"), QString::fromLatin1(alignments[int(p.alignment)])},
          {QStringLiteral("inkRect"), rectJson(p.inkRect)},
          {QStringLiteral("sourceInk"), rectJson(p.sourceInk)},
          {QStringLiteral("eraseRect"), rectJson(plan.eraseRect)},
          {QStringLiteral("patch"), bool(plan.bgPatch)}};
}

// Written whole to a temporary file and moved over `path` only when complete.
bool saveWhole(const QString& path, const std::function<bool(QIODevice&)>& write) {
  // The steps stop at the first failure. Without commit(), QSaveFile discards its temporary file
  // when it is destroyed, and a file already at `path` keeps its old content.
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && write(file) && file.commit();
}

bool saveImage(const QImage& image, const QString& path) {
  // A device has no file extension to take the format from, so it is named here; the output is PNG
  // whatever the path ends in.
  return saveWhole(path, [&](QIODevice& device) { return image.save(&device, "PNG"); });
}

// Returns the exit code as well, so a caller can report and leave with a single `return
// fail(...)`.
int fail(const QString& message) {
  std::fprintf(stderr, "kelvane-translate-render: %s\n", qPrintable(message));
  return 1;
}

}  // namespace

// Checks the options, loads the inputs, renders once and then writes the files, ending with 0 on
// success, 1 on an error and 3 when there is nothing to draw. The translated image is written
// first, then the plans drawing, then the JSON, so a failure at a later file leaves the earlier
// ones in place.
int main(int argc, char** argv) {
  // Has to come first: Qt's font classes need the application object, and the parser takes the
  // arguments from it.
  QGuiApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("image"), QStringLiteral("The capture."), QStringLiteral("png")});
  parser.addOption({QStringLiteral("ocr"), QStringLiteral("The recognition, as kelvane-ocr-probe prints it."),
                    QStringLiteral("json")});
  parser.addOption({QStringLiteral("translations"), QStringLiteral("Line id or recognised text to translation."),
                    QStringLiteral("json")});
  parser.addOption({QStringLiteral("out"), QStringLiteral("The translated image."), QStringLiteral("png")});
  parser.addOption({QStringLiteral("target"), QStringLiteral("Target language (BCP 47)."), QStringLiteral("code"),
                    QStringLiteral("en")});
  parser.addOption(
      {QStringLiteral("plans"), QStringLiteral("The plans drawn over the capture."), QStringLiteral("png")});
  parser.addOption({QStringLiteral("json"), QStringLiteral("The plans as JSON."), QStringLiteral("json")});
  parser.addOption({QStringLiteral("translator"),
                    QStringLiteral("test-plugin: translate with the tests' dictionary kernel instead of a map."),
                    QStringLiteral("name")});
  parser.addOption(
      {QStringLiteral("model"), QStringLiteral("The test kernel's model folder."), QStringLiteral("folder")});
  // Ends the process by itself for --help and for an unknown option, so the checks below see only
  // options that are declared above.
  parser.process(app);
  for (const char* required : {"image", "ocr", "out"})
    if (!parser.isSet(QString::fromLatin1(required)))
      return fail(QStringLiteral("--image, --ocr and --out are required"));
  const bool byPlugin = parser.isSet(QStringLiteral("translator"));
  // Equal flags mean that both sources were given or neither was; one test refuses both cases.
  if (byPlugin == parser.isSet(QStringLiteral("translations")))
    return fail(QStringLiteral("give either --translations or --translator"));
  if (byPlugin && parser.value(QStringLiteral("translator")) != QStringLiteral("test-plugin"))
    return fail(QStringLiteral("the only translator is test-plugin"));

  const QImage capture(parser.value(QStringLiteral("image")));
  if (capture.isNull()) return fail(QStringLiteral("cannot read the capture ") + parser.value(QStringLiteral("image")));
  QFile ocr(parser.value(QStringLiteral("ocr")));
  if (!ocr.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read ") + ocr.fileName());
  const auto paragraphs = paragraphsFromProbeJson(ocr.readAll());
  if (!paragraphs) return fail(ocr.fileName() + QStringLiteral(": ") + paragraphs.error());
  // Starts out as an empty map, not as an error. Each branch below either replaces it or leaves
  // main.
  std::expected<LineTranslations, QString> translations;
  if (byPlugin) {
#ifdef KELVANE_RENDER_WITH_TEST_TRANSLATOR
    translations = testPluginTranslations(*paragraphs, parser.isSet(QStringLiteral("model"))
                                                           ? parser.value(QStringLiteral("model"))
                                                           : QString::fromUtf8(testTranslatorModel()));
    if (!translations) return fail(QStringLiteral("test-plugin: ") + translations.error());
#else
    // The option is declared in every build, so a build without the test kernel answers with this
    // reason and not with a complaint about an unknown option.
    return fail(QStringLiteral("this build has no test plug-in (configure with tests)"));
#endif
  } else {
    QFile mapFile(parser.value(QStringLiteral("translations")));
    if (!mapFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read ") + mapFile.fileName());
    translations = translationsFrom(mapFile.readAll(), *paragraphs);
    if (!translations) return fail(mapFile.fileName() + QStringLiteral(": ") + translations.error());
  }

  // The render's body on this thread: the render queue's thread would outlive the application
  // object and leave its font caches behind at exit.
  const QString target = parser.value(QStringLiteral("target"));
  // The target language only decides the text direction and the CJK font family. Neither source of
  // translations looks at it, so --target has to be given to match the language the translations
  // are in.
  PlanRequest request;
  request.paragraphs = *paragraphs;
  request.translations = *translations;
  request.rightToLeft = isRightToLeftLanguage(target);
  request.reflowUnits = multiLineParagraphUnits(*paragraphs);
  QtTextEngine engine(QtTextEngine::cjkFamilyFor(target));
  const RenderResult result = renderNow(capture, request, engine);
  if (result.status == RenderResult::Status::failed) return fail(result.error);
  // Not treated as an error: it has its own exit code, so a script can tell it from a failure, and
  // no output file is written.
  if (result.status == RenderResult::Status::nothingToDraw) {
    std::fprintf(stderr, "kelvane-translate-render: nothing to draw (no line has a translation that changes it)\n");
    return 3;
  }
  if (!saveImage(result.image, parser.value(QStringLiteral("out"))))
    return fail(QStringLiteral("cannot write ") + parser.value(QStringLiteral("out")));
  // Drawn over the original capture, not over the translated image, so the boxes can be compared
  // with the source text. The drawing is made only when the option is set.
  if (parser.isSet(QStringLiteral("plans")) &&
      !saveImage(plansDrawing(capture, result.plans), parser.value(QStringLiteral("plans"))))
    return fail(QStringLiteral("cannot write ") + parser.value(QStringLiteral("plans")));
  if (parser.isSet(QStringLiteral("json"))) {
    QJsonArray plans;
    for (const LinePlan& plan : result.plans) plans.append(planJson(plan));
    const QByteArray bytes = QJsonDocument(plans).toJson();
    // write() returns the number of bytes taken, or -1 on an error; anything short of the full
    // size counts as a failure, so incomplete JSON is not moved into place.
    if (!saveWhole(parser.value(QStringLiteral("json")), [&](QIODevice& d) { return d.write(bytes) == bytes.size(); }))
      return fail(QStringLiteral("cannot write ") + parser.value(QStringLiteral("json")));
  }
  // Counts plans, whether they set text or only erase.
  std::printf("%zu lines changed\n", result.plans.size());
  return 0;
}
