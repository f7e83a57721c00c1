// Shared by the tests of the local engine's controls: a record of the thirteen actions that notes
// each call as "name" or "name code", a catalog of four languages over the fake packs, and the
// folder the controls' screens go to (build/screenshots/translate/local/).
#pragma once

#include <QAbstractButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "desktop_testing.h"
#include "fake_langpacks.h"
#include "local_session.h"

namespace kelvane::test {

inline const QString kLocalTopic = QStringLiteral("translate/local");

struct RecordedActions {
  QStringList calls;

  TranslateLocalActions actions() {
    TranslateLocalActions a;
    const auto plain = [this](const char* name) { return [this, name] { calls << QString::fromLatin1(name); }; };
    const auto coded = [this](const char* name) {
      return [this, name](const QString& code) { calls << QString::fromLatin1(name) + QLatin1Char(' ') + code; };
    };
    a.toggleMenu = plain("toggleMenu");
    a.pick = coded("pick");
    a.download = coded("download");
    a.confirmMetered = coded("confirmMetered");
    a.dismissNotice = plain("dismissNotice");
    a.cancelDownload = coded("cancelDownload");
    a.retry = coded("retry");
    a.manage = plain("manage");
    a.openGeneral = plain("openGeneral");
    a.downloadMissing = plain("downloadMissing");
    a.missingDownload = plain("missingDownload");
    a.missingConfirmMetered = plain("missingConfirmMetered");
    a.missingCancel = plain("missingCancel");
    return a;
  }
};

// Japanese, Simplified Chinese, German and French with their download sizes, and "en" as the pivot.
inline void fourLanguages(FakeLangPacks& packs) {
  packs.catalog = {FakeLangPacks::language(QStringLiteral("ja"), QStringLiteral("Japanese"), 40'000'000),
                   FakeLangPacks::language(QStringLiteral("zh-Hans"), QStringLiteral("Chinese"), 300'000'000),
                   FakeLangPacks::language(QStringLiteral("de"), QStringLiteral("German"), 25'000'000),
                   FakeLangPacks::language(QStringLiteral("fr"), QStringLiteral("French"), 0),
                   LangPackInfo{QStringLiteral("en"), QStringLiteral("English"), {}, 0, 0}};
}

// A left click in the middle of `widget`, as the pointer would give it.
inline void click(QWidget* widget, QPoint at = QPoint(-1, -1)) {
  if (at.x() < 0) at = widget->rect().center();
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// Saves what `widget` draws (offscreen: its own rendering) as build/screenshots/translate/local/<name>.png.
inline bool saveShot(QWidget* widget, const QString& name) {
  return widget->grab().save(screenshotPath(kLocalTopic, name));
}

// Runs the event loop until nothing is left of the current turn.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace kelvane::test
