// SPDX-License-Identifier: GPL-3.0-or-later
#include "form1.h"

#include "accessible.h"
#include "appearance.h"
#include "captionframe.h"
#include "form2.h"
#include "framechooser.h"
#include "instantbutton.h"
#include "layout.h"
#include "listenwindow.h"
#include "localetext.h"
#include "logkeeper.h"
#include "logwindow.h"
#include "rawbox.h"
#include "recordingdecoder.h"
#include "recordingprogress.h"
#include "audio/recording.h"
#include "obslog/framewords.h"
#include "telemetry/decoding.h"
#include "telemetry/textinput.h"
#include "telemetry/utf8.h"
#include "textbox.h"
#include "window/focusorder.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QMimeData>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace ui {

namespace {

QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QPushButton *AddButton(QWidget *parent, const QString &name, TwipsRect place, const QString &caption)
{
    auto *button = new InstantButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(ToPixels(place));
    button->setFont(UiFont(RegularPoints, true));
    return button;
}

/// A description for speech: without its closing colon or blanks.
QString SpokenName(std::u16string_view description)
{
    return ToQString(telemetry::SpokenDescription(description));
}

/// The application's style, except that Alt alone does not move into the menu bar.
class NoAltMenuStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_MenuBar_AltKeyNavigation)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString ReportFile()
{
    return Caption(report::ReportFileName);
}

QString FolderName(const report::WorkingFolder &folder)
{
    if (folder.AtStart.empty())
        return QDir::toNativeSeparators(QDir::currentPath());
    return QDir::toNativeSeparators(QString::fromStdString(folder.AtStart.string()));
}

// A focus move the person made; the window regaining activation or a closed popup is not.
bool IsFocusMove(Qt::FocusReason reason)
{
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

/// The local files a drag carries, if it carries nothing else.
QStringList DraggedFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files.append(url.toLocalFile());
    }
    return files;
}

/// Sets a box's text as an edit, so that the box's own undo history stays whole beneath it.
void ReplaceText(QLineEdit &box, const QString &text)
{
    if (auto *textBox = qobject_cast<TextBox *>(&box)) {
        textBox->Replace(text);
        return;
    }
    box.setText(text);
}

/// The longest received text a file may hold: far beyond a day's log of a CW decoder.
constexpr qint64 MaxOpenedBytes = 64 * 1024 * 1024;

/// The satellite's name, large and in navy, beside the date and time.
void AddTitle(QWidget *client)
{
    using namespace form1;
    QFont titleFont = UiFont(TitlePoints, true);
    QLabel *title = AddLabel(client, QStringLiteral("Label6"), Label6, Caption(captions::Label6),
                             titleFont);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, ToQColor(telemetry::Navy));
    title->setPalette(titlePalette);
}

/// The satellite's picture, framed.
void AddPicture(QWidget *client)
{
    auto *picture = new QLabel(client);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(ToPixels(form1::Image1));
    picture->setFrameStyle(QFrame::Box | QFrame::Plain);
    picture->setLineWidth(1);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(QStringLiteral(":/images/satellite.jpg")));
    picture->setAccessibleName(Caption(captions::Image1));
}

} // namespace

Form1::Form1(const QLocale &locale, QWidget *parent)
    : QMainWindow(parent, FixedWindowFlags()), locale_(locale), separator_(locale.decimalPoint()),
      workingFolder_(report::CurrentWorkingFolder())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Caption(captions::Form1Title));
    setWindowIcon(ApplicationIcon());
    SetBackground(*this, ToQColor(telemetry::PanelGrey));
    InstallAccessibleFactory();
    UseDefaultTextColours(*this);
    BuildControls();
    SetFocusOrder();
    // Every observation starts with US; the focus order itself stays as it is.
    text1_[0]->setFocus(Qt::OtherFocusReason);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setAcceptDrops(true);
    Form1Load();
    CentreOnScreen(*this);
}

Form1::~Form1()
{
    delete form2_; // a top-level window of its own, so not a child
    delete logWindow_;
}

LogWindow *Form1::LogBox() const
{
    return logWindow_;
}

