// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzinput.h"
#include "received/paste.h"
#include "received/reader.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

/// The text with every cut letter turned into its digit, as the reader may read it.
std::string CutLettersAsDigits(std::string_view text)
{
    std::string digits(text);
    for (char &c : digits) {
        switch (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) {
        case 'T': case 'O': c = '0'; break;
        case 'A': c = '1'; break;
        case 'U': c = '2'; break;
        case 'V': c = '3'; break;
        case 'E': c = '5'; break;
        case 'B': case 'G': c = '7'; break;
        case 'D': c = '8'; break;
        case 'N': c = '9'; break;
        default: break;
        }
    }
    return digits;
}

bool IsUnreadMark(char c) { return c == '?' || c == 'x' || c == 'X' || c == '_'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::vector<received::Frame> frames = received::ReadFrames(text);
    const std::string digits = CutLettersAsDigits(text);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::size_t lastLine = 0;
    for (const received::Frame &frame : frames) {
        FUZZ_CHECK(frame.Line >= 1 && frame.Line <= lines && frame.Line >= lastLine);
        lastLine = frame.Line;
        std::size_t given = 0;
        for (const received::Slot &slot : frame.Values) {
            switch (slot.State) {
            case received::SlotState::Absent:
                FUZZ_CHECK(slot.Text.empty());
                break;
            case received::SlotState::Read:
                ++given;
                FUZZ_CHECK(!slot.Text.empty());
                FUZZ_CHECK(std::all_of(slot.Text.begin(), slot.Text.end(), [](char c) { return c >= '0' && c <= '9'; }));
                FUZZ_CHECK(digits.find(slot.Text) != std::string::npos);
                break;
            case received::SlotState::Unread:
                ++given;
                FUZZ_CHECK(std::any_of(slot.Text.begin(), slot.Text.end(), IsUnreadMark));
                FUZZ_CHECK(text.find(slot.Text) != std::string_view::npos);
                break;
            }
        }
        FUZZ_CHECK(given == frame.NumberCount && given >= 1 && given <= telemetry::ChannelCount);
        // Fewer than four numbers make a frame only after a marker or by name.
        FUZZ_CHECK(given >= 4 || frame.Marked || frame.Named);
        if (frame.Received) {
            const received::UtcTime &t = *frame.Received;
            FUZZ_CHECK(t.Year >= 1 && t.Year <= 9999 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 &&
                       t.Hour >= 0 && t.Hour <= 23 && t.Minute >= 0 && t.Minute <= 59 && t.Second >= 0 &&
                       t.Second <= 59);
            FUZZ_CHECK(received::IsoTime(t).size() == 20);
        }
        FUZZ_CHECK(received::RawLine(frame).size() >= 31);
    }

    const std::size_t box = size > 0 ? data[0] % telemetry::ChannelCount : 0;
    const std::optional<received::PastePlan> plan = received::PlanPaste(text, box);
    FUZZ_CHECK(plan.has_value() == !frames.empty());
    if (plan) {
        FUZZ_CHECK(plan->FrameCount == frames.size());
        const received::Frame &last = frames.back();
        if (!last.Marked && !last.Named && last.NumberCount < telemetry::ChannelCount) {
            // Unmarked numbers fill from the box onward, the rest left out.
            for (std::size_t i = 0; i < box; ++i)
                FUZZ_CHECK(!plan->Channels[i]);
            std::size_t filled = 0;
            for (const auto &slot : plan->Channels)
                filled += slot.has_value();
            FUZZ_CHECK(filled + plan->LeftOut == last.NumberCount);
        }
        FUZZ_CHECK(received::PasteMessage(*plan).rfind("Filled ", 0) == 0);
    }
    return 0;
}
