// SPDX-License-Identifier: GPL-3.0-or-later
#include "csv.h"

#include "telemetry/decoding.h"
#include "telemetry/utf8.h"

namespace frame {

void AppendCsvField(std::string &out, std::string_view text)
{
    bool plain = true;
    for (const char c : text) // most fields are a few characters: quicker than find_first_of
        plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
    if (plain) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string CsvField(std::string_view text)
{
    std::string field;
    AppendCsvField(field, text);
    return field;
}

std::string CsvRow(const std::vector<std::string> &fields)
{
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row.push_back(',');
        row += CsvField(fields[i]);
    }
    row += "\r\n";
    return row;
}

std::vector<std::string> CsvHeader()
{
    std::vector<std::string> header{"received_utc"};
    for (const telemetry::TelemetryChannel &channel : telemetry::ChannelTable) {
        const std::string name = telemetry::Utf8(channel.Mnemonic);
        for (const char *suffix : {"_raw", "_value", "_in_range"})
            header.push_back(name + suffix);
    }
    return header;
}

std::vector<std::string> CsvFields(std::string_view receivedText, const received::Slots &values)
{
    telemetry::RawTexts raw;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (values[i].State == received::SlotState::Read)
            raw[i].assign(values[i].Text.begin(), values[i].Text.end());
    }
    const telemetry::Readings readings = telemetry::DecodeAllChannels(raw, u".");
    std::vector<std::string> fields{std::string(receivedText)};
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const received::Slot &slot = values[i];
        fields.push_back(slot.Text);
        if (slot.State == received::SlotState::Read && readings[i]) {
            fields.push_back(telemetry::Utf8(readings[i]->Text));
            fields.push_back(readings[i]->Colour == telemetry::InRangeColour ? "1" : "0");
        } else {
            fields.emplace_back();
            fields.emplace_back();
        }
    }
    return fields;
}

std::vector<std::string> CsvFields(const received::Frame &frame)
{
    return CsvFields(received::ReceivedText(frame), frame.Values);
}

} // namespace frame
