// SPDX-License-Identifier: GPL-3.0-or-later
// The beacon's grammar (RS30, sixteen groups of digits or cut numbers, RS30, and other text
// between frames) and the forward-backward pass over it that gives each character its posterior.
#pragma once

#include "cw/baseband.h"
#include "cw/morse.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cw::detail {

struct Arc {
    int Pattern;  // index into MorseTable
    int Length;   // pattern cells
    int Gap;      // off cells after it
    double Weight;
};

struct Family {
    int From;
    int To;
    std::vector<Arc> Arcs;
    /// Its arcs are those of this shape, each weight times Scale.
    int Shape = -1;
    double Scale = 1;
    /// An earlier family whose span sum in the forward [1] or backward [0] pass is this one's:
    /// the same shape from (forward) or to (backward) the same state; -1 for none.
    int SameSum[2] = {-1, -1};
    bool Shared[2] = {false, false}; // a later family takes its sum in that pass
};

/// Arcs that families share but for one factor, summed by the cells each spans (pattern and
/// gap), so that the passes over the grammar take a shape's likelihood once for all its
/// families and each family's sum runs over spans, not over arcs.
struct Shape {
    std::vector<Arc> Arcs;
    std::vector<int> Spans;  // ascending, distinct
    std::vector<int> SpanOf; // per arc, index into Spans
    int First = 0;           // its first slot in a cell's row of Emissions::Spanned
};

enum : int { Idle = 0, Text = 1, FrameBase = 2 };

// Places of a frame's characters: 1..3 "S30" of the first call, 4 + 3k + p digit p of group
// k, 52..55 the closing "RS30". Place 0 (the first R) is left from Idle.
constexpr int GroupBase = 4;

constexpr int ClosingBase = 52;

constexpr int Places = 56;

// The grammar's frame states: as the places, but each group, a raw number of 0 to 255, has
// six: its start, after a first digit 3 to 9, 1 or 2, and before a third digit of any value
// or of 0 to 5 (after 25). A beacon keys a whole frame in full digits or with cut numbers:
// the six twice, the second six for a frame with cut numbers, chosen once after the first call.
enum : int { GroupStart, AfterHigh, AfterOne, AfterTwo, BeforeAnyThird, BeforeLowThird, ModeStates };

constexpr int GroupStates = 2 * ModeStates;

constexpr int ClosingState = GroupBase + 16 * GroupStates;

constexpr int FrameStartFamily = 1;

/// The place of the character keyed from a frame state.
int PlaceOf(int state);

/// A family of every group alike, its states as places within a group, so that the passes
/// take the sixteen groups' sums side by side in vector lanes.
struct GroupFamily {
    int Shape;
    double Scale;
    int From, To; // group states (GroupStart ... BeforeLowThird)
    bool Next;    // To is in the next group (the closing call's state after the last)
    int SameSum[2] = {-1, -1}; // as Family's, an earlier one of GroupFamilies
    bool Shared[2] = {false, false};
};

struct Grammar {
    std::vector<Family> Families;
    std::vector<std::vector<std::uint8_t>> Keying; // per pattern
    std::vector<Shape> Shapes;
    int Slots = 0; // spans over all shapes
    /// Families [GroupsFrom, GroupsTo) are the groups', GroupFamilies of each group in turn.
    int GroupsFrom = 0, GroupsTo = 0;
    std::vector<GroupFamily> GroupFamilies;
    int FrameEndFamily = -1;
    int MaxSpan = 0;
    double IdleStay = 0;
};

const Grammar &TheGrammar();

/// A character arc's posterior, where it starts, and what it stands for.
struct ArcPosterior {
    int Cell;
    int Length;
    int Family;
    int Pattern;
    double Probability;
};

struct Posteriors {
    std::vector<ArcPosterior> Arcs;
    std::vector<double> FrameStart; // per cell
};

/// Each character's posterior at each place under the beacon's grammar and other text.
Posteriors ForwardBackward(const std::vector<double> &llr, const StopCheck &stop);

/// Each cell's posterior of key down, from the arcs keyed over it.
std::vector<double> KeyDownShares(const Posteriors &post, std::size_t count);

} // namespace cw::detail
