// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The windows' places, sizes and faces as plain data, read by the desktop program and the
// web page alike; nothing here depends on a toolkit.

#include <array>
#include <cstddef>
#include <string_view>

namespace ui {

/// A control's place in twips: left, top, width, height.
struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

/// Twips in one logical pixel.
inline constexpr int TwipsPerPixel = 15;

/// Interface faces in order of preference. A narrow face keeps every caption whole in its
/// box at these sizes; Nimbus Sans Narrow is within half a pixel of Liberation Sans Narrow.
inline constexpr std::array<std::string_view, 5> UiFontFamilies{
    "Liberation Sans Narrow", "Nimbus Sans Narrow", "Arial Narrow", "Liberation Sans", "Arial",
};

/// Point sizes of the windows' texts.
inline constexpr double RegularPoints = 8.25;
inline constexpr double TitlePoints = 13.5;     ///< the satellite's name
inline constexpr double AboutTitlePoints = 9.75; ///< the about box's first line

/// Pixel size of a point size at 96 dots per inch, to the nearest pixel.
constexpr int FontPixels(double points)
{
    return static_cast<int>(points * 96.0 / 72.0 + 0.5);
}

/// Twips geometry of the main window; entry-grid places are relative to the frame.
namespace form1 {

inline constexpr TwipsRect ClientArea{0, 0, 10530, 5175};
inline constexpr TwipsRect Line1{0, 0, 10800, 15};
inline constexpr std::array<TwipsRect, 2> Label4{{{240, 240, 495, 255}, {2040, 240, 375, 255}}};
inline constexpr std::array<TwipsRect, 2> Text3{{{720, 240, 1215, 285}, {2520, 240, 975, 285}}};
inline constexpr TwipsRect Label6{6480, 240, 3975, 375};
inline constexpr TwipsRect Frame1{240, 720, 10215, 1335};
inline constexpr TwipsRect Image1{8640, 2280, 1635, 2220};
inline constexpr TwipsRect Command1{8640, 4680, 735, 375};
inline constexpr TwipsRect CommandExit{9600, 4680, 735, 375};

struct LeftWidth {
    int left;
    int width;
};

inline constexpr std::array<LeftWidth, 16> MnemonicColumns{{
    {360, 255}, {1560, 375}, {2520, 615}, {3720, 495}, {5040, 495}, {6240, 495}, {7320, 495}, {8520, 495},
    {120, 495}, {1440, 375}, {2520, 615}, {3720, 615}, {5040, 495}, {6240, 375}, {7320, 615}, {8520, 615},
}};

inline constexpr std::array<int, 16> DescriptionWidths{
    1695, 1695, 2535, 2415, 2655, 2535, 2535, 2655, 2535, 2295, 2655, 2295, 2535, 2535, 2535, 2175,
};

/// Raw-value box of a channel: two rows of eight.
constexpr TwipsRect Text1(std::size_t i)
{
    return {720 + 1200 * static_cast<int>(i % 8), i < 8 ? 480 : 840, 495, 285};
}

/// Mnemonic left of the raw-value box.
constexpr TwipsRect Label1(std::size_t i)
{
    return {MnemonicColumns[i].left, Text1(i).top, MnemonicColumns[i].width, 255};
}

/// Top of a channel's row in the decoded-value panel: two columns of eight.
constexpr int PanelRowTop(std::size_t i)
{
    return 2280 + 360 * static_cast<int>(i % 8);
}

constexpr TwipsRect Label2(std::size_t i)
{
    return {i < 8 ? 240 : 4560, PanelRowTop(i), DescriptionWidths[i], 255};
}

constexpr TwipsRect Text2(std::size_t i)
{
    return {i < 8 ? 3000 : 7320, PanelRowTop(i), 615, 285};
}

/// Unit label; channels 0 to 9 only.
constexpr TwipsRect Label3(std::size_t i)
{
    return {i < 8 ? 3720 : 8040, PanelRowTop(i), 255, 255};
}

} // namespace form1

/// Twips geometry of the about box.
namespace form2 {

inline constexpr TwipsRect ClientArea{0, 0, 4350, 1950};
inline constexpr TwipsRect Label1{480, 360, 3615, 255};
inline constexpr TwipsRect Label2{840, 720, 2535, 255};
inline constexpr TwipsRect Line1{120, 960, 4080, 15};
inline constexpr TwipsRect Label3{1200, 1080, 2175, 255};
inline constexpr TwipsRect Label4{720, 1440, 3135, 255};
inline constexpr TwipsRect Label5{1080, 1680, 2415, 255};

} // namespace form2

} // namespace ui
