// A colour role as the views write it: the light and the dark hex value, each with its own opacity,
// resolved for the scheme in use.
#pragma once

#include <QColor>

#include "color_value.h"
#include "theme.h"

namespace kelvane::ui {

struct ColorPair {
  const char* light;
  const char* dark;
  double lightOpacity = 1.0;
  double darkOpacity = 1.0;

  // GUI thread only (hex texts go through the colour cache).
  QColor in(ColorScheme scheme) const {
    const bool isDark = scheme == ColorScheme::dark;
    QColor color = cachedHexColor(isDark ? dark : light);
    color.setAlphaF(static_cast<float>(isDark ? darkOpacity : lightOpacity));
    return color;
  }
};

}  // namespace kelvane::ui