LogKeeper &Form1::Keeper()
{
    if (!logKeeper_) {
        // Made when first needed, so the log costs the window's start nothing.
        logKeeper_ = new LogKeeper(LogFile(), this);
        connect(logKeeper_, &LogKeeper::NotKept, this, [this](const QString &reason) {
            ShowLogNews(QStringLiteral("The frame could not be kept in the log: ") + reason);
        });
        connect(logKeeper_, &LogKeeper::News, this, &Form1::ShowLogNews);
        connect(logKeeper_, &LogKeeper::Kept, this, [this] {
            if (logWindow_)
                logWindow_->Reload();
        });
        connect(logKeeper_, &LogKeeper::KeptAll, this, [this](std::size_t kept, std::size_t already) {
            const QString words = QStringLiteral("Kept %1 frames in the log, %2 kept before").arg(kept).arg(already);
            Announce(words);
            QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() / 2)), words, this, QRect(), 4000);
            if (logWindow_)
                logWindow_->Reload();
        });
    }
    return *logKeeper_;
}

void Form1::KeepFrame()
{
    Keeper().Keep(FrameToKeep(Snapshot(), locale_, obslog::NowUtc()));
}

void Form1::ShowLogNews(const QString &message)
{
    logNews_ = message;
    QToolTip::showText(command1_->mapToGlobal(QPoint(0, command1_->height())), message, command1_, QRect(), 8000);
    Announce(message);
    if (logWindow_)
        logWindow_->AddNews(message);
}

void Form1::ShowLog()
{
    if (!logWindow_) {
        logWindow_ = new LogWindow(LogFile());
        logWindow_->setAttribute(Qt::WA_DeleteOnClose);
        connect(logWindow_, &LogWindow::FrameChosen, this, &Form1::ShowFrame);
    }
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}

void Form1::ShowFrame(const obslog::Observation &frame)
{
    // The raw texts, and the time when the frame has one, go in as one step that Ctrl+Z takes back.
    received::PastePlan plan = obslog::FramePlan(frame.Raw);
    if (frame.ReceivedUtc) {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(*frame.ReceivedUtc, QTimeZone::utc());
        plan.Received = received::UtcTime{utc.date().year(), utc.date().month(), utc.date().day(),
                                          utc.time().hour(),  utc.time().minute(), utc.time().second()};
    } else {
        text3_[0]->setText(ToQString(frame.DateText));
        text3_[1]->setText(ToQString(frame.TimeText));
    }
    raise();
    activateWindow();
    ApplyPlan(plan, 0);
}

Form2 *Form1::AboutBox() const
{
    return form2_;
}

void Form1::BuildControls()
{
    using namespace form1;
    const QFont regular = UiFont(RegularPoints);
    const QFont bold = UiFont(RegularPoints, true);

    BuildMenuBar();

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(ToPixels(ClientArea).size());
    client->setFont(regular);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    AddLine(client, QStringLiteral("Line1"), Line1);
    AddLabel(client, ElementName("Label4", 0), Label4[0], Caption(captions::Label4[0]), regular);
    AddLabel(client, ElementName("Label4", 1), Label4[1], Caption(captions::Label4[1]), regular);
    for (std::size_t i = 0; i < text3_.size(); ++i) {
        TextBox *box = AddTextBox(client, ElementName("Text3", i), Text3[i], bold);
        box->SetBound(telemetry::DateTimeTextBound);
        connect(box, &TextBox::PasteCut, this, [this, box](const QString &message) { ShowNote(*box, message); });
        text3_[i] = box;
        text3_[i]->setAccessibleName(Caption(captions::Text3[i]));
        text3_[i]->installEventFilter(this);
        connect(text3_[i], &QLineEdit::textChanged, this, [this, i] { Text3Change(i); });
        SetBackground(*text3_[i], ToQColor(telemetry::PanelGrey));
    }

    AddTitle(client);

    auto *frame = new CaptionFrame(Caption(captions::Frame1), client);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(ToPixels(Frame1));
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const telemetry::TelemetryChannel &channel = telemetry::ChannelTable[i];
        label1_[i] = AddLabel(frame, ElementName("Label1", i), form1::Label1(i), ToQString(channel.Mnemonic), bold);
        auto *box = new RawBox(frame);
        box->setObjectName(ElementName("Text1", i));
        box->setGeometry(ToPixels(form1::Text1(i)));
        box->setFont(regular);
        box->SetBound(telemetry::RawTextBound);
        connect(box, &TextBox::PasteCut, this, [this, box](const QString &message) { ShowNote(*box, message); });
        // A received frame pasted or dropped here fills the boxes; other text goes in here alone.
        box->SetPasteTaker([this, i](const QString &text) { return PasteFrame(i, text); });
        text1_[i] = box;
        text1_[i]->setAccessibleName(ToQString(channel.Mnemonic) + QStringLiteral(", ") +
                                     SpokenName(channel.Description));
        UseThemeEditColours(*text1_[i]);
        text1_[i]->installEventFilter(this);
        connect(text1_[i], &QLineEdit::textChanged, this, [this, i] { Text1Change(i); });
    }

    BuildDecodedPanel(client, regular);
    AddPicture(client);
    for (Notice *&notice : notices_)
        notice = new Notice(client);
    BuildButtons(client);
}

