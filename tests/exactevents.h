// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decoded events written out whole, for tests that two ways of decoding agree bit for bit.

#include "cw/decoder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace exactevents {

/// Every field of every event, numbers to the last bit, for telling two decodings apart.
inline std::string Exactly(const std::vector<cw::Event> &events)
{
    std::string text;
    char line[256];
    for (const cw::Event &e : events) {
        if (const auto *t = std::get_if<cw::Transmission>(&e)) {
            std::snprintf(line, sizeof line, "T %d %d %a %a %a %a %a %a ", t->Frame, t->Provisional, t->Start, t->End, t->Confidence,
                          t->ToneHz, t->SnrDb, t->Wpm);
            text += line + t->Text + '\n';
            for (const cw::Character &c : t->Characters) {
                std::snprintf(line, sizeof line, " %c%c %a %a %a\n", c.Shown, c.Heard, c.Start, c.End, c.Confidence);
                text += line;
            }
        } else if (const auto *r = std::get_if<cw::ToneReport>(&e)) {
            std::snprintf(line, sizeof line, "R %a %a %a %a %a\n", r->Time, r->FrequencyHz, r->LevelDb, r->SnrDb, r->Wpm);
            text += line;
        } else {
            const auto &u = std::get<cw::Unreadable>(e);
            std::snprintf(line, sizeof line, "U %a %a %a ", u.Start, u.End, u.SnrDb);
            text += line + u.Reason + '\n';
        }
    }
    return text;
}

} // namespace exactevents
