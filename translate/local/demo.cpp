// kelvane-translate-demo: a developer's look at offline translation of a screenshot (not
// installed). It recognises the image's text, detects each paragraph's language, translates with
// the kernel beside the program and the models of a store, prints each line with its translation
// and language, and saves the source and a plain text overlay as PNGs for review.
//
//   kelvane-translate-demo IMAGE --to CODE [--store MODELS] [--out FOLDER]
//
// MODELS holds one folder per installed direction ("zh-Hans-en", "en-de"); it defaults to the
// store's models folder, $XDG_DATA_HOME/Kelvane/Translate/models. The kernel is looked for where
// the program looks for it: libkelvane_translator.so beside this file.
#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>

#include <cstdio>

#include "leak_check.h"
#include "local_pipeline.h"
#include "ocr_recognizer.h"

using namespace kelvane;

namespace {

void print(const QString& text) { std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout); }

InstalledDirections installedDirections(const QString& models) {
  InstalledDirections installed;
  const QDir dir(models);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (QFileInfo::exists(entry.filePath() + QStringLiteral("/model.intgemm.alphas.bin")))
      installed[entry.fileName()] = entry.absoluteFilePath();
  return installed;
}

// Each translated line's box painted over and its translation written in it, as plain text.
QImage overlay(const QImage& source, const KVOCRResult& recognised, const LineTranslations& translations) {
  QImage image = source.convertToFormat(QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const KVOCRParagraph& paragraph : recognised.paragraphs)
    for (const KVOCRLine& line : paragraph.lines) {
      const auto found = translations.find(line.id);
      if (found == translations.end()) continue;
      const QRectF box = line.pixelRect.adjusted(-2, -2, 2, 2);
      painter.fillRect(box, QColor(250, 250, 246));
      QFont font(QStringLiteral("Noto Sans CJK SC"));
      font.setPixelSize(std::max(8, static_cast<int>(box.height() * 0.7)));
      // Narrowed until the translation fits the line's width.
      while (font.pixelSize() > 8 && QFontMetricsF(font).horizontalAdvance(found->second) > box.width())
        font.setPixelSize(font.pixelSize() - 1);
      painter.setFont(font);
      painter.setPen(QColor(20, 40, 110));
      painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, found->second);
    }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("the screenshot"));
  const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("target language"), QStringLiteral("code"));
  const QCommandLineOption store(QStringLiteral("store"), QStringLiteral("folder of installed models"),
                                 QStringLiteral("folder"),
                                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                     QStringLiteral("/Kelvane/Translate/models"));
  const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("folder for the review images"),
                               QStringLiteral("folder"), QStringLiteral("."));
  parser.addOptions({to, store, out});
  parser.process(app);
  if (parser.positionalArguments().size() != 1 || !parser.isSet(to)) {
    std::fputs("usage: kelvane-translate-demo IMAGE --to CODE [--store MODELS] [--out FOLDER]\n", stderr);
    return 2;
  }
  const QImage image(parser.positionalArguments().front());
  if (image.isNull()) {
    std::fprintf(stderr, "cannot read the image %s\n", qPrintable(parser.positionalArguments().front()));
    return 2;
  }
  const KVTranslatorLibrary* library = KVTranslatorLibrary::shared();
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", KVTranslatorLibrary::failureText().toUtf8().constData());
    return 1;
  }

  const InstalledDirections installed = installedDirections(parser.value(store));
  // The languages of the installed directions and the target, as a catalog would list them.
  std::set<QString> catalog = {QStringLiteral("en")};
  for (const auto& [direction, folder] : installed) {
    if (direction.startsWith(QStringLiteral("en-"))) catalog.insert(direction.mid(3));
    if (direction.endsWith(QStringLiteral("-en"))) catalog.insert(direction.chopped(3));
  }
  const std::optional<QString> target = KVLanguageDetector(std::set<QString>{}, nullptr).catalogCode(parser.value(to));
  if (!target) {
    std::fprintf(stderr, "not a language code: %s\n", qPrintable(parser.value(to)));
    return 2;
  }
  catalog.insert(*target);
  const KVLanguageDetector detector(catalog);

  const KVOCRResult recognised = KVOCR::recognize(image).result();
  std::vector<LocalTranslateParagraph> paragraphs;
  for (const KVOCRParagraph& paragraph : recognised.paragraphs) {
    LocalTranslateParagraph p;
    for (const KVOCRLine& line : paragraph.lines) p.lines.push_back({line.id, line.text});
    paragraphs.push_back(std::move(p));
  }

  auto kernel = std::make_shared<KVLocalKernel>(LocalTranslator::shared(), *library);
  auto future = LocalTranslatePipeline::start(paragraphs, *target, detector, installed, kernel, nullptr);
  future.waitForFinished();
  const auto result = future.result();
  if (!result) {
    std::fprintf(stderr, "translation failed: %s\n", result.error().description().toUtf8().constData());
    return 1;
  }

  const std::optional<QString> document = LocalTranslatePipeline::documentLanguage(paragraphs, detector);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::optional<QString> language = LocalTranslatePipeline::paragraphLanguage(
        LocalTranslatePipeline::paragraphText(paragraphs[i]), detector, document);
    print(QStringLiteral("paragraph %1 [%2]").arg(i + 1).arg(language.value_or(QStringLiteral("?"))));
    if (language == target) {
      print(QStringLiteral("  skipped (same language)"));
      continue;
    }
    for (const LocalTranslateLine& line : paragraphs[i].lines) {
      const auto found = result->translations.find(line.id);
      print(QStringLiteral("  ") + line.text + QStringLiteral(" → ") +
            (found != result->translations.end() ? found->second : QStringLiteral("(untranslated)")));
    }
  }
  if (!result->missingLanguages.isEmpty()) print(QStringLiteral("missing: ") + result->missingLanguages.join(u", "));
  print(QStringLiteral("translated %1 of %2 lines").arg(result->translations.size()).arg(recognised.lines.size()));

  const QDir folder(parser.value(out));
  QDir().mkpath(folder.path());
  if (!image.save(folder.filePath(QStringLiteral("source.png"))) ||
      !overlay(image, recognised, result->translations).save(folder.filePath(QStringLiteral("overlay.png")))) {
    std::fprintf(stderr, "cannot write the review images to %s\n", qPrintable(folder.path()));
    return 1;
  }
  return 0;
}
