// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/grammar.h"

#include "cw/baseband.h"
#include "cw/cells.h"
#include "cw/dsp.h"
#include "cw/morse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace cw::detail {
namespace {

/// Keying of a character as cells, 1 for key down.
std::vector<std::uint8_t> CellsOf(std::string_view code)
{
    std::vector<std::uint8_t> cells;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const int length = code[i] == '-' ? 3 : 1;
        cells.insert(cells.end(), static_cast<std::size_t>(length), 1);
        if (i + 1 < code.size())
            cells.push_back(0);
    }
    return cells;
}

constexpr int CutMode = ModeStates; // added to a group state: the same state in a frame with cut numbers

constexpr int StateCount = FrameBase + ClosingState + 4;

int PatternIndex(char letter)
{
    for (std::size_t i = 0; i < MorseTable.size(); ++i)
        if (MorseTable[i].Letter == letter)
            return static_cast<int>(i);
    return -1;
}

/// Gives each family its shape: the first family with the same arcs, weights in proportion.
void ShareShapes(Grammar &g)
{
    auto same = [](const std::vector<Arc> &a, const std::vector<Arc> &b) {
        if (a.size() != b.size())
            return false;
        const double ratio = a.front().Weight / b.front().Weight;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k].Pattern != b[k].Pattern || a[k].Gap != b[k].Gap || std::abs(a[k].Weight / b[k].Weight / ratio - 1) > 1e-12)
                return false;
        return true;
    };
    for (Family &f : g.Families) {
        for (std::size_t k = 0; k < g.Shapes.size() && f.Shape < 0; ++k)
            if (same(f.Arcs, g.Shapes[k].Arcs)) {
                f.Shape = static_cast<int>(k);
                f.Scale = f.Arcs.front().Weight / g.Shapes[k].Arcs.front().Weight;
            }
        if (f.Shape >= 0)
            continue;
        Shape shape{f.Arcs, {}, {}, g.Slots};
        for (const Arc &a : f.Arcs)
            shape.Spans.push_back(a.Length + a.Gap);
        std::sort(shape.Spans.begin(), shape.Spans.end());
        shape.Spans.erase(std::unique(shape.Spans.begin(), shape.Spans.end()), shape.Spans.end());
        for (const Arc &a : f.Arcs)
            shape.SpanOf.push_back(static_cast<int>(std::lower_bound(shape.Spans.begin(), shape.Spans.end(), a.Length + a.Gap) - shape.Spans.begin()));
        g.Slots += static_cast<int>(shape.Spans.size());
        f.Shape = static_cast<int>(g.Shapes.size());
        g.Shapes.push_back(std::move(shape));
    }
}

/// The families every group has alike; none if any group differs, and then the passes take
/// each family on its own.
void AlikeGroups(Grammar &g)
{
    const int perGroup = (g.GroupsTo - g.GroupsFrom) / 16;
    const auto place = [](int state, int k) { return state - FrameBase - GroupBase - GroupStates * k; };
    for (int t = 0; t < perGroup; ++t) {
        const Family &f = g.Families[static_cast<std::size_t>(g.GroupsFrom + t)];
        const bool next = place(f.To, 0) >= GroupStates;
        g.GroupFamilies.push_back({f.Shape, f.Scale, place(f.From, 0), next ? place(f.To, 0) - GroupStates : place(f.To, 0), next});
    }
    for (int k = 0; k < 16; ++k)
        for (int t = 0; t < perGroup; ++t) {
            const Family &f = g.Families[static_cast<std::size_t>(g.GroupsFrom + perGroup * k + t)];
            const GroupFamily &a = g.GroupFamilies[static_cast<std::size_t>(t)];
            const int to = a.Next ? (k == 15 ? FrameBase + ClosingState : FrameBase + GroupBase + GroupStates * (k + 1) + a.To)
                                  : FrameBase + GroupBase + GroupStates * k + a.To;
            if (f.Shape != a.Shape || f.Scale != a.Scale || place(f.From, k) != a.From || f.To != to) {
                g.GroupFamilies.clear();
                g.GroupsFrom = g.GroupsTo;
                return;
            }
        }
}

