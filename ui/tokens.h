// The shared design tokens: the brand gradients and their end colours, the colour drawn on them,
// and the five shadow lists of cards, raised surfaces, overlays, docks and primary buttons. Each is
// built once, on first use, on the GUI thread.
#pragma once

#include <QColor>
#include <QLinearGradient>

#include "shadow.h"

namespace kelvane::ui {

// #4E9BF8 to #26C0D2 from the top-leading to the bottom-trailing corner.
const QLinearGradient& brandGradient();
// The same at opacity 0.1.
const QLinearGradient& brandGradientSoft();
QColor brandGradientStartColor();
QColor brandGradientEndColor();
// The foreground on brandGradient fills: white.
QColor onBrandColor();

// Resting cards, composers, toolbars, banners, small panels.
const KVShadowList& cardShadow();
// Menus, floating chips, hovered cards.
const KVShadowList& raisedShadow();
// Modals, sheets, toasts, floating review panels.
const KVShadowList& overlayShadow();
// Docks pinned to the bottom of a pane (cast upwards).
const KVShadowList& dockShadow();
// Primary buttons.
const KVShadowList& brandGlowShadow();

}  // namespace kelvane::ui