/// The menu bar and its entries, reached by their shortcuts.
void Form1::BuildMenuBar()
{
    auto *menu = new QMenuBar(this);
    menu->setObjectName(QStringLiteral("MenuBar"));
    menu->setNativeMenuBar(false);
    // The bar shares the window's grey, so its entry needs the dark text too.
    QPalette menuPalette = menu->palette();
    menuPalette.setColor(QPalette::ButtonText, DefaultText);
    menu->setPalette(menuPalette);
    // Shortcuts rather than the menu bar's mnemonics: those move the focus into the menu
    // bar on the way, and at times leave it there once the about box closes.
    for (const captions::MenuEntry &entry : captions::MenuEntries) {
        QAction *action = menu->addAction(Caption(entry.Caption.Text));
        action->setObjectName(Caption(entry.Name));
        action->setShortcut(QKeySequence(Caption(entry.Shortcut), QKeySequence::PortableText));
        connect(action, &QAction::triggered, this, [this, command = entry.Command] { MenuClick(command); });
        if (entry.Command == captions::MenuCommand::Info)
            menuInfo_ = action;
        else if (entry.Command == captions::MenuCommand::Open)
            menuOpen_ = action;
        else if (entry.Command == captions::MenuCommand::Log)
            menuLog_ = action;
    }
    // With a screen reader listening, the menu bar at random took the focus after Alt+S,
    // or dropped it again before Alt, Return could choose Info; Alt+I reaches its one entry.
    auto *menuStyle = new NoAltMenuStyle;
    menuStyle->setParent(this); // after the menu bar, so it outlives it
    menu->setStyle(menuStyle);
    setMenuBar(menu);
}

/// The decoded-value panel: description, read-only value and unit of each channel.
void Form1::BuildDecodedPanel(QWidget *client, const QFont &regular)
{
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const telemetry::TelemetryChannel &channel = telemetry::ChannelTable[i];
        label2_[i] = AddLabel(client, ElementName("Label2", i), form1::Label2(i), ToQString(channel.Description),
                              regular);
        text2_[i] = AddTextBox(client, ElementName("Text2", i), form1::Text2(i), regular);
        text2_[i]->setReadOnly(true);
        text2_[i]->installEventFilter(this);
        text2_[i]->setText(ToQString(telemetry::InitialDecodedText));
        text2_[i]->setAccessibleName(SpokenName(channel.Description));
        text2_[i]->setAccessibleDescription(ToQString(telemetry::NoReadingSummary));
        text2_[i]->setToolTip(text2_[i]->accessibleDescription());
        SetBackground(*text2_[i], ToQColor(telemetry::PanelGrey));
        if (channel.Unit)
            label3_[i] = AddLabel(client, ElementName("Label3", i), form1::Label3(i), ToQString(*channel.Unit),
                                  regular);
    }
}