/// Marks each family whose span sum in a pass an earlier one already takes, where `sum`
/// (a shape and the rows it reads) is the same: in the backward pass every family into a
/// group's next state with the digits 0 to 9 sums the same rows.
template <typename F, typename Sum>
void SameSums(std::vector<F> &families, const Sum &sum)
{
    for (std::size_t i = 0; i < families.size(); ++i)
        for (const bool forward : {false, true})
            for (std::size_t k = 0; k < i && families[i].SameSum[forward] < 0; ++k)
                if (families[k].Shape == families[i].Shape && sum(k, forward) == sum(i, forward)) {
                    families[i].SameSum[forward] = static_cast<int>(k);
                    families[k].Shared[forward] = true;
                }
}

// Cut letters are short, and each one a likely reading of a full digit's cells with an
// element lost: a chance of a cut number for each digit on its own spread the posteriors of
// frames keyed in full digits (at 0.1 a digit, 22 in 36 frames at -12 dB with everything else
// known had every digit at 0.99; 31 with no cut numbers at all). The grammar takes the kind
// of frame once instead: cut numbers are then likely at every digit, and a frame in full
// digits pays nothing for them.
constexpr double CutFrameChance = 0.05;

constexpr double CutChance = 0.5; // a digit's, in a frame with cut numbers

/// The digits from `first` to `last`, each of the given chance, sent in full or (at `cut`,
/// 0 for none) as a cut letter.
std::vector<std::pair<int, double>> DigitLetters(char first, char last, double chance, double cut)
{
    std::vector<std::pair<int, double>> letters;
    for (char d = first; d <= last; ++d) {
        std::vector<char> cuts;
        for (const auto &[letter, value] : CutNumbers)
            if (value == d && cut > 0)
                cuts.push_back(letter);
        const double full = cuts.empty() ? 1.0 : 1 - cut;
        letters.emplace_back(PatternIndex(d), chance * full);
        for (const char c : cuts)
            letters.emplace_back(PatternIndex(c), chance * cut / static_cast<double>(cuts.size()));
    }
    return letters;
}

using Priors = std::vector<std::pair<int, double>>; // a pattern or a gap's off cells, and its prior

/// The sixteen groups' families, each raw number from 0 to 255 equally likely, keyed without
/// leading zeros; each group's in full digits, then with cut numbers. Those with cut numbers
/// take their gaps exact: the passes' time goes by the spans of a group's arcs, and a gap a
/// cell off at every short cut letter would double them.
template <typename Add>
void AddGroups(const Add &family, const Priors &fullCharGap, const Priors &fullWordGap)
{
    const Priors exactCharGap = {{3, 1.0}}, exactWordGap = {{7, 1.0}};
    for (int k = 0; k < 16; ++k)
        for (const int mode : {0, CutMode}) {
            const Priors &charGap = mode ? exactCharGap : fullCharGap;
            const Priors &wordGap = mode ? exactWordGap : fullWordGap;
            const auto state = [k, mode](int s) { return FrameBase + GroupBase + GroupStates * k + mode + s; };
            const int after = k == 15 ? FrameBase + ClosingState : state(GroupStates + GroupStart);
            const double cut = mode ? CutChance : 0.0;
            const auto digits = [cut](char first, char last, double chance) { return DigitLetters(first, last, chance, cut); };
            family(state(GroupStart), after, digits('0', '9', 1.0 / 256), wordGap, 1);
            family(state(GroupStart), state(AfterOne), digits('1', '1', 110.0 / 256), charGap, 1);
            family(state(GroupStart), state(AfterTwo), digits('2', '2', 66.0 / 256), charGap, 1);
            family(state(GroupStart), state(AfterHigh), digits('3', '9', 10.0 / 256), charGap, 1);
            family(state(AfterHigh), after, digits('0', '9', 0.1), wordGap, 1);
            family(state(AfterOne), after, digits('0', '9', 1.0 / 110), wordGap, 1);
            family(state(AfterOne), state(BeforeAnyThird), digits('0', '9', 10.0 / 110), charGap, 1);
            family(state(AfterTwo), after, digits('0', '9', 1.0 / 66), wordGap, 1);
            family(state(AfterTwo), state(BeforeAnyThird), digits('0', '4', 10.0 / 66), charGap, 1);
            family(state(AfterTwo), state(BeforeLowThird), digits('5', '5', 6.0 / 66), charGap, 1);
            family(state(BeforeAnyThird), after, digits('0', '9', 0.1), wordGap, 1);
            family(state(BeforeLowThird), after, digits('0', '5', 1.0 / 6), wordGap, 1);
        }
}

