// kelvane-viewer-probe FILE...: loads each file as the viewer does and prints what it found.
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <numeric>

#include "leak_check.h"
#include "viewer_animation.h"
#include "viewer_document.h"

using namespace kelvane;

namespace {

// Loads the files named on the command line one after another through ViewerDocument::load and
// writes their facts to stdout, indented under the file name. A file that gives no document is
// counted and the run goes on, so one bad file does not hide the rest. Optional parts such as
// duration or histogram print when the document has them. The exit status is 2 without files, 1 if
// a load failed and 0 otherwise.
const char* kindName(KVViewerMediaKind kind) {
  switch (kind) {
    case KVViewerMediaKind::rasterImage: return "raster";
    case KVViewerMediaKind::svg: return "svg";
    case KVViewerMediaKind::video: return "video";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  // SVG text needs fonts, and fonts need the GUI application; no window is ever shown.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform plugin in this constructor, so the variable must be set before it; a
  // value set by the caller is kept.
  QGuiApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QTextStream out(stdout);
  const QStringList files = app.arguments().mid(1);
  if (files.isEmpty()) {
    QTextStream(stderr) << "usage: kelvane-viewer-probe FILE...\n";
    return 2;
  }
  int failures = 0;
  for (const QString& file : files) {
    // The path is made absolute first, because a relative one would give a relative URL.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    out << QFileInfo(file).fileName() << '\n';
    const std::optional<ViewerDocument> document = ViewerDocument::load(url);
    if (!document) {
      out << "  no document\n";
      ++failures;
      continue;
    }
    out << "  kind " << kindName(document->mediaKind) << ", stored " << document->pixelWidth << "x"
        << document->pixelHeight << ", upright " << document->uprightWidth << "x" << document->uprightHeight
        << ", image " << document->image.width() << "x" << document->image.height() << ", " << document->fileSize
        << " bytes\n";
    if (document->format) out << "  format " << rawValue(*document->format) << '\n';
    if (document->videoDuration)
      out << "  duration " << *document->videoDuration << " s (" << formatViewerDuration(*document->videoDuration)
          << ")\n";
    if (document->animation) out << "  animation " << document->animation->frameCount() << " frames\n";
    if (document->info) {
      for (const KVInfoEntry& row : document->info->basicEntries())
        out << "  " << row.label << ": " << row.value << '\n';
      if (document->info->colorSpaceName) out << "  profile: " << *document->info->colorSpaceName << '\n';
      for (const KVInfoEntry& row : document->info->exif) out << "  " << row.label << ": " << row.value << '\n';
    }
    if (document->histogram) {
      // The start value qint64{0} sets the type of the running total; a plain 0 would add up in
      // int.
      const auto sum = [](const std::array<qint64, 256>& list) {
        return std::accumulate(list.begin(), list.end(), qint64{0});
      };
      out << "  histogram sums r " << sum(document->histogram->r) << ", g " << sum(document->histogram->g) << ", b "
          << sum(document->histogram->b) << '\n';
    }
    // Flushed after each loaded file, so its facts are out even if a later load crashes.
    out.flush();
  }
  return failures == 0 ? 0 : 1;
}
