// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/frames.h"

#include "cw/baseband.h"
#include "cw/cells.h"
#include "cw/coherent.h"
#include "cw/decoder.h"
#include "cw/grammar.h"
#include "cw/morse.h"
#include "cw/spectrum.h"
#include "cw/timing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace cw::detail {
namespace {

/// Characters sure at their place, summed over what the grammar takes them for; with
/// goesOn, sure given that no text ends over their cells.
std::vector<Character> SettledCharacters(const Posteriors &post, const TrackScale &scale, const DecoderOptions &options, bool goesOn)
{
    const Grammar &g = TheGrammar();
    std::vector<ArcPosterior> arcs = post.Arcs;
    std::sort(arcs.begin(), arcs.end(), [](const ArcPosterior &a, const ArcPosterior &b) {
        return a.Cell != b.Cell ? a.Cell < b.Cell : a.Pattern < b.Pattern;
    });
    auto ends = [&g](const ArcPosterior &a) { return g.Families[static_cast<std::size_t>(a.Family)].To == Idle; };
    int longest = 0;
    for (const std::vector<std::uint8_t> &k : g.Keying)
        longest = std::max(longest, static_cast<int>(k.size()));
    std::vector<std::pair<std::pair<int, int>, std::pair<int, double>>> places; // (cell, pattern) -> (length, p)
    std::vector<const ArcPosterior *> ending;
    for (const ArcPosterior &a : arcs) {
        if (goesOn && ends(a)) {
            ending.push_back(&a);
            continue;
        }
        if (!places.empty() && places.back().first == std::pair{a.Cell, a.Pattern})
            places.back().second.second += a.Probability;
        else
            places.push_back({{a.Cell, a.Pattern}, {a.Length, a.Probability}});
    }
    std::vector<Character> settled;
    for (auto &[key, value] : places) {
        // The arcs of one reading do not overlap: those that end a text over these cells
        // are readings apart from this one, and are left out of the whole.
        double ended = 0;
        auto e = std::lower_bound(ending.begin(), ending.end(), key.first - longest,
                                  [](const ArcPosterior *a, int cell) { return a->Cell <= cell; });
        for (; value.second >= 0.01 && e != ending.end() && (*e)->Cell < key.first + value.first; ++e)
            if ((*e)->Cell + (*e)->Length > key.first)
                ended += (*e)->Probability;
        if (value.second / std::max(1e-12, 1 - ended) < options.DigitConfidence)
            continue;
        Character ch;
        ch.Heard = ch.Shown = MorseTable[static_cast<std::size_t>(key.second)].Letter;
        ch.Start = scale.TimeOf(key.first);
        ch.End = scale.TimeOf(key.first + value.first);
        ch.Confidence = std::min(1.0, value.second / std::max(1e-12, 1 - ended));
        settled.push_back(ch);
    }
    std::sort(settled.begin(), settled.end(), [](const Character &a, const Character &b) { return a.Start < b.Start; });
    return settled;
}

constexpr long ClusterReach = 25; // cells either side of a frame's first R

FrameChoices GatherFrame(const Posteriors &post, long from, long to, long at)
{
    const Grammar &g = TheGrammar();
    FrameChoices frame;
    frame.End = at;
    long lastRead = at; // where the frame's last character likely enough ends
    for (const ArcPosterior &a : post.Arcs) {
        if (a.Cell < from || a.Cell >= to)
            continue;
        const Family &f = g.Families[static_cast<std::size_t>(a.Family)];
        int position = -1;
        if (a.Family == FrameStartFamily)
            position = 0;
        else if (f.From >= FrameBase)
            position = PlaceOf(f.From - FrameBase);
        if (position < 0)
            continue;
        const char letter = MorseTable[static_cast<std::size_t>(a.Pattern)].Letter;
        const char shown = position >= GroupBase && position < ClosingBase ? DigitOf(letter) : letter;
        Choice &c = frame.Choices[static_cast<std::size_t>(position)][static_cast<std::size_t>(shown)];
        c.Sum += a.Probability;
        frame.Present[static_cast<std::size_t>(position)] += a.Probability;
        if (a.Probability > c.Best) {
            c.Best = a.Probability;
            c.Cell = a.Cell;
            c.Length = a.Length;
            c.Pattern = a.Pattern;
        }
        if (a.Family == g.FrameEndFamily && a.Probability > 0.1)
            frame.End = std::max(frame.End, static_cast<long>(a.Cell + a.Length));
        if (a.Probability > 0.1)
            lastRead = std::max(lastRead, static_cast<long>(a.Cell + a.Length));
    }
    // A frame whose closing call went unheard (the sound stopped inside it) ends with its
    // last character: ended at its first R, its SNR came from one cell (a +20 dB frame read
    // +11 dB) and its groups escaped the guard on their places.
    if (frame.End == at && frame.Present[Places - 1] < 0.5)
        frame.End = lastRead;
    return frame;
}

// Cells before the sound's end within which a frame the sound stopped inside reads wrong:
// its grid and timing there rest on the cut keying ("153 R" read "154 R", "216" read "217",
// 1.4 s, 23 cells, from the end at 20 WPM). Of 201 frames cut at 20 WPM, at +20 to -9 dB,
// 4 still showed a wrong group with 30 cells ("10" read "1"), none with 40; unguarded, 133.
constexpr long EndReach = 40;

/// The frame's text and characters: each digit the likeliest at its place, '?' below the
/// confidence asked for.
void SpellFrame(const FrameChoices &frame, const TrackScale &scale, const DecoderOptions &options, Transmission &t)
{
    auto addCharacter = [&](char shown, const Choice &c, double confidence) {
        Character ch;
        ch.Shown = shown;
        ch.Heard = c.Best > 0 ? MorseTable[static_cast<std::size_t>(c.Pattern)].Letter : '?';
        ch.Start = c.Best > 0 ? scale.TimeOf(c.Cell) : 0;
        ch.End = c.Best > 0 ? scale.TimeOf(c.Cell + c.Length) : 0;
        ch.Confidence = confidence;
        t.Characters.push_back(ch);
        t.Text += shown;
    };
    auto word = [&](int first) {
        for (int k = 0; k < 4; ++k) {
            const char letter = "RS30"[k];
            const Choice &c = frame.Choices[static_cast<std::size_t>(first + k)][static_cast<std::size_t>(letter)];
            addCharacter(c.Sum >= options.DigitConfidence ? letter : '?', c, c.Sum);
        }
    };
    auto present = [&](int position) { return frame.Present[static_cast<std::size_t>(position)]; };
    // Where the sound stopped inside the frame (its closing 0 unheard), a group near the end
    // is not sure: it may be cut short ("144" read "14"), as no cells after the end say that
    // more was keyed.
    const bool cut = present(Places - 1) < 0.5;
    const auto cells = static_cast<long>(scale.Measured.Power.size());
    word(0);
    for (int k = 0; k < 16; ++k) {
        t.Text += ' ';
        int length = 1;
        for (int p = 1; p < 3; ++p)
            if (present(GroupBase + 3 * k + p) >= 0.5)
                length = p + 1;
        std::array<const Choice *, 3> likeliest{};
        std::array<char, 3> digits{};
        bool nearEnd = false;
        for (int p = 0; p < length; ++p) {
            const auto &row = frame.Choices[static_cast<std::size_t>(GroupBase + 3 * k + p)];
            char digit = '0';
            for (char d = '0'; d <= '9'; ++d)
                if (row[static_cast<std::size_t>(d)].Sum > row[static_cast<std::size_t>(digit)].Sum)
                    digit = d;
            const Choice &c = row[static_cast<std::size_t>(digit)];
            likeliest[static_cast<std::size_t>(p)] = &c;
            digits[static_cast<std::size_t>(p)] = digit;
            nearEnd = nearEnd || (cut && c.Best > 0 && c.Cell + c.Length + EndReach >= cells);
        }
        for (std::size_t p = 0; p < static_cast<std::size_t>(length); ++p)
            addCharacter(likeliest[p]->Sum >= options.DigitConfidence && !nearEnd ? digits[p] : '?', *likeliest[p], likeliest[p]->Sum);
        // A group that may be longer than shown must not read as a shorter number.
        if (length < 3 && present(GroupBase + 3 * k + length) >= 1 - options.DigitConfidence)
            addCharacter('?', Choice{}, 0);
    }
    t.Text += ' ';
    word(ClosingBase);
}

// Key up further than this from a keyed cell lies in a pause, where the followed track wanders
// off to the noise's peaks: its cells held 1.3 to 1.6 times the noise of the gaps in the keying.
constexpr std::size_t GapReach = 6; // cells: a word gap is seven, give or take one

/// Whether a cell within GapReach of cell i is likelier keyed than not.
bool InKeying(const std::vector<double> &share, std::size_t i)
{
    const std::size_t a = i > GapReach ? i - GapReach : 0, b = std::min(share.size(), i + GapReach + 1);
    return std::any_of(share.begin() + static_cast<std::ptrdiff_t>(a), share.begin() + static_cast<std::ptrdiff_t>(b),
                       [](double s) { return s >= 0.5; });
}

/// Power summed over cells from..to and the weight summed with it: key down weighed by its
/// share, or (keyDown false) key up by its share away from keyed cells, as the filter and the
/// grid spill some tone into the cells beside one, within the keying and not above `most`.
std::pair<double, double> WeighedPower(const std::vector<double> &p, const std::vector<double> &share, std::size_t from, std::size_t to,
                                       bool keyDown, double most = std::numeric_limits<double>::infinity())
{
    double weight = 0, power = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double beside = std::max(i > 0 ? share[i - 1] : 0.0, i + 1 < share.size() ? share[i + 1] : 0.0);
        const double w = keyDown ? share[i] : p[i] <= most && InKeying(share, i) ? (1 - share[i]) * (1 - beside) : 0.0;
        weight += w;
        power += w * p[i];
    }
    return {weight, power};
}

