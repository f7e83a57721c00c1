// The small values of a screen recording: what the user chose (format, height class, frame rate,
// cursor, sound), the microphones on offer, and the pixel sizes a target turns into.
#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "capture_types.h"

namespace kelvane {

enum class KVRecordFormat { mp4, gif };

// Caps the height of the output; the width follows the same factor.
enum class KVRecordResolution { original, p1080, p720, p480 };

inline constexpr std::array<KVRecordResolution, 4> kAllRecordResolutions = {
    KVRecordResolution::original, KVRecordResolution::p1080, KVRecordResolution::p720, KVRecordResolution::p480};

// The case name ("original", "p1080", ...).
QString rawValue(KVRecordResolution resolution);
// None for any string that is not a case name.
std::optional<KVRecordResolution> recordResolutionFromRaw(std::string_view raw);
// The height cap in pixels; none for `original`.
std::optional<int> heightCap(KVRecordResolution resolution);

struct KVRecordSettings {
  bool systemAudio = true;             // MP4 only, and only while no microphone is chosen
  std::optional<QString> micDeviceID;  // the `id` of a KVMicDevice; none records no microphone
  bool gifCompress = true;             // GIF through the image engine, else the plain GIF writer
  KVRecordFormat format = KVRecordFormat::mp4;
  KVRecordResolution resolution = KVRecordResolution::p1080;
  int fps = 30;
  bool showsCursor = true;
  int timerSeconds = 0;  // countdown before the recording; the recorder does not use it
};

struct KVMicDevice {
  QString id;    // the sound server's source name
  QString name;  // its description
  bool operator==(const KVMicDevice&) const = default;
};

// Recording targets compare by case and payload.
inline bool operator==(const KVRecordTarget::Region& a, const KVRecordTarget::Region& b) { return a.rect == b.rect; }
inline bool operator==(const KVRecordTarget::Window& a, const KVRecordTarget::Window& b) {
  return a.id == b.id && a.rect == b.rect;
}
inline bool operator==(const KVRecordTarget::Full&, const KVRecordTarget::Full&) { return true; }

// 2 below 3, an odd number one less, an even number itself.
int evenSize(long long n);
// Rounded half away from zero, then made even.
int evenRounded(double value);

// The pixel sizes of one recording.
struct KVRecordSizes {
  int captureW = 0, captureH = 0;  // the grabbed picture
  std::optional<QRect> cropPx;     // region targets: the part of the grab that is recorded
  int contentW = 0, contentH = 0;  // the recorded content, even
  double renderScale = 1.0;        // content to output
  int outW = 0, outH = 0;          // MP4 frames, even
  int gifW = 0, gifH = 0;          // GIF frames, even, long edge at most kGifLongEdge
  bool operator==(const KVRecordSizes&) const = default;
};

inline constexpr double kGifLongEdge = 1600;

// `imageW` x `imageH` is the display's pixel size, `scale` its pixels per point.
KVRecordSizes computeRecordSizes(const KVRecordTarget::Kind& kind, int imageW, int imageH, double scale,
                                 KVRecordResolution resolution);
KVRecordSizes computeRecordSizes(const KVRecordTarget& target, KVRecordResolution resolution);

}  // namespace kelvane
