// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/twipslayout.h"

#include <QRect>

namespace ui {

/// The place in logical pixels.
constexpr QRect ToPixels(TwipsRect r)
{
    return {r.left / TwipsPerPixel, r.top / TwipsPerPixel, r.width / TwipsPerPixel, r.height / TwipsPerPixel};
}

} // namespace ui
