// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace telemetry {

/// An opaque screen colour as red, green and blue, 0 to 255 each.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend constexpr bool operator==(Rgb, Rgb) = default;
};

/// Background of the main window, its labels and the untouched decoded boxes.
inline constexpr Rgb PanelGrey{224, 224, 224};
/// A raw number inside its channel's normal range.
inline constexpr Rgb InRangeColour{192, 255, 192};
/// A raw number outside its channel's normal range.
inline constexpr Rgb OutOfRangeColour{255, 192, 192};
/// Text colour of the satellite's name.
inline constexpr Rgb Navy{0, 0, 128};

} // namespace telemetry
