// The information panel of a viewer window on the X display of scripts/x11-session, opened with the
// info button as a user would: a photo with EXIF, GPS and a colour profile (light and dark), a
// raster file without histogram, EXIF or profile, an SVG and a video; file values shown as typed;
// the backdrop choice reaching the canvas at once; the panel below the header, closed by its own
// toggle, with the histogram of a mostly clipped picture. Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "byte_count.h"
#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "info_panel.h"
#include "l10n.h"
#include "made_documents_window.h"
#include "segmented.h"
#include "test_requirements.h"
#include "theme.h"
#include "viewer_surfaces.h"
#include "window_controls.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("info-panel-x11-test", [] { test::programHome(); });

using test::waitUntil;
using test::xdotool;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

using test::clickCentre;

// Most pixels clipped to black (200 columns) or white (200 columns); the 112 columns between hold
// the levels from 1 to 254, most often the middle ones (a triangle peaking at 127).
QImage clippedPicture() {
  QImage image(512, 256, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      int level = x < 200 ? 0 : 255;
      if (x >= 200 && x < 312) level = 1 + (253 * ((x - 200) * 256 + y * 112)) / (2 * 112 * 256);
      image.setPixel(x, y, qRgb(level, level, level));
    }
  return image;
}

std::shared_ptr<const ViewerDocument> document(const QUrl& url) {
  auto doc = std::make_shared<ViewerDocument>();
  doc->url = url;
  const QString name = url.fileName();
  doc->image = QImage(600, 400, QImage::Format_RGB32);
  doc->image.fill(QColor(200, 150, 90));
  doc->pixelWidth = doc->uprightWidth = 600;
  doc->pixelHeight = doc->uprightHeight = 400;
  doc->fileSize = 2'400'000;
  if (name.endsWith(".svg")) doc->mediaKind = KVViewerMediaKind::svg;
  if (name.endsWith(".mp4")) {
    doc->mediaKind = KVViewerMediaKind::video;
    doc->videoDuration = 65.0;
  }
  if (name == "clipped.png") {
    KVViewerImageInfo info;
    info.pixelWidth = 600;
    info.pixelHeight = 400;
    doc->info = info;
    doc->histogram = KVHistogram::compute(clippedPicture(), 1024);
  }
  if (name == "photo.jpg" || name == "bare.png") {
    KVViewerImageInfo info;
    info.pixelWidth = 600;
    info.pixelHeight = 400;
    info.bitDepth = 8;
    info.colorModel = "RGB";
    if (name == "photo.jpg") {
      info.colorSpaceName = "Display P3";
      info.exif = {{text("desktop.viewer.info.camera"), "<b>x</b>"},
                   {text("desktop.viewer.info.gps"), QString::fromUtf8("48.8584°N, 2.2945°E")}};
      KVHistogram histogram;
      for (int i = 0; i < 256; ++i) {
        histogram.r[i] = i;
        histogram.g[i] = 255 - i;
        histogram.b[i] = 128;
      }
      doc->histogram = histogram;
    }
    doc->info = info;
  }
  return doc;
}

class InfoPanelX11Test : public test::MadeDocumentsWindowTest {
 protected:
  InfoPanelX11Test() : MadeDocumentsWindowTest(ui::ColorScheme::light) {}

  void open(QStringList names) {
    openWindow(
        names, [](const QUrl& url) { return url.fileName() == "gone.png" ? nullptr : document(url); }, QSize(900, 640),
        ViewerServices::live());
  }

  ViewerInfoPanel* panel() const { return controller_->rootView()->findChild<ViewerInfoPanel*>(); }

  // The info button of the top bar, reached with the pointer.
  bool openPanel() {
    ImageViewerView* root = controller_->rootView();
    const QPoint centre = root->mapToGlobal(root->rect().center());
    xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())});
    if (!waitUntil([&] { return root->chromeVisible(); })) return false;
    return clickCentre(root->toolCluster()->infoButton()) && waitUntil([&] { return panel() && panel()->isVisible(); });
  }

  // Label -> value of every row shown, in order.
  QList<std::pair<QString, QString>> rows() const {
    QList<std::pair<QString, QString>> found;
    for (QLabel* value : panel()->findChildren<QLabel*>("infoValue"))
      found.append({value->accessibleName(), value->text()});
    return found;
  }
  QStringList headers() const {
    QStringList found;
    for (QLabel* header : panel()->findChildren<QLabel*>("infoHeader")) found.append(header->text());
    return found;
  }
  bool panelShows(const QString& words) const {
    for (QLabel* label : panel()->findChildren<QLabel*>())
      if (label->text() == words) return true;
    return false;
  }

  bool shoot(const QString& name) {
    QTest::qWait(300);
    return test::saveWindowScreenshot(controller_->window(), "viewer", name);
  }
};