// Noise alone exceeds 9.2 times its mean power once in 10^4 cells.
constexpr double NoiseBound = 9.2;

/// The weighted median power of the cells WeighedPower takes for key up, not above `most`.
double KeyUpMedian(const std::vector<double> &p, const std::vector<double> &share, std::size_t from, std::size_t to, double most)
{
    std::vector<std::pair<double, double>> cells; // power, weight
    double total = 0;
    for (std::size_t i = from; i < to; ++i) {
        const auto [w, power] = WeighedPower(p, share, i, i + 1, false, most);
        if (w > 0) {
            cells.emplace_back(p[i], w);
            total += w;
        }
    }
    std::sort(cells.begin(), cells.end());
    double below = 0;
    for (const auto &[power, w] : cells)
        if ((below += w) >= total / 2)
            return power;
    return 0;
}

/// Key up's weight and power over cells from..to, without the cells far above its noise (nor
/// above `most`). A key-down cell's share stops short of 1 (the cells' ratios are tempered and
/// bounded, and a look that starts inside a character leaves its first cells unsure), while a
/// strong tone's cell holds thousands of times the noise: a thousandth of each key-down cell
/// taken for key up swamped the noise, and a +20 dB tone read 8 dB live. The bound starts
/// from the median, which a few such cells cannot move (noise alone has its median at ln 2
/// of its mean): from the mean, a sound that stops inside a character, whose last cells no
/// character explains, kept its key down as key up, and readouts there read 9 dB low. Each
/// pass then raises the bound to the mean of what it keeps, until no more cells come in.
std::pair<double, double> KeyUpPower(const std::vector<double> &p, const std::vector<double> &share, std::size_t from, std::size_t to,
                                     double most = std::numeric_limits<double>::infinity())
{
    const double median = KeyUpMedian(p, share, from, to, most);
    std::pair<double, double> up = WeighedPower(p, share, from, to, false, std::min(most, NoiseBound * median / std::numbers::ln2));
    for (int pass = 0; pass < 10 && up.first > 0; ++pass) {
        const std::pair<double, double> bounded = WeighedPower(p, share, from, to, false, std::min(most, NoiseBound * up.second / up.first));
        if (bounded.first == up.first)
            break;
        up = bounded;
    }
    return up;
}

