// The QR result panel over a model with fake codes: rows and dividers in reading order, the lines
// and buttons of each kind, the copied label's timing, and opening only after the capture ends,
// with mail links rebuilt from their parsed parts.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QUrlQuery>

#include "desktop_testing.h"
#include "l10n.h"
#include "qr_result_panel.h"
#include "toolbar_testing.h"

namespace kelvane::toolbar {
namespace {

using l10n::localizedString;

// Runs the result panel over a real overlay model whose code detector is replaced by one returning
// chosen payloads. withCodes() goes through the model's own steps, confirming a selection and then
// scanning, before it builds the panel. Tests read the rows and find buttons by their localised
// titles. A virtual clock drives the copied label, and a replaced opener records links instead of
// launching them. The last test calls the link and coordinate helpers directly.
QString action(const char* word) { return qrActionTitle(QString::fromLatin1(word)); }

class QRResultPanelTest : public ::testing::Test {
 protected:
  // A model whose capture holds `payloads`, stacked top to bottom inside the selection.
  void withCodes(const QStringList& payloads, bool reversed = false) {
    // Sets up the test home before the model and its live services are created.
    kelvane::test::programHome();
    KVCapturedScreen screen;
    screen.image = QImage(400, 400, QImage::Format_ARGB32_Premultiplied);
    screen.image.fill(Qt::white);
    screen.pointSize = QSizeF(400, 400);
    screen.scale = 1;
    std::vector<KVQRCode> codes;
    // Each code is 50 high and starts 60 below the one before. Reversed, three payloads get tops
    // of 140, 80 and 20 while the list keeps its order, so position and list order disagree.
    for (int i = 0; i < payloads.size(); ++i)
      codes.push_back({payloads[i], QRectF(20, 20 + (reversed ? payloads.size() - 1 - i : i) * 60, 50, 50)});
    KVOverlayServices services = KVOverlayServices::live();
    // The list is captured by value because the model keeps this function after withCodes() has
    // returned and its local list is gone.
    services.detectQRCodes = [codes](const QImage&, QSizeF) { return codes; };
    model_ = std::make_unique<KVOverlayModel>(screen, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot,
                                              services);
    model_->confirmSelection(QRectF(0, 0, 400, 400));
    model_->scanQRCodesOnce();
    // The scan's results may arrive later, so the panel is built once the model holds codes.
    ASSERT_TRUE(kelvane::test::waitUntil([this] { return !model_->qrCodes().empty(); }));
    panel_ = std::make_unique<QRResultPanel>(*model_, ui::ColorScheme::light, nullptr, &clock_);
  }
  QStringList titles(int row) const {
    QStringList out;
    for (QRActionButton* b : panel_->buttons(row)) out << b->title();
    return out;
  }
  QRActionButton* button(int row, const char* word) const {
    for (QRActionButton* b : panel_->buttons(row))
      if (b->title() == action(word)) return b;
    // Null means the row has no button with that title, so callers check the result before
    // clicking where a missing button is possible.
    return nullptr;
  }