void Form1::BuildButtons(QWidget *client)
{
    using namespace form1;
    command1_ = AddButton(client, QStringLiteral("Command1"), Command1, MnemonicCaption(captions::Command1));
    // Named by the folder's path, which the system gives also where it is too long for Qt.
    command1_->setToolTip(QStringLiteral("Saves %1 in %2").arg(ReportFile(), FolderName(workingFolder_)));
    commandExit_ = AddButton(client, QStringLiteral("CommandExit"), CommandExit, MnemonicCaption(captions::CommandExit));
    connect(command1_, &QPushButton::clicked, this, &Form1::Command1Click);
    connect(commandExit_, &QPushButton::clicked, this, &Form1::CommandExitClick);
}

void Form1::SetFocusOrder()
{
    std::vector<QWidget *> order;
    for (const FocusStop stop : Form1FocusOrder) {
        switch (stop.Control) {
        case FocusControl::Text3: order.push_back(text3_[stop.Index]); break;
        case FocusControl::CommandExit: order.push_back(commandExit_); break;
        case FocusControl::Text2: order.push_back(text2_[stop.Index]); break;
        case FocusControl::Text1: order.push_back(text1_[stop.Index]); break;
        case FocusControl::Command1: order.push_back(command1_); break;
        }
    }
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void Form1::Form1Load()
{
    const QDateTime now = QDateTime::currentDateTime();
    text3_[0]->setText(SingleLine(DateText(locale_, now.date(), FitsIn(*text3_[0]), SurelyFitsIn(*text3_[0]))));
    text3_[1]->setText(SingleLine(TimeText(locale_, now.time(), FitsIn(*text3_[1]), SurelyFitsIn(*text3_[1]))));
    observation_ = frame::NewObservation(observation_.Date, observation_.Time);
}

const frame::Observation &Form1::Observation() const
{
    return observation_;
}

void Form1::Text3Change(std::size_t index)
{
    (index == 0 ? observation_.Date : observation_.Time) = text3_[index]->text().toStdU16String();
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // A file dropped on a box opens as it would on the window, not as text in the box.
        if (!DraggedFiles(static_cast<QDropEvent *>(event)->mimeData()).isEmpty()) {
            auto *drop = static_cast<QDropEvent *>(event);
            drop->acceptProposedAction();
            if (event->type() == QEvent::Drop)
                OpenFiles(DraggedFiles(drop->mimeData()));
            return true;
        }
        return QMainWindow::eventFilter(watched, event);
    case QEvent::FocusOut:
        // What a paste said at this box has been heard.
        if (const auto raw = std::find(text1_.begin(), text1_.end(), watched); raw != text1_.end())
            (*raw)->setAccessibleDescription(QString());
        return QMainWindow::eventFilter(watched, event);
    case QEvent::KeyPress:
        // One Ctrl+Z in any raw box takes a whole pasted or opened frame back.
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo) &&
            std::find(text1_.begin(), text1_.end(), watched) != text1_.end() && UndoWindowStep())
            return true;
        return QMainWindow::eventFilter(watched, event);
    default: break;
    }
    if (event->type() != QEvent::FocusIn || !IsFocusMove(static_cast<QFocusEvent *>(event)->reason()))
        return QMainWindow::eventFilter(watched, event);
    const auto raw = std::find(text1_.begin(), text1_.end(), watched);
    const bool keepsText = std::find(text2_.begin(), text2_.end(), watched) != text2_.end() ||
                           std::find(text3_.begin(), text3_.end(), watched) != text3_.end();
    if (raw == text1_.end() && !keepsText)
        return QMainWindow::eventFilter(watched, event);

    auto *box = static_cast<QLineEdit *>(watched);
    const bool byKeyboard = static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason;
    if (byKeyboard) {
        // A line edit selects its text when the keyboard moves in, and Qt reports that
        // before the focus itself: readers then speak the text ahead of the box's name and
        // again after it. So the box takes its focus without selecting.
        QFocusEvent quiet(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(box, &quiet);
    }
    // Qt reports the focus once this event is handled; what changes the box waits for
    // that report (a queued call, the one way to come after it), so a reader hears the
    // box's name first.
    if (raw != text1_.end()) {
        const auto index = static_cast<std::size_t>(raw - text1_.begin());
        const QString held = box->text();
        QMetaObject::invokeMethod(
            box,
            [this, box, index, held] {
                // Typing that came first, or a focus already gone, is left alone.
                if (box->hasFocus() && box->text() == held)
                    Text1GotFocus(index);
            },
            Qt::QueuedConnection);
    } else if (byKeyboard) {
        // Selected backwards: the cursor stays at the start, where the value begins.
        QMetaObject::invokeMethod(
            box,
            [box] {
                const int length = static_cast<int>(box->text().size());
                if (box->hasFocus())
                    box->setSelection(length, -length);
            },
            Qt::QueuedConnection);
    }
    return byKeyboard || QMainWindow::eventFilter(watched, event);
}