constexpr double LeastCells = 20; // of key down and of key up, for a frame's own SNR

/// The bound of key up's power that the noise heard before sets, once enough of it was heard.
double HeardBound(const HeardNoise &heard, double unitSeconds)
{
    return heard.Weight >= LeastCells ? NoiseBound * heard.Power / heard.Weight * unitSeconds : std::numeric_limits<double>::infinity();
}

// The share of key down's power that the filter and the grid spill into a key-up cell beside
// a keyed one: 0.0004 to 0.0008 beside one, 0.0015 to 0.002 between two, in the clean
// recording's cells on the decoder's grid (bench/cw_stages.cpp, "genie").
constexpr double Spill = 1e-3;

/// Key up beside keyed cells, which WeighedPower leaves out, joined to `up` for a frame's
/// noise: a frame holds about four times as many such cells as key up away from the keying,
/// and from those alone a steady frame at -12 dB read with a spread of 0.46 dB against 0.23
/// with every cell's keying known, so that one in fifty fell below the frame floor. Each such
/// cell gives its power less the spill, and weighs as little as the spill's doubt (as large as
/// the spill itself) is large beside the noise, so that a strong tone's spill stays out.
std::pair<double, double> WithKeyUpBeside(const std::vector<double> &p, const std::vector<double> &share, std::size_t from,
                                          std::size_t to, double keyDown, std::pair<double, double> up)
{
    if (!(up.first > 0))
        return up;
    const double noise = up.second / up.first, spill = Spill * keyDown, most = NoiseBound * noise + spill;
    double weight = 0, power = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double beside = std::max(i > 0 ? share[i - 1] : 0.0, i + 1 < share.size() ? share[i + 1] : 0.0);
        const double w = p[i] <= most && InKeying(share, i) ? (1 - share[i]) * beside : 0.0;
        weight += w;
        power += w * (p[i] - spill);
    }
    const double doubt = spill / noise;
    const double scale = 1 / (1 + weight * doubt * doubt);
    return {up.first + scale * weight, up.second + scale * power};
}

/// A frame's SNR from its own cells, split into key down and key up by what the reading
/// made of them: the local fit behind each cell's threshold takes part of the noise for key
/// down and part of a faint key-down for noise, and read about a decibel low near -10 dB
/// (bench/cw_bench.cpp, "snr"). The local fit's figure stands where too little was keyed.
/// Live, the key up heard before joins the cells' own (`leastOff` of it is enough there).
/// `beside`: the key up beside keyed cells joins too (WithKeyUpBeside).
double FrameSnrDb(const TrackScale &scale, const std::vector<double> &share, std::size_t from, std::size_t to,
                  const HeardNoise &heard = {}, double leastOff = LeastCells, bool beside = false)
{
    const std::vector<double> &p = scale.Measured.Power;
    to = std::min({to, p.size(), share.size()});
    const auto [on, onPower] = WeighedPower(p, share, from, to, true);
    auto [off, offPower] = KeyUpPower(p, share, from, to, HeardBound(heard, scale.UnitSeconds));
    if (beside && on >= LeastCells && off >= LeastCells)
        std::tie(off, offPower) = WithKeyUpBeside(p, share, from, to, std::max(0.0, onPower / on - offPower / off), {off, offPower});
    off += heard.Weight;
    offPower += heard.Power * scale.UnitSeconds;
    if (on < LeastCells || off < leastOff)
        return scale.LocalSnr(from, to);
    const double noise = offPower / off;
    return SnrDb(std::max(0.0, onPower / on - noise) / noise, scale.UnitSeconds);
}

