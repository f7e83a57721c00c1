// What the preparation of a system language pair shares: its stages, notices and outcomes, where
// the bar area sits, the preparation's texts, the link to the service's settings, the capability
// mode the settings window picks its translation pane by, and the rule that puts the preparation
// window beside the overlay.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace kelvane {

enum class TranslatePrepNotice { intro, cancelled, notFinished, failed };

struct TranslatePrepStage {
  enum class Kind { prompt, confirming, downloading };
  Kind kind = Kind::prompt;
  TranslatePrepNotice notice = TranslatePrepNotice::intro;  // read for prompt only

  static TranslatePrepStage prompt(TranslatePrepNotice notice) { return {Kind::prompt, notice}; }
  static TranslatePrepStage confirming() { return {Kind::confirming, TranslatePrepNotice::intro}; }
  static TranslatePrepStage downloading() { return {Kind::downloading, TranslatePrepNotice::intro}; }
  bool operator==(const TranslatePrepStage& other) const {
    return kind == other.kind && (kind != Kind::prompt || notice == other.notice);
  }
  // The string-table key of the stage's hint.
  QString hintKey() const;
  QString hintText() const;
};

enum class TranslatePrepOutcome { ready, downloadingInBackground, notFinished, cancelled, failed };
// The outcome's name as the log writes it: "ready", "downloadingInBackground" and so on.
QString prepOutcomeName(TranslatePrepOutcome outcome);

enum class TranslateBarPlacement { below, above, inside };

// The sentence of the preparation bar: both languages when the source is given, not empty and not
// the target's name, else the target alone.
QString prepNeedText(const std::optional<QString>& source, const QString& target);
// The languages named in the preparation window; the target's name as it stands when the source
// does not count.
QString prepLanguagesText(const std::optional<QString>& source, const QString& target);

// Opens the service's translation settings, falling back to its language settings. With no
// service there is nothing to open: nothing happens and nothing is shown.
void openTranslationSettings();

class TranslateEngineSelector;

// 0: system engine ready, 1: local engine ready, 2: screenshot translation unavailable (also before
// any decision, whatever the kernel). The first reads the program's selector.
int screenshotTranslateMode();
int screenshotTranslateMode(const TranslateEngineSelector& selector);

namespace TranslatePrepPlacement {

enum class Side { right, left, below, above, overlap };

struct Placement {
  QRectF frame;
  Side side = Side::right;
};

inline constexpr double kGap = 12;

// Screen coordinates with y pointing up: right of the anchor (tops aligned), left, below (centred),
// above, else inside the anchor's upper-right corner. Always a frame of `size`.
Placement place(QSizeF size, QRectF anchor, QRectF visible);

// A rectangle between y-up screen coordinates and Qt's y-down ones, within a screen whose y-up and
// y-down frames share the span [top, bottom] (`screenHeight` = the virtual desktop's height).
QRectF flipY(const QRectF& rect, double screenHeight);

}  // namespace TranslatePrepPlacement

}  // namespace kelvane
