// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace ui {

/// Held while the application object is made. Where no window system can be reached, it
/// says so in one line on standard error and ends the program with status 1, in place of
/// the toolkit's abort; otherwise the toolkit's messages of that time are passed on.
class DisplayCheck
{
public:
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck &) = delete;
    DisplayCheck &operator=(const DisplayCheck &) = delete;
};

} // namespace ui