/// The SNR of a frame's weakest stretch: its key-down power over windows of `reach` cells
/// against the noise of the whole frame's key-up cells. Under fading a frame's own SNR may
/// stand well above the floor while a deep fade in it lets a group slip.
double WeakestStretchSnrDb(const TrackScale &scale, const std::vector<double> &share, std::size_t from, std::size_t to,
                           std::size_t reach = 100)
{
    const std::vector<double> &p = scale.Measured.Power;
    to = std::min({to, p.size(), share.size()});
    const auto [off, offPower] = KeyUpPower(p, share, from, to);
    if (off < LeastCells || to < from + reach)
        return FrameSnrDb(scale, share, from, to);
    const double noise = offPower / off;
    double weakest = 1e300;
    for (std::size_t a = from; a + reach <= to; a += reach / 4) {
        const auto [on, onPower] = WeighedPower(p, share, a, a + reach, true);
        if (on >= LeastCells / 2)
            weakest = std::min(weakest, std::max(0.0, onPower / on - noise) / noise);
    }
    return weakest < 1e300 ? SnrDb(weakest, scale.UnitSeconds) : FrameSnrDb(scale, share, from, to);
}

/// Other text: characters likelier than not, outside every frame, a line per stretch.
void ReadOtherText(const Posteriors &post, const std::vector<std::pair<long, long>> &frameSpans, const TrackScale &scale,
                   double toneHz, const DecoderOptions &options, TrackResult &result)
{
    const Grammar &g = TheGrammar();
    std::vector<const ArcPosterior *> letters;
    for (const ArcPosterior &a : post.Arcs) {
        const Family &f = g.Families[static_cast<std::size_t>(a.Family)];
        if (a.Probability < 0.5 || !(f.To == Text || f.From == Text))
            continue;
        bool inFrame = false;
        for (const auto &[a0, b0] : frameSpans)
            inFrame = inFrame || (a.Cell >= a0 && a.Cell < b0);
        if (!inFrame)
            letters.push_back(&a);
    }
    std::sort(letters.begin(), letters.end(), [](const ArcPosterior *a, const ArcPosterior *b) { return a->Cell < b->Cell; });
    Transmission line;
    int lastEnd = -1000;
    auto flush = [&]() {
        bool anyShown = false;
        for (const Character &c : line.Characters)
            anyShown = anyShown || c.Shown != '?';
        if (anyShown) {
            line.ToneHz = toneHz;
            line.Wpm = result.Wpm;
            result.Texts.push_back(line);
        }
        line = Transmission{};
    };
    for (const ArcPosterior *a : letters) {
        if (!line.Characters.empty() && a->Cell - lastEnd > 14)
            flush();
        if (!line.Characters.empty() && a->Cell - lastEnd >= 5)
            line.Text += ' ';
        Character ch;
        ch.Heard = MorseTable[static_cast<std::size_t>(a->Pattern)].Letter;
        ch.Shown = a->Probability >= options.DigitConfidence ? ch.Heard : '?';
        ch.Start = scale.TimeOf(a->Cell);
        ch.End = scale.TimeOf(a->Cell + a->Length);
        ch.Confidence = a->Probability;
        if (line.Characters.empty()) {
            line.Start = ch.Start;
            line.SnrDb = scale.LocalSnr(static_cast<std::size_t>(a->Cell), static_cast<std::size_t>(a->Cell) + 200);
        }
        line.End = ch.End;
        line.Text += ch.Shown;
        line.Characters.push_back(ch);
        lastEnd = a->Cell + a->Length;
    }
    flush();
}

// Cells on either side of a tone report's moment: a frame's measure needs some 20 key-up
// cells that no keyed cell touches, and a letter gap holds one.
constexpr std::size_t ReportReach = 100;

// Live looks are too short for a frame's measure: inside the keying one holds about ten
// key-up cells clear of keyed ones, against the 20 a figure needs, and the local fit stood in
// for it, which reads up to 12 dB low on a strong tone. The key up heard over about a minute
// joins each look's own; a look's last second is left for the next, as its cells are unsure.
constexpr double HeardSeconds = 60;
constexpr double UnsureSeconds = 1;
// Until that many were heard (listening started inside the keying, say), a few key-up cells
// give a figure that scatters by a decibel or two but is not biased, better than the local fit.
constexpr double LeastLiveCells = 4;