Grammar MakeGrammar()
{
    Grammar g;
    for (const MorseCharacter &c : MorseTable)
        g.Keying.push_back(CellsOf(c.Code));
    // A machine keys its gaps exactly: a gap a cell off is for a grid that slips. Wider priors
    // cost frames at the weakest signals (bench/cw_stages.cpp, "genie"), where a digit's cells
    // then fit more than one reading.
    const std::vector<std::pair<int, double>> charGap = {{2, 0.02}, {3, 0.96}, {4, 0.02}};
    const std::vector<std::pair<int, double>> wordGap = {{6, 0.05}, {7, 0.9}, {8, 0.05}};
    const std::vector<std::pair<int, double>> endGap = {{3, 1.0}};
    auto family = [&g](int from, int to, const std::vector<std::pair<int, double>> &letters,
                       const std::vector<std::pair<int, double>> &gaps, double prior) {
        Family f{from, to, {}};
        for (const auto &[pattern, pp] : letters)
            for (const auto &[gap, gp] : gaps) {
                const int length = static_cast<int>(g.Keying[static_cast<std::size_t>(pattern)].size());
                f.Arcs.push_back({pattern, length, gap, prior * pp * gp});
                g.MaxSpan = std::max(g.MaxSpan, length + gap);
            }
        g.Families.push_back(std::move(f));
    };
    auto only = [](char letter) { return std::vector<std::pair<int, double>>{{PatternIndex(letter), 1.0}}; };
    std::vector<std::pair<int, double>> anyLetter;
    for (std::size_t i = 0; i < MorseTable.size(); ++i)
        anyLetter.emplace_back(static_cast<int>(i), 1.0 / static_cast<double>(MorseTable.size()));
    constexpr double FrameStart = 2e-4;
    constexpr double TextStart = 5e-3;
    g.IdleStay = 1 - FrameStart - TextStart;
    auto frame = [](int position) { return FrameBase + position; };
    // Order matters: FrameStartFamily is the first R.
    family(Idle, Text, anyLetter, charGap, TextStart * 0.6);
    family(Idle, frame(1), only('R'), charGap, FrameStart);
    family(Idle, Text, anyLetter, wordGap, TextStart * 0.4);
    family(Text, Text, anyLetter, charGap, 0.6);
    family(Text, Text, anyLetter, wordGap, 0.3);
    family(Text, Idle, anyLetter, endGap, 0.1);
    family(frame(1), frame(2), only('S'), charGap, 1);
    family(frame(2), frame(3), only('3'), charGap, 1);
    family(frame(3), frame(GroupBase), only('0'), wordGap, 1 - CutFrameChance);
    family(frame(3), frame(GroupBase + CutMode), only('0'), wordGap, CutFrameChance);
    g.GroupsFrom = static_cast<int>(g.Families.size());
    AddGroups(family, charGap, wordGap);
    g.GroupsTo = static_cast<int>(g.Families.size());
    family(frame(ClosingState), frame(ClosingState + 1), only('R'), charGap, 1);
    family(frame(ClosingState + 1), frame(ClosingState + 2), only('S'), charGap, 1);
    family(frame(ClosingState + 2), frame(ClosingState + 3), only('3'), charGap, 1);
    g.FrameEndFamily = static_cast<int>(g.Families.size());
    family(frame(ClosingState + 3), Idle, only('0'), endGap, 1);
    ShareShapes(g);
    AlikeGroups(g);
    if (!SpeedOverSize)
        return g;
    // Families of the groups are summed apart from the others, in lanes where all groups are alike.
    const auto part = [&g](std::size_t i) { return static_cast<int>(i) < g.GroupsFrom ? 0 : static_cast<int>(i) < g.GroupsTo ? 1 : 2; };
    SameSums(g.Families, [&](std::size_t i, bool forward) {
        const Family &f = g.Families[i];
        return std::tuple(f.Shape, forward ? f.From : f.To, part(i));
    });
    SameSums(g.GroupFamilies, [&g](std::size_t i, bool forward) {
        const GroupFamily &f = g.GroupFamilies[i];
        return std::tuple(f.Shape, forward ? f.From : f.To, !forward && f.Next ? 1 : 0);
    });
    return g;
}

/// The cells' likelihoods for the grammar's arcs, each scaled by the larger of its cells' two.
struct Emissions {
    static constexpr int MaxGap = 10;
    std::size_t Cells = 0;
    std::vector<double> OffPrefix; // sum of log key-up likelihoods
    std::vector<double> Keyed;     // cell x pattern: a character keyed from that cell
    std::vector<double> Gaps;      // (cell + 1) x (MaxGap + 1): key up for that long from it
    std::vector<double> Spanned;   // cell x Grammar::Slots: a shape's arcs of one span from that cell

