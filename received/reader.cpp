// SPDX-License-Identifier: GPL-3.0-or-later
#include "reader.h"

#include "telemetry/utf8.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace received {

namespace {

constexpr std::size_t NoChannel = telemetry::ChannelCount;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Groups are split at blanks and at the marks listeners put between values.
constexpr std::array<bool, 256> SeparatorTable = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {' ', '\t', '\r', '\v', '\f', '/', ',', ';', '=', ':'})
        table[c] = true;
    return table;
}();
bool IsSeparator(char c) { return SeparatorTable[static_cast<unsigned char>(c)]; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// The digit a cut letter stands for, or -1: T or O for 0, A 1, U 2, V 3, E 5, B or G 7, D 8, N 9.
int CutDigit(char c)
{
    switch (Upper(c)) {
    case 'T': case 'O': return 0;
    case 'A': return 1;
    case 'U': return 2;
    case 'V': return 3;
    case 'E': return 5;
    case 'B': case 'G': return 7;
    case 'D': return 8;
    case 'N': return 9;
    default: return -1;
    }
}

bool IsUnreadMark(char c) { return c == '?' || c == 'x' || c == 'X' || c == '_'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != b[i])
            return false;
    }
    return true;
}

/// Mnemonics as bytes, longest first, so that USUN is tried before US.
struct Mnemonic {
    std::array<char, 4> Text{};
    std::size_t Size = 0;
    std::size_t Channel = 0;
    std::string_view View() const { return {Text.data(), Size}; }
};
constexpr std::array<Mnemonic, telemetry::ChannelCount> Mnemonics = [] {
    std::array<Mnemonic, telemetry::ChannelCount> list{};
    std::size_t at = 0;
    for (std::size_t size = 4; size >= 2; --size) {
        for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
            const std::u16string_view name = telemetry::ChannelTable[i].Mnemonic;
            if (name.size() != size)
                continue;
            Mnemonic &m = list[at++];
            for (std::size_t k = 0; k < size; ++k)
                m.Text[k] = static_cast<char>(name[k]);
            m.Size = size;
            m.Channel = i;
        }
    }
    return list;
}();

/// The letters mnemonics begin with.
constexpr std::array<bool, 256> NameInitials = [] {
    std::array<bool, 256> initials{};
    for (const Mnemonic &m : Mnemonics)
        initials[static_cast<unsigned char>(m.Text[0])] = true;
    return initials;
}();

/// What a number group holds: all digits, or with cut letters where they count, or with
/// unread marks; Absent when it is no number.
SlotState NumberKind(std::string_view group, bool cutLetters)
{
    if (group.empty())
        return SlotState::Absent;
    bool unread = false;
    for (const char c : group) {
        if (IsDigit(c))
            continue;
        if (IsUnreadMark(c))
            unread = true;
        else if (!cutLetters || CutDigit(c) < 0)
            return SlotState::Absent;
    }
    return unread ? SlotState::Unread : SlotState::Read;
}

enum class GroupKind { Other, Marker, Name, Number };

struct Group {
    GroupKind Kind = GroupKind::Other;
    std::size_t Channel = NoChannel; ///< a name's, or a number's written right after its name
    SlotState State = SlotState::Absent;
    std::string_view Text; ///< a number's text as written
};

Group Classify(std::string_view group, bool allDigits, bool marked)
{
    if (allDigits)
        return {GroupKind::Number, NoChannel, SlotState::Read, group};
    if (IsDigit(group.front())) {
        const SlotState state = NumberKind(group, marked);
        return state == SlotState::Absent ? Group{} : Group{GroupKind::Number, NoChannel, state, group};
    }
    if (EqualsIgnoringCase(group, "RS30"))
        return {GroupKind::Marker, NoChannel, SlotState::Absent, {}};
    // Names first: TAB would read 017 in cut letters, and TTXA holds the unread mark X.
    const char first = Upper(group.front());
    for (const Mnemonic &m : Mnemonics) {
        if (!NameInitials[static_cast<unsigned char>(first)])
            break;
        if (m.Text[0] != first || group.size() < m.Size || !EqualsIgnoringCase(group.substr(0, m.Size), m.View()))
            continue;
        if (group.size() == m.Size)
            return {GroupKind::Name, m.Channel, SlotState::Absent, {}};
        const std::string_view rest = group.substr(m.Size);
        const SlotState state = NumberKind(rest, marked);
        if (state != SlotState::Absent)
            return {GroupKind::Number, m.Channel, state, rest};
    }
    const SlotState state = NumberKind(group, marked);
    return state == SlotState::Absent ? Group{} : Group{GroupKind::Number, NoChannel, state, group};
}

