// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "textbox.h"

#include <functional>

namespace ui {

/// A raw-value box: a text box whose pastes and drops go first to the window, which fills
/// the whole frame from them where they hold one.
class RawBox : public TextBox
{
    Q_OBJECT

public:
    /// Takes a pasted or dropped text whole; returns whether it did.
    using PasteTaker = std::function<bool(const QString &)>;

    explicit RawBox(QWidget *parent = nullptr);

    void SetPasteTaker(PasteTaker taker);

protected:
    bool TakeWholePaste(const QString &text) override;

private:
    PasteTaker taker_;
};

} // namespace ui