    /// Key up over one cell.
    double Off(std::size_t i) const { return std::exp(OffPrefix[i + 1] - OffPrefix[i]); }
    /// An arc's character from cell i, the gap after it, and its prior.
    double Weight(std::size_t i, const Arc &a) const
    {
        return Keyed[i * MorseTable.size() + static_cast<std::size_t>(a.Pattern)] *
               Gaps[(i + static_cast<std::size_t>(a.Length)) * (MaxGap + 1) + static_cast<std::size_t>(a.Gap)] * a.Weight;
    }
};

/// Each shape's arcs from each cell summed by span; arcs that run past the last cell add nothing.
void SumBySpan(const Grammar &g, Emissions &e)
{
    const std::size_t n = e.Cells;
    const auto slots = static_cast<std::size_t>(g.Slots);
    e.Spanned.assign(n * slots, 0.0);
    // All shapes' arcs in one row, in their order, each with the places it reads and writes.
    struct Flat {
        std::size_t Keyed, Gap, Slot, Reach;
        double Weight;
    };
    std::vector<Flat> arcs;
    std::size_t reach = 0;
    for (const Shape &shape : g.Shapes)
        for (std::size_t k = 0; k < shape.Arcs.size(); ++k) {
            const Arc &a = shape.Arcs[k];
            const auto length = static_cast<std::size_t>(a.Length);
            arcs.push_back({static_cast<std::size_t>(a.Pattern), length * (Emissions::MaxGap + 1) + static_cast<std::size_t>(a.Gap),
                            static_cast<std::size_t>(shape.First + shape.SpanOf[k]), length + static_cast<std::size_t>(a.Gap), a.Weight});
            reach = std::max(reach, arcs.back().Reach);
        }
    constexpr std::size_t GapRow = Emissions::MaxGap + 1;
    // Cell by cell: each cell's rows of Keyed, Gaps and Spanned stay in the cache. Each sum
    // as Emissions::Weight gives it.
    for (std::size_t i = 0; i < n; ++i) {
        double *row = &e.Spanned[i * slots];
        const double *keyed = &e.Keyed[i * MorseTable.size()];
        const double *gaps = &e.Gaps[i * GapRow];
        if (i + reach <= n) {
            for (const Flat &a : arcs)
                row[a.Slot] += keyed[a.Keyed] * gaps[a.Gap] * a.Weight;
            continue;
        }
        for (const Flat &a : arcs)
            if (i + a.Reach <= n)
                row[a.Slot] += keyed[a.Keyed] * gaps[a.Gap] * a.Weight;
    }
}

Emissions MakeEmissions(const std::vector<double> &llr)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = llr.size();
    const std::size_t patterns = MorseTable.size();
    Emissions e;
    e.Cells = n;
    // Per-cell likelihoods scaled by their larger one: key up 1 or e^-llr, key down the other.
    e.OffPrefix.assign(n + 1, 0.0);
    std::vector<double> onPrefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double m = std::max(0.0, llr[i]);
        e.OffPrefix[i + 1] = e.OffPrefix[i] - m;
        onPrefix[i + 1] = onPrefix[i] + llr[i] - m;
    }
    e.Keyed.assign(n * patterns, 0.0);
    for (std::size_t p = 0; p < patterns; ++p) {
        const auto &keying = g.Keying[p];
        for (std::size_t i = 0; i + keying.size() <= n; ++i) {
            double log = 0;
            for (std::size_t k = 0; k < keying.size(); ++k)
                log += keying[k] ? onPrefix[i + k + 1] - onPrefix[i + k] : e.OffPrefix[i + k + 1] - e.OffPrefix[i + k];
            e.Keyed[i * patterns + p] = std::exp(log);
        }
    }
    constexpr int MaxGap = Emissions::MaxGap;
    e.Gaps.assign((n + 1) * (MaxGap + 1), 0.0);
    for (std::size_t i = 0; i <= n; ++i)
        for (int gap = 0; gap <= MaxGap && i + static_cast<std::size_t>(gap) <= n; ++gap)
            e.Gaps[i * (MaxGap + 1) + static_cast<std::size_t>(gap)] = std::exp(e.OffPrefix[i + static_cast<std::size_t>(gap)] - e.OffPrefix[i]);
    SumBySpan(g, e);
    return e;
}

