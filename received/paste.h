// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a text pasted into a raw box does to the frame's boxes.

#include "reader.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace received {

/// A paste that fills boxes. A channel without a slot keeps its box's text; a Read slot fills
/// it; an Unread or Absent slot empties it, and the listener is told.
struct PastePlan {
    std::array<std::optional<Slot>, telemetry::ChannelCount> Channels;
    /// Numbers that would have gone past MRXB.
    std::size_t LeftOut = 0;
    /// Frames found in the text; the plan fills the last.
    std::size_t FrameCount = 0;
    /// When the frame filled was received, if its line said.
    std::optional<UtcTime> Received;

    friend bool operator==(const PastePlan &, const PastePlan &) = default;
};

/// The boxes a paste into box `box` fills, or nothing when the text holds no frame (no
/// marker followed by a number, no named value, fewer than four numbers): then it pastes
/// into that box alone. A marked frame, or 16 numbers, fills US to MRXB; four to fifteen
/// unmarked numbers fill from `box` onward and never past MRXB; named values go to their
/// channels.
std::optional<PastePlan> PlanPaste(std::string_view text, std::size_t box);
std::optional<PastePlan> PlanPaste(std::u16string_view text, std::size_t box);

/// The boxes one frame fills when pasted into box `box`, by PlanPaste's rule; FrameCount is 1.
PastePlan PlanFrame(const Frame &frame, std::size_t box);

/// The first channel that the paste leaves empty, where the listener types next.
std::optional<std::size_t> FirstEmptied(const PastePlan &plan);

/// What the paste did, for the eye and the ear:
/// "Filled 15 channels. TTXA not read (copied as 1?0)."
std::string PasteMessage(const PastePlan &plan);

/// One line for a list of frames: "`when`: 120 77 96 12 8 7 ... TTXA not read." with the
/// first `shown` values, "?" for one not read or absent; `when` is the reception time or line.
std::string FrameSummary(const Frame &frame, std::string_view when, std::size_t shown = 6);

} // namespace received
