// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Frames found in received text: a pasted line, a text file, a CW decoder's log.

#include "telemetry/channeltable.h"
#include "telemetry/utctime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace received {

/// What a frame holds for one channel.
enum class SlotState : std::uint8_t { Absent, Read, Unread };

/// One channel of a received frame.
struct Slot {
    SlotState State = SlotState::Absent;
    /// Read: the number's digits, cut letters turned into digits; Unread: the group as copied.
    std::string Text;

    friend bool operator==(const Slot &, const Slot &) = default;
};

/// The channels of a frame, in channel order.
using Slots = std::array<Slot, telemetry::ChannelCount>;

/// A moment in UTC, to the second.
using UtcTime = telemetry::UtcTime;

/// One frame found in received text.
struct Frame {
    Slots Values;
    /// When it was received, from the time stamp that begins its line.
    std::optional<UtcTime> Received;
    /// Seconds from the start of a recording, for frames decoded from sound; text gives none.
    std::optional<double> Offset;
    /// Line of the text it came from, counted from 1.
    std::size_t Line = 0;
    /// Whether it followed the satellite's call sign "RS30".
    bool Marked = false;
    /// Whether any value was placed by a mnemonic.
    bool Named = false;
    /// Read and unread numbers placed.
    std::size_t NumberCount = 0;

    friend bool operator==(const Frame &, const Frame &) = default;
};

/// Called with each frame found, which lives only for the call.
using FrameSink = std::function<void(const Frame &)>;

/// Hands every frame of UTF-8 text to the sink, in the order received, keeping none: a long
/// log costs the memory of one frame. A line holding NUL, other control characters or
/// invalid UTF-8 is no text and gives none.
void ForEachFrame(std::string_view text, const FrameSink &sink);

/// Every frame in UTF-8 text, in the order received. A line holding NUL, other control
/// characters or invalid UTF-8 is no text and gives none.
std::vector<Frame> ReadFrames(std::string_view text);

/// Every frame in 16-bit text, as ReadFrames of its UTF-8.
std::vector<Frame> ReadFrames(std::u16string_view text);

/// The channel whose mnemonic the group is, whatever its case.
std::optional<std::size_t> ChannelByMnemonic(std::string_view group);

/// "2026-12-22T06:40:12Z".
std::string IsoTime(const UtcTime &time);

/// "+00:01:05.3": an offset into a recording, to a tenth of a second.
std::string OffsetText(double seconds);

/// When the frame was received: its UTC time, else its offset into a recording, else empty.
std::string ReceivedText(const Frame &frame);

/// The frame's values separated by single blanks, "?" for an unread or absent channel.
std::string RawLine(const Frame &frame);

} // namespace received
