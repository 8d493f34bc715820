// SPDX-License-Identifier: GPL-3.0-or-later
#include "framewords.h"

#include "texts.h"

namespace obslog {

// Puts a kept frame into words, channel by channel, or into a paste plan of one frame; in both, an
// empty raw text means that the channel has no value.
std::u16string ChannelWords(std::size_t channel, std::u16string_view raw)
{
    const telemetry::TelemetryChannel &row = telemetry::ChannelTable[channel];
    std::u16string words(row.Mnemonic);
    if (raw.empty())
        return words + u" no value";
    const double value = telemetry::ParseRawValue(raw);
    words += u' ';
    words += telemetry::FormatValue(row.Scale ? value * *row.Scale : value);
    if (row.Unit) {
        words += u' ';
        words += *row.Unit;
    }
    // The limits apply to the raw number, so the unscaled value is compared, not the one just
    // shown; both ends count as in range.
    words += row.RawMin <= value && value <= row.RawMax ? u" in range" : u" out of range";
    return words;
}

std::u16string FrameWords(const Observation &frame, std::u16string_view timeText)
{
    std::u16string words(timeText);
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        words += u", " + ChannelWords(i, frame.Raw[i]);
    return words;
}

received::PastePlan FramePlan(const telemetry::RawTexts &raw)
{
    received::PastePlan plan;
    // Every channel gets a slot, so an empty text is passed on as Absent rather than left out.
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        plan.Channels[i] = received::Slot{raw[i].empty() ? received::SlotState::Absent : received::SlotState::Read,
                                          ToUtf8(raw[i])};
    plan.FrameCount = 1;
    return plan;
}

} // namespace obslog
