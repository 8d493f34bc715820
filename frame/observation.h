// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "received/paste.h"
#include "report/report.h"
#include "telemetry/channeltable.h"
#include "telemetry/decoding.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace frame {

/// One observation as a front end shows it: date and time, the raw texts, their readings, and
/// what each decoded box shows, which an emptied raw box leaves as it was.
struct Observation {
    std::u16string Date;
    std::u16string Time;
    telemetry::RawTexts Raw;
    telemetry::Readings Readings;
    /// The decoded boxes: the initial text on PanelGrey until a channel's first reading.
    std::array<telemetry::DecodedValue, telemetry::ChannelCount> Shown = [] {
        std::array<telemetry::DecodedValue, telemetry::ChannelCount> shown;
        for (telemetry::DecodedValue &value : shown)
            value = {std::u16string(telemetry::InitialDecodedText), telemetry::PanelGrey};
        return shown;
    }();

    friend bool operator==(const Observation &, const Observation &) = default;
};

/// An observation at start: the given date and time, every raw text empty, nothing decoded.
Observation NewObservation(std::u16string_view date, std::u16string_view time);

/// Decodes every channel again and shows each reading; channels without one keep what they show.
void Decode(Observation &observation, std::u16string_view decimalSeparator = u".");

/// Sets one raw text and decodes every channel, as a change of that raw box does.
void SetRawText(Observation &observation, std::size_t channel, std::u16string_view text,
                std::u16string_view decimalSeparator = u".");

/// Sets all raw texts at once and decodes every channel once.
void SetRawTexts(Observation &observation, const telemetry::RawTexts &texts,
                 std::u16string_view decimalSeparator = u".");

/// Fills the raw texts a paste gives values and empties those it leaves unread or absent,
/// then decodes every channel once; channels the paste does not reach keep their text.
void ApplyPaste(Observation &observation, const received::PastePlan &plan,
                std::u16string_view decimalSeparator = u".");

/// What Save writes for the observation: its texts with the table's mnemonics, descriptions
/// and units.
report::ReportSnapshot ReportSnapshotOf(const Observation &observation);

} // namespace frame