// ---- time stamps -------------------------------------------------------------------

using telemetry::ReadDigits;

bool Expect(std::string_view text, std::size_t &at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

/// The local time given shifted to UTC by its offset east of Greenwich, in minutes.
std::optional<UtcTime> ToUtc(const UtcTime &t, int offsetMinutes)
{
    const UtcTime utc = telemetry::UtcFromSeconds(telemetry::SecondsSinceEpoch(t) - offsetMinutes * 60LL);
    if (utc.Year < 1 || utc.Year > 9999)
        return std::nullopt;
    return utc;
}

/// "YYYY-MM-DD", a blank or T, "HH:MM" with optional ":SS" and fraction, at text[at]: the
/// shape only, so that an impossible date is still a stamp and not numbers.
bool DateAndClock(std::string_view text, std::size_t &at, UtcTime &t)
{
    if (!telemetry::ReadDate(text, at, t))
        return false;
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' '))
        return false;
    const std::size_t clock = ++at;
    if (!telemetry::ReadClock(text, at, ':', t))
        return false;
    // A fraction of the second, only where the seconds are given.
    if (at - clock == 8 && at < text.size() && (text[at] == '.' || text[at] == ',')) {
        const std::size_t first = ++at;
        while (at < text.size() && IsDigit(text[at]))
            ++at;
        if (at == first)
            return false;
    }
    return true;
}

/// Whether the stamp names a moment of the years 1 to 9999.
bool Exists(const UtcTime &t) { return t.Year >= 1 && telemetry::IsValid(t); }

/// The moment a stamp names, if it is one and its zone is known.
std::optional<UtcTime> Moment(const UtcTime &t, std::optional<int> zone)
{
    if (!zone || !Exists(t))
        return std::nullopt;
    if (*zone == 0)
        return t;
    return ToUtc(t, *zone);
}

/// "Z", "+HH:MM", "+HHMM", "+HH" or their minus forms, as minutes east; nothing when none is given.
bool Zone(std::string_view text, std::size_t &at, std::optional<int> &minutes)
{
    minutes.reset();
    if (at >= text.size())
        return true;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
        minutes = 0;
        return true;
    }
    if (text[at] != '+' && text[at] != '-')
        return true;
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int hours = 0;
    int mins = 0;
    if (!ReadDigits(text, at, 2, hours))
        return false;
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!ReadDigits(text, at, 2, mins))
            return false;
    } else if (at + 1 < text.size() && IsDigit(text[at]) && IsDigit(text[at + 1])) {
        ReadDigits(text, at, 2, mins);
    }
    if (hours > 23 || mins > 59)
        return false;
    minutes = sign * (hours * 60 + mins);
    return true;
}

/// What begins a line: a stamp giving its frames' time, a line to skip, or text from `body` on.
struct LineStart {
    bool Skip = false;
    std::size_t Body = 0;
    std::optional<UtcTime> Received;
};

