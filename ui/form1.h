// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "obslog/observation.h"
#include "frame/observation.h"
#include "received/paste.h"
#include "received/reader.h"
#include "report/report.h"
#include "telemetry/channeltable.h"
#include "window/captions.h"

#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class Form2;
class LogKeeper;
class LogWindow;
class FrameChooser;
class ListenWindow;
class RecordingDecoder;
class RecordingProgress;
struct RecordingOutcome;
class Notice;
struct ChooserEntry;

/// Label3's indices are those of the channels with a unit, which all come first in the table.
inline constexpr std::size_t UnitLabelCount = telemetry::UnitChannelCount;

/// The main window: raw-value grid, decoded-value panel, Save, Exit and the Info and Open
/// entries. It shows and edits one observation, which Save writes.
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

    /// The open Log window, if any.
    LogWindow *LogBox() const;
    /// Opens the Log window, or brings it to the front.
    void ShowLog();
    /// Puts a kept frame's date, time and raw texts in the boxes.
    void ShowFrame(const obslog::Observation &frame);
    /// The last news about the log (a damaged file moved aside, a frame not kept), if any.
    const QString &LogNews() const { return logNews_; }
    /// The observation the window shows.
    const frame::Observation &Observation() const;

    /// Fills the boxes as the plan says, as one step that Ctrl+Z in any raw box takes back;
    /// a reception time sets the date and time boxes too. The listener hears what was filled
    /// and what was not, and the focus goes to the first box left empty.
    void ApplyPlan(const received::PastePlan &plan, std::size_t pastedInto);

    /// A whole frame into the boxes, US to MRXB, as one step.
    void ApplyFrame(const received::Frame &frame);

    /// Reads the files and fills the boxes from their one frame, or offers their frames in
    /// the chooser; a file that cannot be read is named with the reason.
    void OpenFiles(const QStringList &paths);

    /// Offers frames to choose from; Return fills the boxes with the chosen one. The chooser
    /// is returned so that callers may add buttons of their own before it is shown.
    FrameChooser *ChooseFrame(std::vector<ChooserEntry> entries);

    /// The Listen window, once opened.
    ListenWindow *Listen() const;

    /// Takes back the last window-wide step (a pasted or opened frame) if the boxes still
    /// hold what it left; returns whether it did.
    bool UndoWindowStep();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    /// ApplyPlan's two halves: filling, and telling the listener what was filled.
    void FillBoxes(const received::PastePlan &plan);
    void TellFilled(const received::PastePlan &plan, std::size_t pastedInto);
    void BuildControls();
    void BuildMenuBar();
    void BuildDecodedPanel(QWidget *client, const QFont &regular);
    void BuildButtons(QWidget *client);
    void SetFocusOrder();
    void Form1Load();
    void Text1Change(std::size_t index);
    void Text3Change(std::size_t index);
    void Text1GotFocus(std::size_t index);
    void Command1Click();
    void CommandExitClick();
    void MenuClick(captions::MenuCommand command);
    void MenuInfoClick();
    void KeepFrame();
    /// The log's keeper, made when first needed.
    LogKeeper &Keeper();
    /// Shows news about the log without stopping anyone: a tooltip, a notice for screen
    /// readers and a line in the Log window.
    void ShowLogNews(const QString &message);
    void MenuOpenClick();
    void MenuListenClick();
    /// Decodes the next recording Open was given, off the window's thread.
    void DecodeNextRecording();
    void RecordingDecoded(const RecordingOutcome &outcome);
    /// One frame into the boxes, several into the chooser.
    void OfferFrames(std::vector<ChooserEntry> entries);
    /// Writes the observation's readings into the decoded boxes.
    void ShowReadings();
    /// The pasted text as a frame into the boxes; false when it holds none.
    bool PasteFrame(std::size_t box, const QString &text);
    /// The date and time boxes' texts for a moment in UTC, in local time.
    std::pair<QString, QString> LocalTexts(const received::UtcTime &time) const;
    /// Says a message to screen readers.
    void Announce(const QString &message);
    /// Shows a message for a moment below a control, and says it to screen readers.
    void ShowNote(QWidget &anchor, const QString &message);

    /// What one window-wide step changed: the texts before and after, raw boxes then date and time.
    struct WindowStep {
        std::array<QString, telemetry::ChannelCount + 2> Before;
        std::array<QString, telemetry::ChannelCount + 2> After;
        /// What the window showed before, decoded boxes included, to show again.
        frame::Observation Observation;
        std::array<QString, telemetry::ChannelCount> Summaries;
    };
    /// The raw boxes, then the date and time boxes.
    std::array<QLineEdit *, telemetry::ChannelCount + 2> StepBoxes() const;

    QLocale locale_;
    QString separator_;
    frame::Observation observation_;
    bool applying_ = false;
    std::vector<WindowStep> windowSteps_;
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
    QAction *menuLog_ = nullptr;
    LogKeeper *logKeeper_ = nullptr;
    QPointer<LogWindow> logWindow_;
    QString logNews_;
    QAction *menuOpen_ = nullptr;
    std::array<Notice *, 4> notices_{};
    std::size_t nextNotice_ = 0;
    QPointer<Form2> form2_;
    QPointer<ListenWindow> listen_;
    RecordingDecoder *recordings_ = nullptr;
    RecordingProgress *progress_ = nullptr;
    /// Recordings waiting to be decoded, and the frames found so far for the chooser.
    QStringList pendingRecordings_;
    std::vector<ChooserEntry> pendingEntries_;
};

} // namespace ui
