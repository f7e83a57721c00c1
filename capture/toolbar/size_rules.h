// The number rules of the size control: reading a typed size, rounding, clamping and the stepper.
// Nothing here depends on the process locale.
#pragma once

#include <QString>

#include <optional>

namespace kelvane {

struct SizeRange {
  double lower = 0;
  double upper = 0;
};

// Nearest whole number, halves away from zero; -0 comes back as 0.
double roundSizeHalfAway(double value);

// The number of a typed size: spaces and tabs trimmed from both ends (line breaks are not), then
// the whole remainder must be one decimal floating-point number ("+7", "1e1", "inf" and "-inf"
// included). Empty text, letters, inner blanks, a second decimal point and not-a-number give none.
std::optional<double> parseSizeText(const QString& text);

// What the field shows for a value: the rounded value as a decimal integer.
QString sizeFieldText(double value);

// The value a committed text writes: the parsed number rounded, raised to the lower bound when at
// or below it, then lowered to the upper bound when above it. None when the text is rejected, in
// which case the value stays.
std::optional<double> committedSize(const QString& text, SizeRange range);

// A stepped value kept inside the range.
double steppedSize(double value, SizeRange range);

}  // namespace kelvane