TEST_F(InfoPanelX11Test, PhotoWithExifAndProfileInBothSchemesThenTheBackdropChoice) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open({"photo.jpg", "bare.png", "drawing.svg", "clip.mp4"});
  ASSERT_TRUE(openPanel());
  EXPECT_TRUE(state()->showInfo());
  EXPECT_EQ(panel()->width(), ViewerInfoPanel::kWidth);

  const auto shown = rows();
  ASSERT_GE(shown.size(), 3);
  EXPECT_EQ(shown.front(), std::make_pair(text("desktop.viewer.info.dimensions"), QString::fromUtf8("600 × 400")));
  // A value from the file is shown as the characters it holds, never as markup.
  EXPECT_TRUE(shown.contains(std::make_pair(text("desktop.viewer.info.camera"), QString("<b>x</b>"))));
  for (QLabel* value : panel()->findChildren<QLabel*>("infoValue")) {
    EXPECT_EQ(value->textFormat(), Qt::PlainText);
    EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
  }
  EXPECT_EQ(shown.back(), std::make_pair(text("desktop.viewer.info.colorSpace"), QString("Display P3")));
  EXPECT_EQ(headers(), QStringList({text("desktop.viewer.info.background"), text("desktop.viewer.info.histogram"),
                                    text("desktop.viewer.info.exif"), text("desktop.viewer.info.colorMgmt")}));
  EXPECT_NE(panel()->findChild<ViewerHistogramView*>(), nullptr);
  EXPECT_TRUE(shoot("info-panel-photo-light"));

  // The scheme changes while the panel is open: its background follows.
  theme_.pinScheme(ui::ColorScheme::dark);
  QTest::qWait(100);
  EXPECT_EQ(panel()->grab().toImage().pixelColor(150, panel()->height() - 4), QColor("#131A24"));
  EXPECT_TRUE(shoot("info-panel-photo-dark"));

  // Black, chosen in the panel, turns the canvas black at once.
  auto* choice = panel()->findChild<ui::KVSegmentedBase*>();
  ASSERT_NE(choice, nullptr);
  ASSERT_TRUE(clickCentre(choice->segment(3)));
  ASSERT_TRUE(waitUntil([&] { return state()->background() == KVViewerBackground::black; }));
  ImageCanvasView* canvas = controller_->rootView()->canvas();
  EXPECT_EQ(canvas->grab().toImage().pixelColor(30, canvas->height() / 2), QColor(Qt::black));
  // Chosen elsewhere, the selection moves.
  state()->setBackground(KVViewerBackground::white);
  EXPECT_EQ(choice->selectedIndex(), 2);
}

TEST_F(InfoPanelX11Test, RasterWithoutExtrasSvgAndVideo) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  theme_.pinScheme(ui::ColorScheme::dark);
  open({"bare.png", "drawing.svg", "clip.mp4"});
  ASSERT_TRUE(openPanel());
  EXPECT_TRUE(panelShows(text("desktop.viewer.info.histogramNone")));
  EXPECT_TRUE(panelShows(text("desktop.viewer.info.exifNone")));
  EXPECT_EQ(rows().back().second, text("desktop.viewer.info.colorSpaceNone"));
  EXPECT_EQ(panel()->findChild<ViewerHistogramView*>(), nullptr);

  state()->next();
  ASSERT_TRUE(
      waitUntil([&] { return state()->document() && state()->document()->mediaKind == KVViewerMediaKind::svg; }));
  ASSERT_TRUE(waitUntil([&] { return !rows().isEmpty() && rows().front().second == "SVG"; }));
  EXPECT_EQ(rows().size(), 3);
  EXPECT_EQ(rows()[1].second, QString::fromUtf8("600 × 400"));
  EXPECT_EQ(rows()[2].second, formatByteCount(2'400'000));
  EXPECT_EQ(headers(), QStringList{text("desktop.viewer.info.background")});
  EXPECT_TRUE(shoot("info-panel-svg-dark"));

  state()->next();
  ASSERT_TRUE(waitUntil([&] { return !rows().isEmpty() && rows().front().second == "MP4"; }));
  ASSERT_EQ(rows().size(), 4);
  EXPECT_EQ(rows()[3], std::make_pair(text("desktop.viewer.info.duration"), QString("1:05")));
  EXPECT_TRUE(shoot("info-panel-video-dark"));
}