LineStart ReadLineStart(std::string_view line)
{
    std::size_t at = 0;
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    const std::string_view rest = line.substr(at);
    const auto startsWithWord = [&rest](std::string_view word) {
        return rest.size() >= word.size() && rest.substr(0, word.size()) == word &&
               (rest.size() == word.size() || IsBlank(rest[word.size()]) || rest[word.size()] == '(' ||
                rest[word.size()] == ':');
    };
    // What was sent is no reception, and fldigi's own notes carry none.
    if (startsWithWord("TX") || rest.substr(0, 11) == "--- Logging")
        return {true, 0, std::nullopt};

    if (startsWithWord("RX")) {
        // fldigi: "RX 435315000 : CW (2026-12-22 06:40Z): ..." or "RX (2008-12-30 11:37Z): ...".
        std::size_t p = 2;
        while (p < rest.size() && IsBlank(rest[p]))
            ++p;
        if (p < rest.size() && IsDigit(rest[p])) {
            while (p < rest.size() && IsDigit(rest[p]))
                ++p;
            while (p < rest.size() && IsBlank(rest[p]))
                ++p;
            if (!Expect(rest, p, ':'))
                return {false, 0, std::nullopt};
            // The mode's name, up to the stamp's parenthesis.
            const std::size_t limit = std::min(rest.size(), p + 64);
            while (p < limit && rest[p] != '(' && rest[p] != ')')
                ++p;
        }
        UtcTime t;
        std::optional<int> zone;
        if (Expect(rest, p, '(') && DateAndClock(rest, p, t) && Zone(rest, p, zone) && zone &&
            Expect(rest, p, ')')) {
            Expect(rest, p, ':');
            return {false, at + p, Moment(t, zone)};
        }
        return {false, 0, std::nullopt};
    }

    if (!rest.empty() && IsDigit(rest[0])) {
        std::size_t p = 0;
        UtcTime t;
        std::optional<int> zone;
        if (DateAndClock(rest, p, t) && Zone(rest, p, zone) && (p == rest.size() || IsSeparator(rest[p]))) {
            // Without a zone the moment is unknown; the stamp is still no value.
            return {false, at + p, Moment(t, zone)};
        }
    }
    return {false, 0, std::nullopt};
}

// ---- lines ---------------------------------------------------------------------------

/// Whether a line is text: no NUL or other control character, and valid UTF-8 throughout.
bool IsTextLine(std::string_view line)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line.data());
    const auto *end = p + line.size();
    while (p < end) {
        // Eight printable ASCII bytes at a time: none below 0x20, none at 0x7F or above.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            const std::uint64_t below = (word - 0x20 * ones) & ~word & highs;
            const std::uint64_t deleteOrAbove = (word + ones) & highs; // 0x7F turns to 0x80
            if ((below | deleteOrAbove | (word & highs)) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x7F) {
            ++p;
            continue;
        }
        if (c < 0x80) {
            if (!IsBlank(static_cast<char>(c)))
                return false;
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (p[k] < 0x80 || p[k] > 0xBF)
                return false;
        }
        p += length;
    }
    return true;
}

/// Collects the frames of each line as its groups come. One frame is built in place and
/// only its given slots are cleared again, so that lines without frames cost nothing.
class FrameBuilder
{
public:
    explicit FrameBuilder(const FrameSink &sink) : sink_(sink) {}

    void BeginLine(std::size_t line, std::optional<UtcTime> received)
    {
        line_ = line;
        received_ = received;
        pendingName_ = NoChannel;
    }

    void Take(std::string_view group, bool allDigits)
    {
        const Group g = Classify(group, allDigits, active_ && current_.Marked);
        switch (g.Kind) {
        case GroupKind::Marker:
            Finish();
            Start(true);
            pendingName_ = NoChannel;
            break;
        case GroupKind::Name:
            pendingName_ = g.Channel;
            break;
        case GroupKind::Number:
            if (g.Channel != NoChannel)
                Place(g.Channel, g, true);
            else if (pendingName_ != NoChannel)
                Place(pendingName_, g, true);
            else
                Place(NoChannel, g, false);
            break;
        case GroupKind::Other:
            pendingName_ = NoChannel; // a name counts only right before its value
            break;
        }
    }

    void Finish()
    {
        if (!active_)
            return;
        active_ = false;
        if (current_.NumberCount > 0 && (current_.Marked || current_.Named || current_.NumberCount >= 4)) {
            sink_(current_);
        }
        for (Slot &slot : current_.Values) {
            slot.State = SlotState::Absent;
            slot.Text.clear();
        }
    }

private:
    void Start(bool marked)
    {
        current_.Received = received_;
        current_.Line = line_;
        current_.Marked = marked;
        current_.Named = false;
        current_.NumberCount = 0;
        position_ = 0;
        active_ = true;
    }