/// The noise heard before with the key up of cells from..to added: those that start after
/// heard.Until and before `until`, bounded as KeyUpPower bounds them.
HeardNoise AddHeard(const TrackScale &scale, const std::vector<double> &share, std::size_t from, std::size_t to,
                    const HeardNoise &heard, double until)
{
    const std::vector<double> &p = scale.Measured.Power;
    to = std::min({to, p.size(), share.size()});
    const auto [off, offPower] = KeyUpPower(p, share, from, to, HeardBound(heard, scale.UnitSeconds));
    const double pooled = (offPower + heard.Power * scale.UnitSeconds) / std::max(1e-300, off + heard.Weight);
    std::size_t a = from;
    while (a < to && scale.TimeOf(static_cast<double>(a)) <= heard.Until)
        ++a;
    std::size_t b = a;
    while (b < to && scale.TimeOf(static_cast<double>(b + 1)) <= until)
        ++b;
    if (b == a)
        return heard;
    // Cells beside the range are left out of key up where keyed, as in WeighedPower.
    const auto [weight, power] = WeighedPower(p, share, a, b, false, NoiseBound * pooled);
    const double last = scale.TimeOf(static_cast<double>(b));
    const double keep = heard.Until > -1e300 ? std::exp(-(last - heard.Until) / HeardSeconds) : 0.0;
    return {heard.Weight * keep + weight, heard.Power * keep + power / scale.UnitSeconds, last};
}

/// The tone as it goes, once a second where it is keyed; live (`heard` given), with the noise
/// heard before.
void ReportTone(std::size_t n, const std::vector<double> &hz, const TrackScale &scale, const std::vector<double> &share,
                TrackResult &result, const HeardNoise *heard)
{
    const HeardNoise before = heard ? *heard : HeardNoise{};
    const double leastOff = heard ? LeastLiveCells : LeastCells;
    const std::vector<double> &grid = scale.Grid;
    const double seconds = static_cast<double>(n) / Rate;
    for (double s = 0.5; s < seconds; s += 1.0) {
        const auto h = std::min(hz.size() - 1, static_cast<std::size_t>(std::max(0.0, (s * Rate - StftSize / 2.0) / StftHop)));
        const double cell = s * BaseRate;
        const auto i = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), cell) - grid.begin());
        if (i == 0 || i >= grid.size())
            continue;
        const std::size_t c = i - 1;
        // Near either end of the sound, the cells nearest the moment: one side alone held too
        // few key-up cells for a frame's measure, and the local fit's figure stood, 3 dB low.
        const std::size_t cells = scale.Measured.Power.size();
        const std::size_t last = std::min(cells, std::max(c, ReportReach) + ReportReach);
        const std::pair<std::size_t, std::size_t> around{last > 2 * ReportReach ? last - 2 * ReportReach : 0, last};
        const double unitSamples = scale.UnitSeconds * BaseRate;
        ToneReport report;
        report.Time = scale.Origin + s;
        report.FrequencyHz = hz[h];
        report.LevelDb = 10 * std::log10(std::max(1e-30, 4 * scale.Measured.Amplitude2[c] / (unitSamples * unitSamples)));
        // As a frame's: the local fit reads low, and saturates near +8 dB on a strong tone.
        report.SnrDb = FrameSnrDb(scale, share, around.first, around.second, before, leastOff);
        report.Wpm = result.Wpm;
        result.Tones.push_back(report);
    }
    const std::size_t cells = scale.Measured.Power.size();
    result.CellsSnrDb = FrameSnrDb(scale, share, 0, cells, before, leastOff);
    if (heard)
        result.Heard = AddHeard(scale, share, 0, cells, before, scale.Origin + seconds - UnsureSeconds);
}

// Where the two readings differ, the one in the tone's phase still stands where it is sure of
// each digit that differs to a thousandth and the first reading is not sure of its own: under
// fading at -8 to -12 dB (72 recordings of ten frames) such groups were right in 116 of 116,
// while the three that such a rule without the thousandth let through wrong stood at 0.993
// to 0.997 there. At -8 dB 179 frames of 200 read whole against 176, at -12 dB 116 of
// 400 against 95, with as many wrong digits shown (bench/cw_bench.cpp, "point").
constexpr double UnlikeSure = 0.999;
constexpr double UnlikeDoubt = 0.99;

/// Whether a group of t (its first character and length) may stand beside `likeliest`'s
/// (from `theirs`): alike, or unlike only at digits t is sure of and `likeliest` is not.
bool Agrees(const Transmission &likeliest, std::size_t theirs, const Transmission &t, std::size_t ours, std::size_t length)
{
    for (std::size_t k = 0; k < length; ++k) {
        const Character &a = t.Characters[ours + k], &b = likeliest.Characters[theirs + k];
        if (a.Shown != b.Shown && (a.Confidence < UnlikeSure || b.Confidence >= UnlikeDoubt))
            return false;
    }
    return true;
}

