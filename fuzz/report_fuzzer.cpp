// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzinput.h"
#include "report/report.h"

namespace {

// A text box holds one line: the window cannot hand over a line break.
std::u16string OneLine(std::u16string text)
{
    for (char16_t &c : text)
        c = (c == u'\r' || c == u'\n') ? u' ' : c;
    return text;
}

std::size_t Width(const std::u16string &text, std::size_t least)
{
    return text.size() > least ? text.size() : least;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr std::size_t fields = 2 + 5 * telemetry::ChannelCount;
    const std::vector<std::u16string> pieces = fuzz::Split(fuzz::Utf16(data, size), fields);
    report::ReportSnapshot snapshot;
    snapshot.Date = OneLine(pieces[0]);
    snapshot.Time = OneLine(pieces[1]);
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const std::size_t at = 2 + 5 * i;
        snapshot.Channels[i] = {OneLine(pieces[at]), OneLine(pieces[at + 1]), OneLine(pieces[at + 2]),
                                OneLine(pieces[at + 3]), OneLine(pieces[at + 4])};
    }
    const std::u16string text = report::ReportText(snapshot);

    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    FUZZ_CHECK(start == text.size()); // the last line ends in CR LF too
    FUZZ_CHECK(lines.size() == 24);

    // Each raw item is as wide as PadRight makes it: mnemonic, blank, raw value, three blanks.
    const std::size_t firstChannel[3] = {0, 6, 11};
    const std::size_t lastChannel[3] = {5, 10, 15};
    for (std::size_t line = 0; line < 3; ++line) {
        std::size_t width = 0;
        for (std::size_t i = firstChannel[line]; i <= lastChannel[line]; ++i)
            width += Width(snapshot.Channels[i].Mnemonic, 4) + 1 + Width(snapshot.Channels[i].Raw, 3) + 3;
        FUZZ_CHECK(lines[3 + line].size() == width);
    }
    FUZZ_CHECK(lines[2].empty() && lines[6].empty() && lines[15].empty());

    const std::string bytes = report::EncodeReport(text);
    FUZZ_CHECK(bytes.size() >= text.size());
    return 0;
}
