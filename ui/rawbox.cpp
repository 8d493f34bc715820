// SPDX-License-Identifier: GPL-3.0-or-later
#include "rawbox.h"

namespace ui {

// Offers each whole paste to a settable callback, and declines it while none is set.
RawBox::RawBox(QWidget *parent) : TextBox(parent)
{
}

void RawBox::SetPasteTaker(PasteTaker taker)
{
    taker_ = std::move(taker);
}

bool RawBox::TakeWholePaste(const QString &text)
{
    return taker_ && taker_(text);
}

} // namespace ui
