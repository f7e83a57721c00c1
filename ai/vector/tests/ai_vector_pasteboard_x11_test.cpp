// The SVG copy on a real desktop (scripts/x11-session): another X client (xclip) finds the drawing
// under image/svg+xml and as text, without the script and the handler of the service's document;
// what cannot be copied leaves the clipboard as it was. The pasted drawing, drawn by rsvg-convert
// beside the pasted text in a plain text editor, is kept under build/screenshots/ai/vector/.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ai_vector_pasteboard.h"
#include "desktop_testing.h"
#include "locations.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-vector-test", [] { test::programHome(); });

QByteArray fixture(const char* name) {
  QFile file(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) + QStringLiteral("/ai/vector/tests/fixtures/") +
             QString::fromLatin1(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

// What another X client reads from the clipboard; this process serves the request meanwhile.
QByteArray xclipRead(const QStringList& arguments) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              QStringList{QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")} + arguments);
  EXPECT_TRUE(test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 120000));
  return xclip.readAllStandardOutput();
}

TEST(AIVectorPasteboardX11, TheCopyCarriesTheSanitisedDrawingUnderBothTypes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip", "rsvg-convert");
  QClipboard& clipboard = *QApplication::clipboard();
  const QByteArray service = fixture("scripted.svg");
  ASSERT_TRUE(service.contains("<script"));
  ASSERT_TRUE(copySVGToPasteboard(service, clipboard));

  const QByteArray targets = xclipRead({QStringLiteral("-t"), QStringLiteral("TARGETS")});
  EXPECT_TRUE(targets.split('\n').contains("image/svg+xml")) << targets.toStdString();
  const QByteArray svg = xclipRead({QStringLiteral("-t"), QStringLiteral("image/svg+xml")});
  const QByteArray text = xclipRead({QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
  EXPECT_EQ(svg, text);
  EXPECT_TRUE(svg.contains("<rect")) << svg.toStdString();
  EXPECT_FALSE(svg.contains("script")) << svg.toStdString();
  EXPECT_FALSE(svg.contains("onload")) << svg.toStdString();
  EXPECT_FALSE(svg.contains("alert")) << svg.toStdString();

  // The pasted document draws: rsvg-convert makes the picture shown beside the pasted text.
  QTemporaryDir folder;
  QFile pasted(folder.filePath(QStringLiteral("pasted.svg")));
  ASSERT_TRUE(pasted.open(QIODevice::WriteOnly));
  pasted.write(svg);
  pasted.close();
  QProcess rsvg;
  rsvg.start(QStringLiteral("rsvg-convert"), {QStringLiteral("-w"), QStringLiteral("160"), pasted.fileName(),
                                              QStringLiteral("-o"), folder.filePath(QStringLiteral("pasted.png"))});
  ASSERT_TRUE(rsvg.waitForFinished(-1));
  ASSERT_EQ(rsvg.exitCode(), 0) << rsvg.readAllStandardError().toStdString();
  const QPixmap drawing(folder.filePath(QStringLiteral("pasted.png")));
  ASSERT_FALSE(drawing.isNull());

  QWidget window;
  window.setWindowTitle(QStringLiteral("pasted.svg"));
  auto* layout = new QHBoxLayout(&window);
  auto* editor = new QPlainTextEdit;
  editor->setMinimumSize(520, 200);
  layout->addWidget(editor);
  auto* picture = new QLabel;
  picture->setPixmap(drawing);
  layout->addWidget(picture);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  // The editor pastes what the clipboard holds, as a user's Ctrl+V does.
  editor->setFocus();
  editor->paste();
  EXPECT_EQ(editor->toPlainText().toUtf8(), text);
  // Painted now, so that the X server has the pasted text before the screenshot is read from it.
  window.repaint();
  QApplication::sync();
  EXPECT_TRUE(test::saveWindowScreenshot(&window, QStringLiteral("ai/vector"), QStringLiteral("copy-svg-pasted")));
}

TEST(AIVectorPasteboardX11, WhatCannotBeCopiedLeavesTheClipboardAsItWas) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip");
  QClipboard& clipboard = *QApplication::clipboard();
  const struct {
    const char* what;
    QByteArray bytes;
  } refused[] = {
      {"not UTF-8", QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><text>\xff\xfe</text></svg>")},
      {"an HTML page", fixture("error_page.html")},
      {"a comment first", fixture("comment_first.svg")},
      {"a DTD the sanitiser refuses", QByteArray("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x \"y\">]>"
                                                 "<svg xmlns=\"http://www.w3.org/2000/svg\">&x;</svg>")},
  };
  for (const auto& c : refused) {
    clipboard.setText(QStringLiteral("before"));
    EXPECT_EQ(xclipRead({}), "before") << c.what;
    EXPECT_FALSE(copySVGToPasteboard(c.bytes, clipboard)) << c.what;
    EXPECT_EQ(xclipRead({}), "before") << c.what;
    EXPECT_FALSE(xclipRead({QStringLiteral("-t"), QStringLiteral("TARGETS")}).contains("image/svg+xml")) << c.what;
  }
}

}  // namespace
}  // namespace kelvane