/// Forward and backward probabilities per cell and state, each cell's row scaled to sum one.
struct Lattice {
    using Rows = std::vector<double, dsp::LeftAsIs<double>>;
    Rows Alpha, Beta; // every row written whole by its pass before it is read
    std::vector<double> ScaleA, ScaleB; // log of the scale up to each cell
    double At(const Rows &v, std::size_t cell, int state) const
    {
        return v[cell * StateCount + static_cast<std::size_t>(state)];
    }
};

/// Puts u into row scaled to sum one; gives the scale's log added to scaleBefore. Within a
/// character no arc may end at all: such a cell carries no mass, nor a scale.
double Normalise(const std::array<double, StateCount> &u, double *row, double scaleBefore)
{
    double total = 0;
    for (const double v : u)
        total += v;
    if (!(total > 0))
        total = 1;
    const double inverse = 1 / total;
    for (int q = 0; q < StateCount; ++q)
        row[q] = u[static_cast<std::size_t>(q)] * inverse;
    return scaleBefore + std::log(total);
}

/// exp(scale[at + step d] - base) for each span d, 0 where at + step d falls outside the scale:
/// what a row d cells away weighs against the row whose scale is base.
void Relative(const std::vector<double> &scale, std::size_t at, int step, double base, std::vector<double> &relative)
{
    for (std::size_t d = 1; d < relative.size(); ++d) {
        const bool inside = step < 0 ? at >= d : at + d < scale.size();
        relative[d] = inside ? std::exp(scale[step < 0 ? at - d : at + d] - base) : 0.0;
    }
}

constexpr std::size_t GroupLanes = 17; // the sixteen groups, and the closing call as a seventeenth's start

/// A lattice row's group states, each with the sixteen groups side by side, the closing call's
/// first state as the start of a seventeenth in either kind of frame.
void GroupRow(const double *row, double *out)
{
    for (int state = 0; state < GroupStates; ++state) {
        for (int k = 0; k < 16; ++k)
            out[static_cast<std::size_t>(state) * GroupLanes + static_cast<std::size_t>(k)] = row[FrameBase + GroupBase + GroupStates * k + state];
        out[static_cast<std::size_t>(state) * GroupLanes + 16] = state % ModeStates == GroupStart ? row[FrameBase + ClosingState] : 0.0;
    }
}

/// The families' sums of one cell's step in either pass: `far[d]` is the lattice row d cells
/// away (before in the forward pass, after in the backward), `lanes[d]` that row's group
/// states, each for d up to the reach or MaxSpan; `w` each shape's slots; each sum goes to u
/// of the family's other state. In the families' order for each state, so that the sums are
/// as they were.
typedef double Pair __attribute__((vector_size(16)));

/// Sums of one cell's step that later families share, as SameSum says.
struct KeptSums {
    std::vector<double> Single;            // per family
    std::vector<std::array<Pair, 8>> Lanes; // per group family
};

