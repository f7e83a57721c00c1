// Shared by the desktop tests of the local engine's road: the page of Chinese text they capture,
// clicks with xdotool, screens of the whole display under build/screenshots/translate/local/, and
// the local engine's services over the test kernel under a translator of the test's own.
#pragma once

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "chinese_page.h"
#include "desktop_testing.h"
#include "kernel_testing.h"
#include "local_engine.h"
#include "ui_glossary.h"

namespace kelvane::test {

inline const QString kRoadTopic = QStringLiteral("translate/local");

// The whole display as build/screenshots/translate/local/<name>.png.
inline void dumpRoot(const QString& name) {
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), screenshotPath(kRoadTopic, name)}),
            0);
}

// A left click in the middle of `widget`, through the X server.
inline bool clickAt(QWidget* widget) {
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}) &&
         xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// What the screen shows in `area` (global, logical), as a capture does.
inline QImage grabScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The program's services with the test kernel (opened from the build, not from beside the program)
// under `translator`, and `target` as the saved choice.
inline TranslateLocalEngineServices testKernelServices(LocalTranslator& translator,
                                                       std::function<std::optional<QString>()> target) {
  TranslateLocalEngineServices e = TranslateLocalEngineServices::live();
  e.kernelAvailable = [] { return true; };
  e.translate = [&translator](TranslateLocalRun run) {
    auto kernel = std::make_shared<KVLocalKernel>(translator, testKernel());
    return LocalTranslatePipeline::start(std::move(run.paragraphs), std::move(run.target),
                                         KVLanguageDetector(std::move(run.knownCodes)), std::move(run.models),
                                         std::move(kernel), KVUIGlossary::shared());
  };
  e.hold = [&translator] { translator.hold(); };
  e.release = [&translator] { translator.release(); };
  e.savedTarget = std::move(target);
  return e;
}

}  // namespace kelvane::test
