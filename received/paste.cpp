// SPDX-License-Identifier: GPL-3.0-or-later
#include "paste.h"

#include "telemetry/utf8.h"

namespace received {

namespace {

// Works out what a pasted text does to the channel boxes and puts the outcome into words.
// PlanPaste reads the frames and hands the last one to PlanFrame, which decides channel by channel
// whether a box is filled, emptied or left alone. FirstEmptied and PasteMessage then read that
// plan, while FrameSummary describes a frame directly. An empty optional in a plan means the box
// keeps its text, which differs from a slot that is present but Absent.
std::string Mnemonic(std::size_t channel)
{
    const std::u16string_view name = telemetry::ChannelTable[channel].Mnemonic;
    return {name.begin(), name.end()};
}

/// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string> &items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

} // namespace

PastePlan PlanFrame(const Frame &frame, std::size_t box)
{
    PastePlan plan;
    plan.FrameCount = 1;
    plan.Received = frame.Received;
    // The frame speaks for all channels here, so its Absent slots are copied too and empty their
    // boxes.
    if (frame.Marked || frame.NumberCount == telemetry::ChannelCount) {
        for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
            plan.Channels[i] = frame.Values[i];
    } else if (frame.Named) {
        for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
            // A named frame speaks only for the channels it names; copying an Absent slot would
            // wipe a box the paste never mentioned.
            if (frame.Values[i].State != SlotState::Absent)
                plan.Channels[i] = frame.Values[i];
        }
    } else {
        // Unmarked numbers without names stand one after another from the first channel on.
        for (std::size_t k = 0; k < frame.NumberCount; ++k) {
            // With 16 channels, eight numbers pasted into box 10 fill 10 to 15, and the last two
            // count as left out.
            if (box + k < telemetry::ChannelCount)
                plan.Channels[box + k] = frame.Values[k];
            else
                ++plan.LeftOut;
        }
    }
    return plan;
}

namespace {

/// Whether the text may hold a frame: every frame needs a letter (its marker, a name, a
/// stamp) or four groups at least. A long paste without either, such as a run of digits,
/// is told apart in one look at each character, without reading it.
bool MayHoldFrame(std::u16string_view text)
{
    std::size_t groups = 0;
    bool inGroup = false;
    for (const char16_t c : text) {
        // Setting bit 0x20 folds capitals onto small letters, so one range test covers both.
        const char16_t lower = c | 0x20;
        if (c >= 0x80 || (lower >= u'a' && lower <= u'z'))
            return true;
        // These must include every separator the reader splits at, and the line feed that ends its
        // lines; with one missing, groups would be undercounted and a real frame turned away.
        const bool separator = c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
                               c == u'/' || c == u',' || c == u';' || c == u'=' || c == u':';
        // A group counts once, at its first character, and the fourth ends the scan.
        if (!separator && !inGroup && ++groups >= 4)
            return true;
        inGroup = !separator;
    }
    return false;
}

} // namespace

std::optional<PastePlan> PlanPaste(std::string_view text, std::size_t box)
{
    const std::vector<Frame> frames = ReadFrames(text);
    if (frames.empty() || box >= telemetry::ChannelCount)
        return std::nullopt;
    PastePlan plan = PlanFrame(frames.back(), box);
    // PlanFrame sees a single frame and sets 1, so the real count has to be stored after it.
    plan.FrameCount = frames.size();
    return plan;
}

std::optional<PastePlan> PlanPaste(std::u16string_view text, std::size_t box)
{
    // Looking first spares a long text without frames the conversion to UTF-8.
    if (!MayHoldFrame(text))
        return std::nullopt;
    // The converted string lives until this statement ends, and the plan holds its own copies of
    // the slots, so nothing points into it afterwards.
    return PlanPaste(std::string_view(telemetry::Utf8(text)), box);
}

std::optional<std::size_t> FirstEmptied(const PastePlan &plan)
{
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        // A channel without a slot keeps its text and so does not count as emptied.
        if (plan.Channels[i] && plan.Channels[i]->State != SlotState::Read)
            return i;
    }
    return std::nullopt;
}

std::string PasteMessage(const PastePlan &plan)
{
    std::size_t filled = 0;
    std::vector<std::string> unread;
    std::vector<std::string> absent;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        // Untouched boxes are neither counted nor mentioned.
        if (!plan.Channels[i])
            continue;
        switch (plan.Channels[i]->State) {
        case SlotState::Read: ++filled; break;
        case SlotState::Unread: unread.push_back(Mnemonic(i) + " not read (copied as " + plan.Channels[i]->Text + ")"); break;
        case SlotState::Absent: absent.push_back(Mnemonic(i)); break;
        }
    }
    std::string message = "Filled " + std::to_string(filled) + (filled == 1 ? " channel." : " channels.");
    if (!unread.empty())
        message += " " + Listed(unread) + ".";
    if (!absent.empty())
        message += " " + Listed(absent) + " not received.";
    if (plan.LeftOut > 0)
        message += " " + std::to_string(plan.LeftOut) + (plan.LeftOut == 1 ? " number" : " numbers") +
                   " past " + Mnemonic(telemetry::ChannelCount - 1) + " left out.";
    return message;
}

std::string FrameSummary(const Frame &frame, std::string_view when, std::size_t shown)
{
    std::string line(when);
    line += ':';
    std::vector<std::string> unread;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const Slot &slot = frame.Values[i];
        // This test comes before the one for shown, so an unread channel is named at the end of
        // the line even when its value is not displayed.
        if (slot.State == SlotState::Unread)
            unread.push_back(Mnemonic(i));
        if (i < shown) {
            line += ' ';
            line += slot.State == SlotState::Read ? slot.Text : std::string("?");
        }
    }
    if (shown < telemetry::ChannelCount)
        line += " ...";
    if (!unread.empty())
        line += " " + Listed(unread) + " not read.";
    return line;
}

} // namespace received