  // Declared first so that it is destroyed last: the panel holds a pointer to the clock and a
  // reference to the model, and members are destroyed in reverse order.
  VirtualClock clock_{WallTime{}};
  std::unique_ptr<KVOverlayModel> model_;
  std::unique_ptr<QRResultPanel> panel_;
};

TEST_F(QRResultPanelTest, RowsAndDividersInReadingOrder) {
  withCodes({QStringLiteral("one")});
  EXPECT_EQ(panel_->rowCount(), 1);
  // Dividers stand between rows, one fewer than the rows: none for a single row, two for three.
  EXPECT_EQ(panel_->dividerCount(), 0);
  withCodes({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}, true);
  ASSERT_EQ(panel_->rowCount(), 3);
  EXPECT_EQ(panel_->dividerCount(), 2);
  // Stacked bottom-up in the capture: the top one is listed first.
  EXPECT_EQ(panel_->lines(0), QStringList{QStringLiteral("third")});
  EXPECT_EQ(panel_->lines(2), QStringList{QStringLiteral("first")});
}

TEST_F(QRResultPanelTest, LinesAndButtonsByKind) {
  const QString longText = QStringLiteral("line one\nline two\nline three\nline four\nline five");
  // A selection lists three codes at most.
  withCodes({QStringLiteral("https://example.com/a?b=1"), QStringLiteral("WIFI:S:Home;T:nopass;;"),
             QStringLiteral("geo:31.2,121")});
  ASSERT_EQ(panel_->rowCount(), 3);
  // A web link shows its host on a line of its own above the full address, so the destination can
  // be read at a glance.
  EXPECT_EQ(panel_->lines(0),
            (QStringList{QStringLiteral("example.com"), QStringLiteral("https://example.com/a?b=1")}));
  EXPECT_EQ(titles(0), (QStringList{action("open"), action("copyLink")}));
  EXPECT_EQ(panel_->lines(1),
            (QStringList{QStringLiteral("Home"),
                         localizedString(QStringLiteral("desktop.screenshot.qr.passwordLine"),
                                         {localizedString(QStringLiteral("desktop.screenshot.qr.noPassword"))})}));
  // An open network has no password to copy, so the name is the one thing offered.
  EXPECT_EQ(titles(1), QStringList{action("copySSID")});
  EXPECT_EQ(panel_->lines(2), QStringList{QStringLiteral("31.2, 121.0")});
  EXPECT_EQ(titles(2), (QStringList{action("openMap"), action("copyCoords")}));
  EXPECT_EQ(button(2, "copyCoords")->copyText(), QStringLiteral("31.2, 121.0"));
  withCodes({QStringLiteral("BEGIN:VCARD\nTEL:+861234\nEND:VCARD"), longText});
  ASSERT_EQ(panel_->rowCount(), 2);
  // A card without a name shows (and copies) the whole payload.
  EXPECT_EQ(button(0, "copy")->copyText(), QStringLiteral("BEGIN:VCARD\nTEL:+861234\nEND:VCARD"));
  EXPECT_TRUE(panel_->lines(0).value(0).startsWith(QStringLiteral("BEGIN:VCARD")));
  // Plain text shows at most three lines.
  EXPECT_EQ(panel_->lines(1).value(0).split(QLatin1Char('\n')).size(), 3);
  // The display is cut to three of the five lines, but copying still gives the whole payload.
  EXPECT_EQ(button(1, "copyText")->copyText(), longText);
  // A web link without a host is never opened: it is listed as text, to copy only.
  withCodes({QStringLiteral("https:///no-host/path")});
  ASSERT_EQ(panel_->rowCount(), 1);
  EXPECT_EQ(panel_->lines(0), QStringList{QStringLiteral("https:///no-host/path")});
  EXPECT_EQ(titles(0), QStringList{action("copyText")});
}

TEST_F(QRResultPanelTest, CopiedLabelLastsPastTheLastClick) {
  withCodes({QStringLiteral("hello")});
  QRActionButton* copy = button(0, "copyText");
  ASSERT_TRUE(copy);
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_TRUE(copy->copied());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
  // The second click, at 1000 ms, has to restart the label's time. At 2100 ms it still shows, 1100
  // ms after that click; at 2200 ms it is gone. Had the first click's timer kept running, the
  // label would have vanished before 2100 ms.
  clock_.advance(std::chrono::milliseconds(1000));
  QTest::mouseClick(copy, Qt::LeftButton);
  clock_.advance(std::chrono::milliseconds(1100));
  EXPECT_TRUE(copy->copied());
  clock_.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(copy->copied());
}

TEST_F(QRResultPanelTest, OpensAfterCancellingWithRebuiltMailLinks) {
  QStringList log;
  // The opener is shared by all panels, so it is put back at the end; the replacement refers to
  // log, which does not outlive this test.
  const auto previous = QRResultPanel::opener;
  QRResultPanel::opener = [&log](const QUrl& url) {
    log << QStringLiteral("open ") + url.toString(QUrl::FullyEncoded);
  };
  withCodes({QStringLiteral("https://example.com/x"),
             QStringLiteral("MAILTO:boss@example.com?subject=Hi%20there&attach=/home/me/.ssh/id_rsa")});
  // Set after withCodes(), which makes a new model and would drop a handler set earlier.
  model_->onCancel = [&log] { log << QStringLiteral("cancel"); };
  QTest::mouseClick(button(0, "open"), Qt::LeftButton);
  // The order matters: the capture is cancelled first, and then the link is opened.
  EXPECT_EQ(log, (QStringList{QStringLiteral("cancel"), QStringLiteral("open https://example.com/x")}));
  log.clear();
  QRActionButton* compose = button(1, "compose");
  ASSERT_TRUE(compose);
  QTest::mouseClick(compose, Qt::LeftButton);
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[0], QStringLiteral("cancel"));
  // Skips the five characters of the "open " prefix to leave the bare link.
  const QUrl opened(log[1].mid(5));
  EXPECT_EQ(opened.scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(opened.path(), QStringLiteral("boss@example.com"));
  const QUrlQuery query(opened);
  EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Hi there"));
  // The new link carries the parsed address and subject; the attach parameter, which names a local
  // file, is left behind.
  EXPECT_FALSE(query.hasQueryItem(QStringLiteral("attach")));
  QRResultPanel::opener = previous;
}

TEST(QRLinks, MapAndCoordinates) {
  // Whole numbers gain a ".0", while fractions keep their digits, so 121 becomes 121.0 and -0.125
  // stays as it is.
  EXPECT_EQ(coordinateText(121), QStringLiteral("121.0"));
  EXPECT_EQ(coordinateText(31.2), QStringLiteral("31.2"));
  EXPECT_EQ(coordinateText(-0.125), QStringLiteral("-0.125"));
  const auto map = qrMapLink({31.2, 121});
  ASSERT_TRUE(map);
  EXPECT_EQ(map->scheme(), QStringLiteral("https"));
  EXPECT_EQ(map->host(), QStringLiteral("www.openstreetmap.org"));
  // The same latitude and longitude text goes into several query parameters and again into the
  // fragment, in that order each time.
  EXPECT_EQ(map->query(), QStringLiteral("ll=31.2,121.0&q=31.2,121.0&mlat=31.2&mlon=121.0"));
  EXPECT_EQ(map->fragment(), QStringLiteral("map=16/31.2/121.0"));
  // An empty address gives no link at all, rather than a mail link without a recipient.
  EXPECT_FALSE(qrMailLink({QString(), std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace kelvane::toolbar
