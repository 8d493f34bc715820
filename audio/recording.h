// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a recording gives a listener: whether a file is one, and the frames and received text
// of its decoder's events, each with its time in the recording or in UTC.

#include "cw/decoder.h"
#include "cw/recordingname.h"
#include "received/reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

/// Whether the name ends in an extension of a sound format that can be read, whatever its case.
bool HasRecordingExtension(std::string_view path);

/// Whether the first bytes of a file are those of a sound format that can be read.
bool HasRecordingHeader(std::string_view head);

/// Whether a file is a recording rather than text: by its extension, else by its first bytes.
/// A file that cannot be opened counts as a recording only by its extension.
bool IsRecording(const std::string &path);

/// The first bytes HasRecordingHeader needs.
inline constexpr std::size_t RecordingHeaderBytes = 12;

/// A frame heard in sound, with the text the decoder gave for it.
struct HeardFrame {
    received::Frame Frame;
    /// "RS30 120 77 ... RS30", '?' for each unread digit.
    std::string Text;
};

/// The moment `seconds` into a recording: UTC when its start is known, else no time.
std::optional<received::UtcTime> MomentOf(const std::optional<cw::RecordingStart> &start, double seconds);

/// "2026-12-22T06:40:15Z" when the start is known, else the offset "+00:00:03.0".
std::string MomentText(const std::optional<cw::RecordingStart> &start, double seconds);

/// The frames among a decoder's transmissions, in order; each has its offset and, when the
/// start is known, its UTC time. Text that does not fit a frame gives none.
std::vector<HeardFrame> HeardFrames(const std::vector<cw::Event> &events, const std::optional<cw::RecordingStart> &start);

/// The frame of one transmission, if it is one.
std::optional<HeardFrame> HeardFrameOf(const cw::Transmission &transmission, const std::optional<cw::RecordingStart> &start);

/// Every transmission's text, one a line, after its moment and a tab.
std::vector<std::string> TimedLines(const std::vector<cw::Event> &events, const std::optional<cw::RecordingStart> &start);

} // namespace audio
