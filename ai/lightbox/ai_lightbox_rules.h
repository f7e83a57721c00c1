// The lightbox's rules, apart from its view: how a picture is fitted to the stage, what a pinch and
// a double click do to the zoom, when the chevrons page, and the texts of the title and the notice.
// Plain functions of their inputs.
#pragma once

#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

#include "ai_config_records.h"
#include "ai_turn_records.h"

namespace kelvane {

inline constexpr double kAILightboxMinZoom = 1.0;
inline constexpr double kAILightboxMaxZoom = 8.0;
// A pinch that ends at or below this zoom goes back to the fitted view.
inline constexpr double kAILightboxResetZoom = 1.01;
// The change of scale that starts a pinch, and the distance that starts a drag (points).
inline constexpr double kAILightboxPinchStart = 0.01;
inline constexpr double kAILightboxDragStart = 10.0;

// The picture's size on a stage of `available`: scaled to fit, small pictures scaled up too; the
// whole stage when any side is not above 0.
QSizeF aiLightboxFittedSize(QSizeF image, QSizeF available);

// The zoom while a pinch that started at `zoomBase` has the magnification `magnification`: between
// 1 and 8.
double aiLightboxPinchZoom(double zoomBase, double magnification);
// Whether a pinch that ends at `zoom` goes back to the fitted view.
bool aiLightboxPinchEndResets(double zoom);

// The zoom that shows an image `imageWidth` pixels wide at one image pixel per screen pixel, when
// its fitted width is `fittedWidth` points on a screen of `devicePixelRatio` (none: no screen,
// taken as a ratio of 2). Never below 1; not bounded by the pinch's maximum.
double aiLightboxActualSizeZoom(double imageWidth, double fittedWidth, std::optional<double> devicePixelRatio);

// The chevrons: back from any image after the first, forward to any image before the last.
bool aiLightboxCanGoBack(qint64 index);
bool aiLightboxCanGoForward(qint64 index, qint64 count);

// The title: for a vector result the template's name and the prompt joined by " · " (empty parts
// dropped), for anything else the prompt. The prompt is the one fetched for the image, else the
// text the user sent, else empty; the template's name the echo's (even an empty one), else the
// catalog's vectorisation template's.
struct AILightboxTitleInputs {
  bool vector = false;
  std::optional<QString> fetchedPrompt;
  std::optional<QString> echoText;
  std::optional<QString> echoTemplateName;  // the echo's own, when it has an echo with one
  std::optional<QString> vectorTemplateName;
};
QString aiLightboxTitle(const AILightboxTitleInputs& inputs);

// The key that ends the notice of a bitmap (or of no image): the image's explicit mark, else the
// configuration's, where no configuration or no value counts as marked.
QString aiLightboxNoticeTailKey(const std::optional<AIImageInfo>& image, const std::optional<AIConfig>& config);

// One run of the notice: its text (from the string table) and whether it is the lead (semibold
// white; the others white at 0.66).
struct AILightboxNoticeRun {
  QString text;
  bool lead = false;
  bool operator==(const AILightboxNoticeRun&) const = default;
};
// The notice's runs in order: for a vector result the preview line (ending in a line break), the
// lead and the meta line; otherwise the lead and the tail.
std::vector<AILightboxNoticeRun> aiLightboxNotice(const std::optional<AIImageInfo>& image,
                                                  const std::optional<AIConfig>& config);

// A current image that is a vector result.
bool aiLightboxIsVector(const std::optional<AIImageInfo>& image);

}  // namespace kelvane