void Form1::Text1GotFocus(std::size_t index)
{
    // Cleared as an edit of its own, so that Ctrl+Z brings the value back.
    QLineEdit &box = *text1_[index];
    box.selectAll();
    box.del();
}

void Form1::Text1Change(std::size_t index)
{
    if (applying_)
        return;
    text1_[index]->setAccessibleDescription(QString());
    frame::SetRawText(observation_, index, text1_[index]->text().toStdU16String(), separator_.toStdU16String());
    ShowReadings();
    // The box being typed into says its reading; a box changed from elsewhere does not.
    const telemetry::Readings &readings = observation_.Readings;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (readings[i] && text1_[i]->hasFocus())
            Announce(ToQString(
                telemetry::ShortReadingSummary(i, observation_.Raw[i], separator_.toStdU16String())));
    }
}

void Form1::ShowReadings()
{
    const telemetry::RawTexts &raw = observation_.Raw;
    const std::u16string separator = separator_.toStdU16String();
    const telemetry::Readings &readings = observation_.Readings;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (!readings[i])
            continue;
        QLineEdit &box = *text2_[i];
        const QString text = ToQString(readings[i]->Text);
        const QColor colour = ToQColor(readings[i]->Colour);
        // Rewriting an unchanged box would only cost a repaint and reset its selection.
        if (box.text() != text) {
            box.setText(text);
            // Its most significant digits: a value wider than the box must not show its end.
            box.setCursorPosition(0);
            QAccessibleValueChangeEvent changed(&box, text);
            QAccessible::updateAccessibility(&changed);
        }
        if (box.palette().color(box.backgroundRole()) != colour)
            SetBackground(box, colour);
        // The colour in words, for those who cannot see it or tell the two apart.
        const QString summary = ToQString(telemetry::ReadingSummary(i, raw[i], separator));
        if (box.accessibleDescription() != summary) {
            box.setAccessibleDescription(summary);
            box.setToolTip(summary);
        }
    }
}

std::array<QLineEdit *, telemetry::ChannelCount + 2> Form1::StepBoxes() const
{
    std::array<QLineEdit *, telemetry::ChannelCount + 2> boxes{};
    std::copy(text1_.begin(), text1_.end(), boxes.begin());
    boxes[telemetry::ChannelCount] = text3_[0];
    boxes[telemetry::ChannelCount + 1] = text3_[1];
    return boxes;
}

std::pair<QString, QString> Form1::LocalTexts(const received::UtcTime &time) const
{
    const QDateTime utc(QDate(time.Year, time.Month, time.Day), QTime(time.Hour, time.Minute, time.Second),
                        QTimeZone::utc());
    const QDateTime local = utc.toLocalTime();
    return {SingleLine(DateText(locale_, local.date(), FitsIn(*text3_[0]), SurelyFitsIn(*text3_[0]))),
            SingleLine(TimeText(locale_, local.time(), FitsIn(*text3_[1]), SurelyFitsIn(*text3_[1])))};
}

void Form1::ApplyPlan(const received::PastePlan &plan, std::size_t pastedInto)
{
    FillBoxes(plan);
    TellFilled(plan, pastedInto);
}

void Form1::FillBoxes(const received::PastePlan &plan)
{
    const std::array<QLineEdit *, telemetry::ChannelCount + 2> boxes = StepBoxes();
    WindowStep step;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        step.Before[i] = boxes[i]->text();
    step.Observation = observation_;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        step.Summaries[i] = text2_[i]->accessibleDescription();
    frame::ApplyPaste(observation_, plan, separator_.toStdU16String());
    step.After = step.Before;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        step.After[i] = ToQString(observation_.Raw[i]);
    if (plan.Received)
        std::tie(step.After[telemetry::ChannelCount], step.After[telemetry::ChannelCount + 1]) =
            LocalTexts(*plan.Received);

    applying_ = true;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (step.After[i] != step.Before[i])
            ReplaceText(*boxes[i], step.After[i]);
    }
    applying_ = false;
    ShowReadings();
    if (step.After != step.Before)
        windowSteps_.push_back(step);
}