void SumFamilies(const Grammar &g, const double *w, std::size_t reach, bool forward, const double *const *far, const double *const *lanes,
                 std::array<double, StateCount> &u, KeptSums &kept)
{
    // A shape's spans within the reach: all of them but near the ends.
    const bool whole = reach >= static_cast<std::size_t>(g.MaxSpan);
    auto within = [&](const Shape &shape) {
        return whole ? shape.Spans.size()
                     : static_cast<std::size_t>(std::upper_bound(shape.Spans.begin(), shape.Spans.end(), static_cast<int>(reach)) - shape.Spans.begin());
    };
    auto single = [&](std::size_t fi) {
        const Family &f = g.Families[fi];
        const Shape &shape = g.Shapes[static_cast<std::size_t>(f.Shape)];
        const double *sw = w + shape.First;
        double sum = 0;
        if (SpeedOverSize && f.SameSum[forward] >= 0) {
            sum = kept.Single[static_cast<std::size_t>(f.SameSum[forward])];
        } else {
            const auto state = static_cast<std::size_t>(forward ? f.From : f.To);
            for (std::size_t k = 0, count = within(shape); k < count; ++k)
                sum += far[shape.Spans[k]][state] * sw[k];
        }
        if (SpeedOverSize && f.Shared[forward])
            kept.Single[fi] = sum;
        u[static_cast<std::size_t>(forward ? f.To : f.From)] += f.Scale * sum;
    };
    for (int fi = 0; fi < g.GroupsFrom; ++fi)
        single(static_cast<std::size_t>(fi));
    // The group states' sums in lanes as the rows are, each lane added to in the families'
    // order as u was; the closing call's first state, reached from the last group alone, in u.
    std::array<double, GroupStates * GroupLanes> near;
    for (int state = 0; state < GroupStates; ++state) {
        for (int k = 0; k < 16; ++k)
            near[static_cast<std::size_t>(state) * GroupLanes + static_cast<std::size_t>(k)] = u[static_cast<std::size_t>(FrameBase + GroupBase + GroupStates * k + state)];
        near[static_cast<std::size_t>(state) * GroupLanes + 16] = 0;
    }
    for (std::size_t t = 0; t < g.GroupFamilies.size(); ++t) {
        const GroupFamily &f = g.GroupFamilies[t];
        const Shape &shape = g.Shapes[static_cast<std::size_t>(f.Shape)];
        const double *sw = w + shape.First;
        // Two lanes to a vector register, each lane's sum in the same order as one by one.
        std::array<Pair, 8> sum{};
        const bool same = SpeedOverSize && f.SameSum[forward] >= 0;
        if (same)
            sum = kept.Lanes[static_cast<std::size_t>(f.SameSum[forward])];
        const std::size_t offset = static_cast<std::size_t>(forward ? f.From : f.To) * GroupLanes + (!forward && f.Next ? 1 : 0);
        for (std::size_t k = 0, count = same ? 0 : within(shape); k < count; ++k) {
            const double *row = lanes[shape.Spans[k]] + offset;
            const Pair wk = {sw[k], sw[k]};
            for (std::size_t pair = 0; pair < 8; ++pair) {
                Pair r;
                std::memcpy(&r, row + 2 * pair, sizeof r);
                sum[pair] += r * wk;
            }
        }
        if (SpeedOverSize && f.Shared[forward])
            kept.Lanes[t] = sum;
        // Forward, a family into the next group puts lane k in lane k + 1; the last lane
        // there stands for nothing, and the closing call's state takes it instead.
        const bool shifted = forward && f.Next;
        double *lanesOut = &near[static_cast<std::size_t>(forward ? f.To : f.From) * GroupLanes + (shifted ? 1 : 0)];
        const Pair scale = {f.Scale, f.Scale};
        for (std::size_t pair = 0; pair < 8; ++pair) {
            Pair r;
            std::memcpy(&r, lanesOut + 2 * pair, sizeof r);
            r += scale * sum[pair];
            std::memcpy(lanesOut + 2 * pair, &r, sizeof r);
        }
        if (shifted)
            u[FrameBase + ClosingState] += f.Scale * sum[7][1];
    }
    for (int state = 0; state < GroupStates; ++state)
        for (int k = 0; k < 16; ++k)
            u[static_cast<std::size_t>(FrameBase + GroupBase + GroupStates * k + state)] = near[static_cast<std::size_t>(state) * GroupLanes + static_cast<std::size_t>(k)];
    for (std::size_t fi = static_cast<std::size_t>(g.GroupsTo); fi < g.Families.size(); ++fi)
        single(fi);
}

// No state is pruned: by the forward probability alone a frame whose first call is in doubt
// can look hopeless until its last, and pruning it made posteriors exceed one.
/// What either pass keeps besides the lattice: its rows' group states in lanes, and for the
/// cell at hand each span's weight against its scale, each slot's arcs and the new row.
struct PassWork {
    static constexpr std::size_t GroupRowSize = GroupStates * GroupLanes;
    PassWork(const Grammar &g, std::size_t n, Lattice::Rows &rows, std::vector<double> &scale)
        : Lanes(LaneRows(g) * GroupRowSize), LaneMask(LaneRows(g) - 1), Relative(static_cast<std::size_t>(g.MaxSpan) + 1), Spanned(static_cast<std::size_t>(g.Slots))
    {
        rows.clear();
        rows.resize((n + 1) * StateCount);
        scale.assign(n + 1, 0.0);
        for (const Shape &shape : g.Shapes)
            for (const int span : shape.Spans)
                SlotSpan.push_back(static_cast<std::size_t>(span));
        Kept.Single.resize(g.Families.size());
        Kept.Lanes.resize(g.GroupFamilies.size());
        Far.resize(static_cast<std::size_t>(g.MaxSpan) + 1);
        FarLanes.resize(Far.size());
    }
    /// Rows of lanes kept: a power of two above the longest span, the rows a step reaches.
    static std::size_t LaneRows(const Grammar &g) { return std::bit_ceil(static_cast<std::size_t>(g.MaxSpan) + 1); }
    double *LaneRow(std::size_t cell) { return &Lanes[(cell & LaneMask) * GroupRowSize]; }
    std::vector<double> Lanes;
    std::size_t LaneMask;
    std::vector<double> Relative, Spanned;
    std::vector<std::size_t> SlotSpan; // each slot's span, the shapes' slots in a row
    std::array<double, StateCount> U{};
    KeptSums Kept;
    std::vector<const double *> Far, FarLanes; // per span, for the cell at hand
    /// Far and FarLanes for the rows `step` cells from `at` apart, as far as they lie in rows.
    void Reach(const Lattice::Rows &rows, std::size_t at, int step, std::size_t count)
    {
        for (std::size_t d = 1; d < Far.size(); ++d) {
            if (step < 0 ? d > at : at + d > count)
                break;
            const std::size_t cell = step < 0 ? at - d : at + d;
            Far[d] = &rows[cell * StateCount];
            FarLanes[d] = LaneRow(cell);
        }
    }
};