/// The groups of t unread that differ from `likeliest`'s beyond what Agrees allows, and the
/// characters in them.
void UnreadWhereUnlike(const Transmission &likeliest, Transmission &t)
{
    auto words = [](const std::string &text) {
        std::vector<std::pair<std::size_t, std::size_t>> spans; // first character, length
        std::size_t characters = 0;
        for (std::size_t a = 0; a <= text.size();) {
            const std::size_t b = std::min(text.find(' ', a), text.size());
            spans.emplace_back(characters, b - a);
            characters += b - a;
            a = b + 1;
        }
        return spans;
    };
    const auto theirs = words(likeliest.Text), ours = words(t.Text);
    std::string text;
    for (std::size_t g = 0; g < ours.size(); ++g) {
        const auto [first, length] = ours[g];
        std::string word = t.Text.substr(first + g, length);
        const bool group = g > 0 && g + 1 < ours.size();
        const bool alike = ours.size() == theirs.size() && theirs[g].second == length &&
                           Agrees(likeliest, theirs[g].first, t, first, length);
        if (group && !alike)
            for (std::size_t k = 0; k < length; ++k) {
                word[k] = '?';
                t.Characters[first + k].Shown = '?';
            }
        text += (g ? " " : "") + word;
    }
    t.Text = text;
}

/// A digit of the reading in the tone's phase is shown only where the first reading's likeliest
/// group, sure or not, reads alike: where the two differ the phase followed may have slipped,
/// and a slip there is as sure as a right reading elsewhere.
void KeepAgreed(const Posteriors &first, const Posteriors &second, const TrackScale &scale, const DecoderOptions &options,
                TrackResult &result)
{
    const std::vector<std::pair<long, double>> clusters = FrameClusters(second.FrameStart, 0.5);
    const std::vector<std::pair<long, double>> starts = FrameClusters(second.FrameStart, 1e-3);
    DecoderOptions likeliest = options;
    likeliest.DigitConfidence = 0;
    for (std::size_t k = 0; k < clusters.size() && k < result.Frames.size(); ++k) {
        Transmission before;
        SpellFrame(FrameAt(first, clusters[k].first, starts), scale, likeliest, before);
        UnreadWhereUnlike(before, result.Frames[k].Item);
    }
}

// A group's place, unlike its digits, is one doubt shared by the groups around it: under
// fading at -12 dB a frame read "207" as "2 87" near its start and squeezed four groups into
// three in a weak stretch, so that the sixteen groups still fitted, and the eight groups
// between, each sure of its digits, stood one place off at 0.9933 each, 23 digits wrong at
// once. So a group's doubt of its place, times the digits shown in the groups that doubt it
// as much, stays within the doubt one digit may have.
constexpr long PlaceReach = 3; // cells: a group's start read a cell or two early or late is the same place

/// Per group of a frame, the posterior that it starts or ends elsewhere than at its likeliest
/// cells: that its first digit starts elsewhere, or the next group (the closing call after the
/// last) does, as a group that ends elsewhere may hold other digits ("207" read as "2").
std::array<double, 16> PlaceDoubts(const Posteriors &post, long from, long to)
{
    const Grammar &g = TheGrammar();
    std::array<std::vector<std::pair<long, double>>, 17> starts; // cell, posterior
    for (const ArcPosterior &a : post.Arcs) {
        if (a.Cell < from || a.Cell >= to)
            continue;
        const Family &f = g.Families[static_cast<std::size_t>(a.Family)];
        const int place = f.From >= FrameBase ? PlaceOf(f.From - FrameBase) - GroupBase : -1;
        if (place >= 0 && place <= ClosingBase - GroupBase && place % 3 == 0)
            starts[static_cast<std::size_t>(place / 3)].emplace_back(a.Cell, a.Probability);
    }
    std::array<double, 17> start{};
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::vector<std::pair<long, double>> &at = starts[k];
        std::sort(at.begin(), at.end());
        // The most posterior within PlaceReach either side of one cell, by a sliding window.
        double total = 0, best = 0, window = 0;
        for (std::size_t a = 0, b = 0; b < at.size(); ++b) {
            total += at[b].second;
            window += at[b].second;
            while (at[b].first - at[a].first > 2 * PlaceReach)
                window -= at[a++].second;
            best = std::max(best, window);
        }
        start[k] = std::max(0.0, total - best);
    }
    std::array<double, 16> doubt{};
    for (std::size_t k = 0; k < doubt.size(); ++k)
        doubt[k] = std::max(start[k], start[k + 1]);
    return doubt;
}

} // namespace