void Form1::TellFilled(const received::PastePlan &plan, std::size_t pastedInto)
{
    // Told once, where the listener goes on: the first box left empty, else the box pasted into.
    const std::optional<std::size_t> empty = received::FirstEmptied(plan);
    QLineEdit &at = *text1_[std::min(empty.value_or(pastedInto), telemetry::ChannelCount - 1)];
    const QString message = QString::fromStdString(received::PasteMessage(plan));
    if (!empty) {
        ShowNote(at, message);
        return;
    }
    // Orca drops a notice shown as the focus moves, even a while after: the box it moves to
    // says the message instead, right after its name, until it is typed into or left.
    at.setAccessibleDescription(message);
    at.setFocus(Qt::OtherFocusReason);
    QToolTip::showText(at.mapToGlobal(QPoint(0, at.height())), message, &at, QRect(), 6000);
}

namespace {

received::PastePlan FramePlan(const received::Frame &frame)
{
    received::PastePlan plan;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        plan.Channels[i] = frame.Values[i];
    plan.Received = frame.Received;
    plan.FrameCount = 1;
    return plan;
}

} // namespace

void Form1::ApplyFrame(const received::Frame &frame)
{
    ApplyPlan(FramePlan(frame), 0);
}

bool Form1::PasteFrame(std::size_t box, const QString &text)
{
    const std::optional<received::PastePlan> plan = received::PlanPaste(
        std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size())),
        box);
    if (!plan)
        return false;
    ApplyPlan(*plan, box);
    return true;
}

bool Form1::UndoWindowStep()
{
    if (windowSteps_.empty())
        return false;
    const std::array<QLineEdit *, telemetry::ChannelCount + 2> boxes = StepBoxes();
    const WindowStep &step = windowSteps_.back();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // Typed over since: that typing is undone first, box by box.
        if (boxes[i]->text() != step.After[i])
            return false;
    }
    applying_ = true;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (step.After[i] == step.Before[i])
            continue;
        QLineEdit &box = *boxes[i];
        box.undo();
        if (box.text() == step.Before[i])
            continue;
        // A box emptied just before keeps the paste in the emptying's undo step, so undo went
        // past it: emptied again, as an edit of its own, its value is one Ctrl+Z away as it was.
        if (step.Before[i].isEmpty()) {
            box.selectAll();
            box.del();
        } else {
            box.setText(step.Before[i]);
        }
    }
    applying_ = false;
    const std::u16string date = observation_.Date, time = observation_.Time;
    observation_ = step.Observation;
    observation_.Date = date;
    observation_.Time = time;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        QLineEdit &box = *text2_[i];
        box.setText(ToQString(observation_.Shown[i].Text));
        box.setCursorPosition(0);
        SetBackground(box, ToQColor(observation_.Shown[i].Colour));
        box.setAccessibleDescription(step.Summaries[i]);
        box.setToolTip(step.Summaries[i]);
    }
    windowSteps_.pop_back();
    return true;
}

void Form1::Announce(const QString &message)
{
    // Taken in turn: a reader that lags behind skips a notice shown again before it got to it.
    notices_[nextNotice_]->Announce(message);
    nextNotice_ = (nextNotice_ + 1) % notices_.size();
}

report::ReportSnapshot Form1::Snapshot() const
{
    return frame::ReportSnapshotOf(observation_);
}

void Form1::Command1Click()
{
    // The frame goes to the log on a thread of its own, whatever becomes of the report.
    KeepFrame();
    const report::WriteResult result = report::WriteTelemetryReport(Snapshot(), workingFolder_);
    // The typed values are the only copy of the observation: report and carry on.
    if (!result.Written) {
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(result.Error));
        return;
    }
    if (!result.Warning.empty()) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(result.Warning));
        return;
    }
    ShowNote(*command1_, QString::fromStdString(captions::SavedMessage(result.Saved)));
}

