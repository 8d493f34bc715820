// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The UTC start time a recording's name gives, as ground-station networks name them:
// "satnogs_1234567_2026-12-22T06-40-12.ogg".

#include "telemetry/utctime.h"

#include <optional>
#include <string_view>

namespace cw {

/// A moment in UTC, to the second.
using RecordingStart = telemetry::UtcTime;

/// The start time in a file name (folders are ignored), or nothing if the name gives none.
std::optional<RecordingStart> StartFromName(std::string_view path);

/// The start time plus an offset in seconds, whole seconds rounded down; the calendar is
/// the proleptic Gregorian one.
RecordingStart AddSeconds(const RecordingStart &start, double seconds);

} // namespace cw