void KeepPlacedGroups(const Posteriors &post, const DecoderOptions &options, TrackResult &result)
{
    const std::vector<std::pair<long, double>> clusters = FrameClusters(post.FrameStart, 0.5);
    const std::vector<std::pair<long, double>> starts = FrameClusters(post.FrameStart, 1e-3);
    for (std::size_t k = 0; k < clusters.size() && k < result.Frames.size(); ++k) {
        Transmission &t = result.Frames[k].Item;
        const long at = clusters[k].first;
        const std::array<double, 16> doubt = PlaceDoubts(post, std::max(0L, at - ClusterReach), std::max(FrameAt(post, at, starts).End, at + 1));
        // The groups' characters, by the blanks of the text.
        std::array<std::pair<std::size_t, std::size_t>, 16> groups{}; // first character, length
        std::size_t c = 0, word = 0;
        for (std::size_t i = 0; i <= t.Text.size(); ++i)
            if (i == t.Text.size() || t.Text[i] == ' ') {
                ++word;
            } else {
                if (word >= 1 && word <= 16) {
                    auto &[first, length] = groups[word - 1];
                    first = length ? first : c;
                    ++length;
                }
                ++c;
            }
        if (word != 18)
            continue;
        auto shown = [&](std::size_t g) {
            long n = 0;
            for (std::size_t j = 0; j < groups[g].second; ++j)
                n += t.Characters[groups[g].first + j].Shown != '?';
            return n;
        };
        std::array<bool, 16> hold{};
        for (std::size_t g = 0; g < 16; ++g) {
            long sharing = 0;
            for (std::size_t o = 0; o < 16; ++o)
                sharing += doubt[o] >= doubt[g] ? shown(o) : 0;
            hold[g] = shown(g) > 0 && doubt[g] * static_cast<double>(sharing) > 1 - options.DigitConfidence;
        }
        for (std::size_t g = 0; g < 16; ++g)
            for (std::size_t j = 0; hold[g] && j < groups[g].second; ++j)
                t.Characters[groups[g].first + j].Shown = '?';
        std::string text;
        c = 0;
        for (const char letter : t.Text)
            text += letter == ' ' ? ' ' : t.Characters[c++].Shown;
        t.Text = text;
    }
}

namespace {

/// Whether every frame that may start here is read whole and sure, or none may: the reading
/// in the tone's phase would then add nothing but time.
bool FramesSettled(const Posteriors &post, const TrackScale &scale, const DecoderOptions &options)
{
    TrackResult trial;
    std::vector<std::pair<long, long>> spans;
    ReadFrames(post, scale, 0, options, trial, spans);
    // A frame that may run past the end of the sound read is left to the next analysis: one
    // that starts too late to end in it, or one near the end whose closing call is unread.
    constexpr long ShortestFrame = 350, LongestFrame = 1400; // cells
    const auto cells = static_cast<long>(post.FrameStart.size());
    const auto candidates = FrameClusters(post.FrameStart, 0.01);
    const auto clusters = FrameClusters(post.FrameStart, 0.5);
    // Those of 0.5 and more are the first found of those of 0.01 and more, at the same cells.
    for (const auto &[at, p] : candidates)
        if (at < cells - ShortestFrame && std::none_of(clusters.begin(), clusters.end(), [at = at](const auto &c) { return c.first == at; }))
            return false;
    for (std::size_t k = 0; k < clusters.size() && k < trial.Frames.size(); ++k) {
        const Found &f = trial.Frames[k];
        const bool cut = clusters[k].first > cells - LongestFrame && f.Item.Text.ends_with("????");
        if (!cut && clusters[k].first < cells - ShortestFrame &&
            (f.Probability < options.FrameConfidence || f.Item.Text.find('?') != std::string::npos))
            return false;
    }
    return true;
}

} // namespace

double SnrDb(double cellSnr, double unitSeconds)
{
    return 10 * std::log10(std::max(1e-12, cellSnr / (unitSeconds * 2500)));
}

std::vector<std::pair<long, double>> FrameClusters(std::vector<double> start, double least)
{
    const std::size_t cellCount = start.size();
    constexpr long Reach = ClusterReach;
    std::vector<std::pair<long, double>> clusters;
    while (true) {
        double best = 0;
        long at = -1;
        std::vector<double> prefix(cellCount + 1, 0.0);
        for (std::size_t i = 0; i < cellCount; ++i)
            prefix[i + 1] = prefix[i] + start[i];
        for (long i = 0; i < static_cast<long>(cellCount); ++i) {
            const long a = std::max(0L, i - Reach);
            const long b = std::min(static_cast<long>(cellCount), i + Reach + 1);
            const double sum = prefix[static_cast<std::size_t>(b)] - prefix[static_cast<std::size_t>(a)];
            if (sum > best) {
                best = sum;
                at = i;
            }
        }
        if (at < 0 || best < least)
            break;
        // The window's first best sum may lie off centre: take the posterior's mean.
        double weighted = 0;
        for (long i = std::max(0L, at - Reach); i < std::min(static_cast<long>(cellCount), at + Reach + 1); ++i)
            weighted += static_cast<double>(i) * start[static_cast<std::size_t>(i)];
        const long centre = std::lround(weighted / best);
        double again = 0;
        for (long i = std::max(0L, centre - Reach); i < std::min(static_cast<long>(cellCount), centre + Reach + 1); ++i)
            again += start[static_cast<std::size_t>(i)];
        clusters.emplace_back(centre, std::max(best, again));
        for (long i = std::max(0L, at - 3 * Reach); i < std::min(static_cast<long>(cellCount), at + 3 * Reach); ++i)
            start[static_cast<std::size_t>(i)] = 0;
    }
    std::sort(clusters.begin(), clusters.end());
    return clusters;
}

FrameChoices FrameAt(const Posteriors &post, long at, const std::vector<std::pair<long, double>> &starts)
{
    const long from = std::max(0L, at - ClusterReach);
    auto to = static_cast<long>(post.FrameStart.size());
    for (const auto &[other, share] : starts)
        if (other > at + ClusterReach)
            to = std::min(to, other - ClusterReach);
    return GatherFrame(post, from, to, at);
}

