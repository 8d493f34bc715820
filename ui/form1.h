// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "report/report.h"
#include "telemetry/channeltable.h"

#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstddef>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class Form2;
class Notice;

/// Label3's indices are those of the channels with a unit, which all come first in the table.
inline constexpr std::size_t UnitLabelCount = telemetry::UnitChannelCount;

/// The main window: raw-value grid, decoded-value panel, Save, Exit and the Info menu.
class Form1 : public QMainWindow
{
    Q_OBJECT

public:
    /// The locale gives the decoded values' decimal separator and the date and time formats.
    explicit Form1(const QLocale &locale = QLocale::system(), QWidget *parent = nullptr);
    ~Form1() override;

    /// The open about box, if any.
    Form2 *AboutBox() const;

    /// What a Save would write now.
    report::ReportSnapshot Snapshot() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void BuildDecodedPanel(QWidget *client, const QFont &regular);
    void BuildButtons(QWidget *client);
    void SetFocusOrder();
    void Form1Load();
    void Text1Change();
    void Text1GotFocus(std::size_t index);
    void Command1Click();
    void CommandExitClick();
    void MenuInfoClick();
    /// Says a message to screen readers.
    void Announce(const QString &message);
    /// Shows a message for a moment below a control, and says it to screen readers.
    void ShowNote(QWidget &anchor, const QString &message);

    QLocale locale_;
    /// Where Save writes once the working directory has been removed.
    report::WorkingFolder workingFolder_;
    std::array<QLineEdit *, telemetry::ChannelCount> text1_{};
    std::array<QLineEdit *, telemetry::ChannelCount> text2_{};
    std::array<QLineEdit *, 2> text3_{};
    std::array<QLabel *, telemetry::ChannelCount> label1_{};
    std::array<QLabel *, telemetry::ChannelCount> label2_{};
    std::array<QLabel *, UnitLabelCount> label3_{};
    QPushButton *command1_ = nullptr;
    QPushButton *commandExit_ = nullptr;
    QAction *menuInfo_ = nullptr;
    std::array<Notice *, 4> notices_{};
    std::size_t nextNotice_ = 0;
    QPointer<Form2> form2_;
};

} // namespace ui