TEST_F(InfoPanelX11Test, NoDocumentShowsOnlyTheTitleAndTheUnavailableText) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open({"gone.png"});
  ASSERT_TRUE(state()->loadFailed());
  state()->setShowInfo(true);
  ASSERT_TRUE(waitUntil([&] { return panel() != nullptr; }));
  const QList<QLabel*> labels = panel()->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), text("desktop.viewer.info.title"));
  EXPECT_EQ(labels[1]->text(), text("desktop.viewer.info.unavailable"));
  EXPECT_EQ(panel()->findChild<ui::KVSegmentedBase*>(), nullptr);
}

TEST_F(InfoPanelX11Test, StandsBelowTheHeaderItsToggleClosesItAndTheHistogramScalesOnTheInnerBins) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open({"clipped.png"});
  ASSERT_TRUE(openPanel());
  ImageViewerView* root = controller_->rootView();
  ViewerToolButton* toggle = root->toolCluster()->infoButton();
  ASSERT_TRUE(waitUntil([&] { return toggle->selected(); }));
  QTest::qWait(300);  // the panel has slid in
  // No part of the panel lies over the header: every button there is what the pointer reaches.
  const QRect panelArea(panel()->mapTo(root, QPoint()), panel()->size());
  EXPECT_GE(panelArea.top(), root->topBar()->geometry().bottom());
  for (QWidget* button : root->topBar()->findChildren<ViewerControl*>()) {
    if (!button->isVisible()) continue;
    const QPoint centre = button->mapTo(root, button->rect().center());
    QWidget* reached = root->childAt(centre);
    EXPECT_TRUE(reached == button || button->isAncestorOf(reached)) << button->toolTip().toStdString();
  }
  EXPECT_TRUE(shoot("info-panel-below-the-header"));

  // Clipped pixels fill the end bins over 200 times as much as any inner bin; scaled on the inner
  // ones, the middle peak stands at full height. Measured on the painted view: in each column, the
  // highest pixel that is not the box's own colour.
  auto* histogram = panel()->findChild<ViewerHistogramView*>();
  ASSERT_NE(histogram, nullptr);
  const QImage curves = histogram->grab().toImage();
  const QColor box("#EFF3F9");
  const auto columnHeight = [&](int x) {
    for (int y = 0; y < curves.height(); ++y) {
      const QColor c = curves.pixelColor(x, y);
      if (std::abs(c.red() - box.red()) + std::abs(c.green() - box.green()) + std::abs(c.blue() - box.blue()) > 24)
        return double(curves.height() - y) / curves.height();
    }
    return 0.0;
  };
  double peak = 0;
  for (int x = curves.width() / 10; x < curves.width() * 9 / 10; ++x) peak = std::max(peak, columnHeight(x));
  EXPECT_GT(peak, 0.9);
  EXPECT_LT(columnHeight(curves.width() / 10), 0.5);  // the triangle's foot
  EXPECT_TRUE(curves.save(test::screenshotPath("viewer", "histogram-with-clipped-ends"), "PNG"));

  // The toggle in the header closes the panel again.
  ASSERT_TRUE(clickCentre(toggle));
  ASSERT_TRUE(waitUntil([&] { return !state()->showInfo(); }));
  EXPECT_TRUE(waitUntil([&] { return panel() == nullptr; }));
}

TEST(HistogramCurves, ShareOneScaleAndSkipAChannelOfTheWrongLength) {
  QImage image(256, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  std::vector<qint64> red(256, 50), green(255, 100), blue(256, 0);
  for (int i = 150; i < 256; ++i) blue[i] = 100;
  {
    QPainter painter(&image);
    paintHistogramCurves(painter, QRectF(0, 0, 256, 100), {red, green, blue});
  }
  // One scale: blue's 100 reaches the top edge, red's 50 half way.
  EXPECT_GT(qAlpha(image.pixel(220, 3)), 0);
  EXPECT_GT(qAlpha(image.pixel(50, 60)), 0);
  EXPECT_EQ(qAlpha(image.pixel(50, 40)), 0);
  // Green, of 255 entries, is not drawn: under red only red shows.
  const QColor underRed = image.pixelColor(50, 75);
  EXPECT_GT(underRed.red(), 200);
  EXPECT_LT(underRed.green(), 120);
  const QColor top = image.pixelColor(220, 30);
  EXPECT_GT(top.blue(), top.red());
}

}  // namespace
}  // namespace kelvane
