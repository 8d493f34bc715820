// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The order in which Tab moves through the main window, for both front ends.

#include "telemetry/channeltable.h"

#include <array>
#include <cstddef>

namespace ui {

/// A kind of control of the main window that takes the focus.
enum class FocusControl { Text3, CommandExit, Text2, Text1, Command1 };

/// One control in the focus order: its kind and its index in its control array.
struct FocusStop {
    FocusControl Control = FocusControl::Text3;
    std::size_t Index = 0;

    friend constexpr bool operator==(FocusStop, FocusStop) = default;
};

/// Time, date, Exit, the decoded boxes from the last up, the raw boxes in channel order, Save:
/// the raw boxes follow one another and Save comes right after the last of them.
inline constexpr std::array<FocusStop, 4 + 2 * telemetry::ChannelCount> Form1FocusOrder = [] {
    std::array<FocusStop, 4 + 2 * telemetry::ChannelCount> order{};
    std::size_t at = 0;
    order[at++] = {FocusControl::Text3, 1};
    order[at++] = {FocusControl::Text3, 0};
    order[at++] = {FocusControl::CommandExit, 0};
    for (std::size_t i = telemetry::ChannelCount; i-- > 0;)
        order[at++] = {FocusControl::Text2, i};
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        order[at++] = {FocusControl::Text1, i};
    order[at++] = {FocusControl::Command1, 0};
    return order;
}();

} // namespace ui
