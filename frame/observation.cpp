// SPDX-License-Identifier: GPL-3.0-or-later
#include "observation.h"

namespace frame {

Observation NewObservation(std::u16string_view date, std::u16string_view time)
{
    Observation observation;
    observation.Date = date;
    observation.Time = time;
    return observation;
}

void Decode(Observation &observation, std::u16string_view decimalSeparator)
{
    observation.Readings = telemetry::DecodeAllChannels(observation.Raw, decimalSeparator);
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (observation.Readings[i])
            observation.Shown[i] = *observation.Readings[i];
    }
}

void SetRawText(Observation &observation, std::size_t channel, std::u16string_view text,
                std::u16string_view decimalSeparator)
{
    observation.Raw.at(channel) = text;
    Decode(observation, decimalSeparator);
}

void SetRawTexts(Observation &observation, const telemetry::RawTexts &texts, std::u16string_view decimalSeparator)
{
    observation.Raw = texts;
    Decode(observation, decimalSeparator);
}

void ApplyPaste(Observation &observation, const received::PastePlan &plan, std::u16string_view decimalSeparator)
{
    telemetry::RawTexts raw = observation.Raw;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (!plan.Channels[i])
            continue;
        raw[i].clear();
        if (plan.Channels[i]->State == received::SlotState::Read)
            raw[i].assign(plan.Channels[i]->Text.begin(), plan.Channels[i]->Text.end());
    }
    SetRawTexts(observation, raw, decimalSeparator);
}

report::ReportSnapshot ReportSnapshotOf(const Observation &observation)
{
    report::ReportSnapshot snapshot;
    snapshot.Date = observation.Date;
    snapshot.Time = observation.Time;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const telemetry::TelemetryChannel &row = telemetry::ChannelTable[i];
        report::ReportChannel &channel = snapshot.Channels[i];
        channel.Mnemonic = row.Mnemonic;
        channel.Raw = observation.Raw[i];
        channel.Description = row.Description;
        channel.Decoded = observation.Shown[i].Text;
        if (telemetry::HasUnit(i))
            channel.Unit = *row.Unit;
    }
    return snapshot;
}

} // namespace frame