void Forward(const Emissions &e, Lattice &l, const StopCheck &stop)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = e.Cells;
    const auto slots = static_cast<std::size_t>(g.Slots);
    PassWork w(g, n, l.Alpha, l.ScaleA);
    std::fill_n(l.Alpha.begin(), StateCount, 0.0);
    l.Alpha[Idle] = 0.7;
    l.Alpha[Text] = 0.3;
    GroupRow(&l.Alpha[0], w.LaneRow(0));
    std::vector<double> &relative = w.Relative;
    std::vector<double> &spanned = w.Spanned; // each slot's arcs ending here, against the last row's scale
    std::array<double, StateCount> &u = w.U;
    for (std::size_t j = 1; j <= n; ++j) {
        stop(j, 128);
        Relative(l.ScaleA, j, -1, l.ScaleA[j - 1], relative);
        if (j >= static_cast<std::size_t>(g.MaxSpan)) {
            for (std::size_t slot = 0; slot < slots; ++slot)
                spanned[slot] = relative[w.SlotSpan[slot]] * e.Spanned[(j - w.SlotSpan[slot]) * slots + slot];
        } else {
            for (std::size_t slot = 0; slot < slots; ++slot) {
                const std::size_t d = w.SlotSpan[slot];
                spanned[slot] = d <= j ? relative[d] * e.Spanned[(j - d) * slots + slot] : 0.0;
            }
        }
        u.fill(0.0);
        u[Idle] = l.At(l.Alpha, j - 1, Idle) * e.Off(j - 1) * g.IdleStay;
        w.Reach(l.Alpha, j, -1, n);
        SumFamilies(g, spanned.data(), j, true, w.Far.data(), w.FarLanes.data(), u, w.Kept);
        l.ScaleA[j] = Normalise(u, &l.Alpha[j * StateCount], l.ScaleA[j - 1]);
        GroupRow(&l.Alpha[j * StateCount], w.LaneRow(j));
    }
}

void Backward(const Emissions &e, Lattice &l, const StopCheck &stop)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = e.Cells;
    const auto slots = static_cast<std::size_t>(g.Slots);
    PassWork w(g, n, l.Beta, l.ScaleB);
    for (int q = 0; q < StateCount; ++q)
        l.Beta[n * StateCount + static_cast<std::size_t>(q)] = 1.0 / StateCount;
    l.ScaleB[n] = std::log(static_cast<double>(StateCount));
    GroupRow(&l.Beta[n * StateCount], w.LaneRow(n));
    std::vector<double> &relative = w.Relative;
    std::vector<double> &spanned = w.Spanned; // each slot's arcs starting here, against the next row's scale
    std::array<double, StateCount> &u = w.U;
    for (std::size_t i = n; i-- > 0;) {
        stop(i, 128);
        Relative(l.ScaleB, i, 1, l.ScaleB[i + 1], relative);
        for (std::size_t slot = 0; slot < slots; ++slot)
            spanned[slot] = relative[w.SlotSpan[slot]] * e.Spanned[i * slots + slot];
        u.fill(0.0);
        u[Idle] = l.At(l.Beta, i + 1, Idle) * e.Off(i) * g.IdleStay;
        w.Reach(l.Beta, i, 1, n);
        SumFamilies(g, spanned.data(), n - i, false, w.Far.data(), w.FarLanes.data(), u, w.Kept);
        l.ScaleB[i] = Normalise(u, &l.Beta[i * StateCount], l.ScaleB[i + 1]);
        GroupRow(&l.Beta[i * StateCount], w.LaneRow(i));
    }
}