    void Place(std::size_t channel, const Group &g, bool named)
    {
        pendingName_ = NoChannel;
        if (!active_)
            Start(false);
        if (channel == NoChannel) {
            if (position_ >= telemetry::ChannelCount) {
                Finish();
                Start(false);
            }
            channel = position_;
        }
        if (current_.Values[channel].State != SlotState::Absent) {
            // A channel given twice begins the next frame.
            Finish();
            Start(false);
        }
        Slot &slot = current_.Values[channel];
        slot.State = g.State;
        slot.Text.assign(g.Text);
        if (g.State == SlotState::Read) {
            for (char &c : slot.Text) {
                if (!IsDigit(c))
                    c = static_cast<char>('0' + CutDigit(c));
            }
        }
        current_.Named = current_.Named || named;
        ++current_.NumberCount;
        position_ = channel + 1;
        if (current_.NumberCount == telemetry::ChannelCount)
            Finish();
    }

    const FrameSink &sink_;
    std::size_t line_ = 0;
    std::optional<UtcTime> received_;
    Frame current_;
    bool active_ = false;
    std::size_t position_ = 0;
    std::size_t pendingName_ = NoChannel;
};

void ReadLine(std::string_view line, std::size_t number, FrameBuilder &builder)
{
    if (!IsTextLine(line))
        return;
    const LineStart start = ReadLineStart(line);
    if (start.Skip)
        return;
    builder.BeginLine(number, start.Received);
    const char *p = line.data() + start.Body;
    const char *end = line.data() + line.size();
    while (p < end) {
        while (p < end && IsSeparator(*p))
            ++p;
        const char *first = p;
        bool allDigits = true;
        while (p < end && !IsSeparator(*p)) {
            allDigits = allDigits && IsDigit(*p);
            ++p;
        }
        if (p > first)
            builder.Take({first, static_cast<std::size_t>(p - first)}, allDigits);
    }
    builder.Finish();
}

} // namespace

void ForEachFrame(std::string_view text, const FrameSink &sink)
{
    FrameBuilder builder(sink);
    std::size_t number = 1;
    while (!text.empty()) {
        const void *found = std::memchr(text.data(), '\n', text.size());
        const std::size_t length =
            found ? static_cast<std::size_t>(static_cast<const char *>(found) - text.data()) : text.size();
        ReadLine(text.substr(0, length), number, builder);
        if (!found)
            break;
        text.remove_prefix(length + 1);
        ++number;
    }
}

std::vector<Frame> ReadFrames(std::string_view text)
{
    std::vector<Frame> frames;
    ForEachFrame(text, [&frames](const Frame &frame) { frames.push_back(frame); });
    return frames;
}

std::vector<Frame> ReadFrames(std::u16string_view text)
{
    return ReadFrames(std::string_view(telemetry::Utf8(text)));
}

std::optional<std::size_t> ChannelByMnemonic(std::string_view group)
{
    for (const Mnemonic &m : Mnemonics) {
        if (EqualsIgnoringCase(group, m.View()))
            return m.Channel;
    }
    return std::nullopt;
}

std::string IsoTime(const UtcTime &t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
    return text;
}

std::string OffsetText(double seconds)
{
    if (!(seconds >= 0) || seconds > 1e9)
        seconds = 0;
    const auto tenths = static_cast<long long>(std::floor(seconds * 10 + 0.5));
    char text[40];
    std::snprintf(text, sizeof text, "+%02lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60,
                  tenths / 10 % 60, tenths % 10);
    return text;
}

std::string ReceivedText(const Frame &frame)
{
    if (frame.Received)
        return IsoTime(*frame.Received);
    if (frame.Offset)
        return OffsetText(*frame.Offset);
    return {};
}

std::string RawLine(const Frame &frame)
{
    std::string line;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (i > 0)
            line.push_back(' ');
        const Slot &slot = frame.Values[i];
        line += slot.State == SlotState::Read ? slot.Text : std::string("?");
    }
    return line;
}

} // namespace received