void Form1::ShowNote(QWidget &anchor, const QString &message)
{
    // Shown to the eye for a moment and said to the ear: there is nothing to dismiss.
    QToolTip::showText(anchor.mapToGlobal(QPoint(0, anchor.height())), message, &anchor, QRect(), 4000);
    Announce(message);
}

void Form1::CommandExitClick()
{
    QApplication::quit();
}

void Form1::MenuClick(captions::MenuCommand command)
{
    switch (command) {
    case captions::MenuCommand::Info: MenuInfoClick(); break;
    case captions::MenuCommand::Open: MenuOpenClick(); break;
    case captions::MenuCommand::Listen: MenuListenClick(); break;
    case captions::MenuCommand::Log: ShowLog(); break;
    }
}

void Form1::MenuOpenClick()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, Caption(captions::OpenTitle), QString(),
                                                            Caption(captions::OpenFilter));
    if (!files.isEmpty())
        OpenFiles(files);
}

void Form1::OpenFiles(const QStringList &paths)
{
    std::vector<ChooserEntry> entries;
    for (const QString &path : paths) {
        const QString shown = QDir::toNativeSeparators(path);
        // A recording is decoded off the window's thread; its frames join the others after.
        if (!QFileInfo(path).isDir() && audio::IsRecording(QFile::encodeName(path).toStdString())) {
            pendingRecordings_.append(path);
            continue;
        }
        QFile file(path);
        QString reason;
        if (QFileInfo(path).isDir())
            reason = QStringLiteral("it is a folder");
        else if (!file.open(QIODevice::ReadOnly))
            reason = file.errorString();
        else if (file.size() > MaxOpenedBytes)
            reason = QStringLiteral("it is larger than %1 MB, too large for received text").arg(MaxOpenedBytes >> 20);
        QByteArray bytes;
        if (reason.isEmpty()) {
            bytes = file.read(MaxOpenedBytes + 1);
            if (file.error() != QFileDevice::NoError)
                reason = file.errorString();
        }
        if (!reason.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Cannot open %1: %2.").arg(shown, reason));
            continue;
        }
        const std::vector<received::Frame> frames =
            received::ReadFrames(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (frames.empty()) {
            QMessageBox::information(this, windowTitle(), QStringLiteral("No frame found in %1.").arg(shown));
            continue;
        }
        for (const received::Frame &frame : frames)
            entries.push_back({frame, shown, QString()});
    }
    for (ChooserEntry &entry : entries)
        pendingEntries_.push_back(std::move(entry));
    if (!pendingRecordings_.isEmpty()) {
        if (!recordings_ || !recordings_->Running())
            DecodeNextRecording();
        return;
    }
    if (recordings_ && recordings_->Running())
        return;
    OfferFrames(std::exchange(pendingEntries_, {}));
}

void Form1::OfferFrames(std::vector<ChooserEntry> entries)
{
    if (entries.size() == 1)
        ApplyFrame(entries.front().Frame);
    else if (!entries.empty())
        ChooseFrame(std::move(entries))->open();
}

void Form1::DecodeNextRecording()
{
    if (!recordings_) {
        recordings_ = new RecordingDecoder(this);
        connect(recordings_, &RecordingDecoder::Finished, this, &Form1::RecordingDecoded);
    }
    const QString path = pendingRecordings_.takeFirst();
    // Later: the dialog's setValue runs the event loop, which is where Finished comes from.
    if (progress_)
        progress_->deleteLater();
    progress_ = new RecordingProgress(*recordings_, QFileInfo(path).fileName(), this);
    recordings_->Start(path);
}

void Form1::RecordingDecoded(const RecordingOutcome &outcome)
{
    const QString shown = QDir::toNativeSeparators(outcome.Path);
    for (const audio::HeardFrame &heard : outcome.Frames)
        pendingEntries_.push_back({heard.Frame, shown, QString::fromStdString(heard.Text)});
    if (!outcome.Error.isEmpty()) {
        QString message = QStringLiteral("Cannot read all of the recording %1.").arg(outcome.Error);
        if (!outcome.Frames.empty())
            message += QStringLiteral(" The frames found before are kept.");
        QMessageBox::warning(this, windowTitle(), message);
    } else if (outcome.Frames.empty() && !outcome.Cancelled) {
        QString message = QStringLiteral("No frame found in %1.").arg(shown);
        if (!outcome.Lines.empty()) {
            message += QStringLiteral("\n\nThe Morse heard:");
            for (std::size_t i = 0; i < outcome.Lines.size() && i < 10; ++i)
                message += QLatin1Char('\n') + QString::fromStdString(outcome.Lines[i]);
        }
        QMessageBox::information(this, windowTitle(), message);
    }
    if (outcome.Cancelled)
        pendingRecordings_.clear();
    if (!pendingRecordings_.isEmpty()) {
        DecodeNextRecording();
        return;
    }
    if (progress_)
        progress_->deleteLater();
    progress_ = nullptr;
    OfferFrames(std::exchange(pendingEntries_, {}));
}

ListenWindow *Form1::Listen() const
{
    return listen_;
}

void Form1::MenuListenClick()
{
    if (!listen_) {
        listen_ = new ListenWindow(this);
        connect(listen_, &ListenWindow::FrameHeard, this, [this](const audio::HeardFrame &heard) {
            // Said once, by the Listen window the listener is in; the focus stays there. The
            // boxes fill a moment later: filling them sends screen readers a flood of events,
            // and Orca drops a notice still waiting in its queue when a flood comes.
            const received::PastePlan plan = FramePlan(heard.Frame);
            QString when;
            if (heard.Frame.Received)
                when = LocalTexts(*heard.Frame.Received).second;
            listen_->Report(tr("Frame heard at %1 put into the boxes. %2")
                                .arg(when, QString::fromStdString(received::PasteMessage(plan))));
            QTimer::singleShot(1500, this, [this, plan] { FillBoxes(plan); });
        });
    }
    listen_->show();
    listen_->raise();
    listen_->activateWindow();
    if (!listen_->Listening())
        listen_->StartListening();
}

FrameChooser *Form1::ChooseFrame(std::vector<ChooserEntry> entries)
{
    QStringList rows;
    const bool severalFiles = std::any_of(entries.begin(), entries.end(), [&entries](const ChooserEntry &entry) {
        return entry.Source != entries.front().Source;
    });
    for (const ChooserEntry &entry : entries) {
        QString when;
        if (entry.Frame.Received) {
            const auto [date, time] = LocalTexts(*entry.Frame.Received);
            when = date + QLatin1Char(' ') + time;
        } else if (entry.Frame.Offset) {
            when = QString::fromStdString(received::OffsetText(*entry.Frame.Offset));
        } else {
            when = QStringLiteral("Line %1").arg(entry.Frame.Line);
        }
        if (severalFiles)
            when = QFileInfo(entry.Source).fileName() + QLatin1Char(' ') + when;
        rows.append(QString::fromStdString(received::FrameSummary(entry.Frame, when.toStdString())));
    }
    auto *chooser = new FrameChooser(std::move(entries), rows, this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *keepAll = chooser->AddButton(QStringLiteral("&Keep all"));
    keepAll->setObjectName(QStringLiteral("KeepAll"));
    connect(keepAll, &QPushButton::clicked, this, [this, chooser] {
        std::vector<obslog::Observation> frames;
        const obslog::UtcMs now = obslog::NowUtc();
        for (const ChooserEntry &entry : chooser->Entries())
            frames.push_back(FrameFromFile(entry.Frame, QFileInfo(entry.Source).fileName(), now));
        Keeper().KeepAll(std::move(frames));
        chooser->close();
    });
    connect(chooser, &QDialog::accepted, this, [this, chooser] {
        if (chooser->Selected() < chooser->Entries().size())
            ApplyFrame(chooser->Entries()[chooser->Selected()].Frame);
    });
    return chooser;
}

void Form1::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DraggedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        QMainWindow::dragEnterEvent(event);
}

void Form1::dropEvent(QDropEvent *event)
{
    const QStringList files = DraggedFiles(event->mimeData());
    if (files.isEmpty()) {
        QMainWindow::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    OpenFiles(files);
}

void Form1::MenuInfoClick()
{
    if (!form2_)
        form2_ = new Form2;
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
}

} // namespace ui