/// A family's arcs from cell i to the rows they reach, through its shape's span sums: its
/// posterior there over the forward probability of its first state.
double FamilyPosterior(const Grammar &g, const Emissions &e, const Lattice &l, const Family &f, std::size_t i,
                       const std::vector<double> &relative)
{
    const Shape &shape = g.Shapes[static_cast<std::size_t>(f.Shape)];
    const double *w = &e.Spanned[i * static_cast<std::size_t>(g.Slots) + static_cast<std::size_t>(shape.First)];
    double sum = 0;
    for (std::size_t k = 0; k < shape.Spans.size(); ++k) {
        const auto d = static_cast<std::size_t>(shape.Spans[k]);
        if (i + d > e.Cells)
            break;
        sum += l.At(l.Beta, i + d, f.To) * relative[d] * w[k];
    }
    return f.Scale * sum;
}

/// Each arc's posterior from the lattice: those of the frame's first R summed per cell too.
Posteriors ArcPosteriors(const Emissions &e, const Lattice &l, const StopCheck &stop)
{
    const Grammar &g = TheGrammar();
    const std::size_t n = e.Cells;
    const double logZ = l.ScaleA[n];
    std::vector<double> relative(static_cast<std::size_t>(g.MaxSpan) + 1);
    Posteriors result;
    result.FrameStart.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        stop(i, 128);
        Relative(l.ScaleB, i, 1, logZ - l.ScaleA[i], relative);
        const double occupancy = std::exp(l.ScaleA[i] + l.ScaleB[i] - logZ); // a state's posterior over alpha times beta
        for (std::size_t fi = 0; fi < g.Families.size(); ++fi) {
            const Family &f = g.Families[fi];
            const double from = l.At(l.Alpha, i, f.From);
            if (from < 1e-12)
                continue;
            const bool text = f.To == Text || f.From == Text;
            const double least = text ? 1e-3 : 1e-5;
            // No arc of a family can hold more than the family's whole posterior, nor that more
            // than its first state's: one under the least kept is passed over (a little high
            // for safety). Most of a frame with cut numbers' families go by the state alone.
            if (fi != FrameStartFamily && (from * l.At(l.Beta, i, f.From) * occupancy * (1 + 1e-9) <= least ||
                                           FamilyPosterior(g, e, l, f, i, relative) * from * (1 + 1e-9) <= least))
                continue;
            for (const Arc &a : f.Arcs) {
                const std::size_t j = i + static_cast<std::size_t>(a.Length + a.Gap);
                if (j > n)
                    continue;
                const double xi = from * e.Weight(i, a) * l.At(l.Beta, j, f.To) * relative[static_cast<std::size_t>(a.Length + a.Gap)];
                if (fi == FrameStartFamily)
                    result.FrameStart[i] += xi;
                if (xi > least)
                    result.Arcs.push_back({static_cast<int>(i), a.Length, static_cast<int>(fi), a.Pattern, xi});
            }
        }
    }
    return result;
}

} // namespace

int PlaceOf(int state)
{
    if (state < GroupBase)
        return state;
    if (state >= ClosingState)
        return state - ClosingState + ClosingBase;
    const int k = (state - GroupBase) / GroupStates;
    const int s = (state - GroupBase) % GroupStates % ModeStates;
    return GroupBase + 3 * k + (s == GroupStart ? 0 : s <= AfterTwo ? 1 : 2);
}

const Grammar &TheGrammar()
{
    static const Grammar grammar = MakeGrammar();
    return grammar;
}

Posteriors ForwardBackward(const std::vector<double> &llr, const StopCheck &stop)
{
    const Emissions e = MakeEmissions(llr);
    Lattice l;
    Forward(e, l, stop);
    Backward(e, l, stop);
    return ArcPosteriors(e, l, stop);
}

std::vector<double> KeyDownShares(const Posteriors &post, std::size_t count)
{
    const Grammar &g = TheGrammar();
    std::vector<double> share(count, 0.0);
    for (const ArcPosterior &a : post.Arcs) {
        const auto &keying = g.Keying[static_cast<std::size_t>(a.Pattern)];
        for (std::size_t k = 0; k < keying.size() && static_cast<std::size_t>(a.Cell) + k < count; ++k)
            if (keying[k])
                share[static_cast<std::size_t>(a.Cell) + k] += a.Probability;
    }
    for (double &s : share)
        s = std::clamp(s, 0.0, 1.0);
    return share;
}

} // namespace cw::detail