void ReadFrames(const Posteriors &post, const TrackScale &scale, double toneHz, const DecoderOptions &options, TrackResult &result,
                std::vector<std::pair<long, long>> &frameSpans, const TrackScale *snrScale)
{
    const std::vector<std::pair<long, double>> clusters = FrameClusters(post.FrameStart, 0.5);
    // Where any other frame may start, however unlikely: its arcs are not this frame's.
    const std::vector<std::pair<long, double>> starts = FrameClusters(post.FrameStart, 1e-3);
    const std::vector<double> share = clusters.empty() ? std::vector<double>{} : KeyDownShares(post, scale.Measured.Power.size());
    const TrackScale &snr = snrScale ? *snrScale : scale;
    for (const auto &[at, best] : clusters) {
        const long from = std::max(0L, at - ClusterReach);
        const FrameChoices frame = FrameAt(post, at, starts);
        const long end = std::max(frame.End, at + 1);
        frameSpans.emplace_back(from, end);
        Found found;
        found.Probability = best;
        Transmission &t = found.Item;
        t.Frame = true;
        t.Confidence = best;
        t.Wpm = result.Wpm;
        SpellFrame(frame, scale, options, t);
        t.Start = scale.TimeOf(static_cast<double>(at));
        t.End = scale.TimeOf(static_cast<double>(end));
        t.ToneHz = toneHz;
        t.SnrDb = FrameSnrDb(snr, share, static_cast<std::size_t>(at), static_cast<std::size_t>(end), {}, LeastCells, true);
        t.WeakestSnrDb = WeakestStretchSnrDb(scale, share, static_cast<std::size_t>(at), static_cast<std::size_t>(end));
        found.WeakestSnrDb = t.WeakestSnrDb;
        result.Frames.push_back(std::move(found));
    }
}

TrackResult ReadTrack(const float *x, std::size_t n, double origin, const std::vector<double> &hz, const DecoderOptions &options,
                      const StopCheck &stop, bool openEnd, const HeardNoise *heard, bool goesOn)
{
    TrackResult result;
    const std::vector<double> refined = Refine(Demodulate(x, n, hz, stop), hz, stop);
    const std::vector<Complex> z = Demodulate(x, n, refined, stop);
    if (z.size() < static_cast<std::size_t>(4 * BaseRate))
        return result;
    const double rate = KeyingRate(z, options);
    if (!(rate > 0))
        return result;
    result.Wpm = 1.2 * rate;
    std::vector<double> offsets;
    const std::vector<double> grid = CellGrid(z, rate, offsets);
    const Cells cells = MeasureCells(z, grid);
    if (cells.Llr.size() < 20)
        return result;
    result.SnrDb = SnrDb(cells.GlobalSnr, 1 / rate);
    result.CellNoise = Percentile(cells.Noise, 0.5);
    std::vector<double> llr = cells.Llr;
    // Cells that say nothing after the end, so that a character cut by it is not forced
    // into a shorter one that fits.
    if (openEnd)
        llr.resize(llr.size() + static_cast<std::size_t>(TheGrammar().MaxSpan), 0.0);
    Posteriors post = ForwardBackward(llr, stop);
    std::optional<Posteriors> first;
    Cells again;
    if (!openEnd && !FramesSettled(post, TrackScale{grid, cells, origin, 1 / rate, result.SnrDb}, options)) {
        // Read once more with the level each cell's neighbours hold by this reading's key down:
        // in a fade the cells' own posteriors take faint key-down for noise.
        post = ForwardBackward(MeasureCells(z, grid, KeyDownShares(post, cells.Llr.size())).Llr, stop);
        first = post;
        post = CoherentPass(x, n, grid, refined, cells.Llr.size(), std::move(post), 1 / rate, stop, &again);
    }
    // A frame's weakest stretch from the cells as the second reading mixed them down, where it
    // ran: at a frame's start the followed path may lag the tone by tens of hertz, and the
    // first mixing down loses most of the call's power there.
    const TrackScale scale{grid, again.Llr.size() == cells.Llr.size() ? again : cells, origin, 1 / rate, result.SnrDb};
    const double toneAt = hz[hz.size() / 2];
    result.Settled = SettledCharacters(post, scale, options, goesOn);
    std::vector<std::pair<long, long>> frameSpans;
    // The frames' own SNR as the first mixing down measured it, which the floors below which
    // a frame is held back were set by.
    const TrackScale firstScale{grid, cells, origin, 1 / rate, result.SnrDb};
    ReadFrames(post, scale, toneAt, options, result, frameSpans, first ? &firstScale : nullptr);
    if (first)
        KeepAgreed(*first, post, scale, options, result);
    KeepPlacedGroups(post, options, result);
    ReadOtherText(post, frameSpans, scale, toneAt, options, result);
    ReportTone(n, hz, scale, KeyDownShares(post, cells.Llr.size()), result, heard);
    return result;
}

} // namespace cw::detail
