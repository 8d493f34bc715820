// SPDX-License-Identifier: GPL-3.0-or-later
#include "form1.h"

#include "accessible.h"
#include "appearance.h"
#include "captionframe.h"
#include "form2.h"
#include "instantbutton.h"
#include "layout.h"
#include "localetext.h"
#include "telemetry/decoding.h"
#include "telemetry/textinput.h"
#include "textbox.h"
#include "window/focusorder.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFocusEvent>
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

/// Whether a text fits a box without scrolling, in the box's own face.
FitsBox FitsIn(const QLineEdit &box)
{
    return [metrics = QFontMetrics(box.font()), room = TextRoom(box)](const QString &text) {
        return metrics.horizontalAdvance(text) <= room;
    };
}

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
    : QMainWindow(parent, FixedWindowFlags()), locale_(locale), workingFolder_(report::CurrentWorkingFolder())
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
    Form1Load();
    CentreOnScreen(*this);
}

Form1::~Form1()
{
    delete form2_; // a top-level window of its own, so not a child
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

    auto *menu = new QMenuBar(this);
    menu->setObjectName(QStringLiteral("MenuBar"));
    menu->setNativeMenuBar(false);
    // The bar shares the window's grey, so its entry needs the dark text too.
    QPalette menuPalette = menu->palette();
    menuPalette.setColor(QPalette::ButtonText, DefaultText);
    menu->setPalette(menuPalette);
    menuInfo_ = menu->addAction(Caption(captions::MenuInfo.Text));
    menuInfo_->setObjectName(QStringLiteral("MenuInfo"));
    // A shortcut rather than the menu bar's mnemonic: that one moves the focus into the
    // menu bar on the way, and at times leaves it there once the about box closes.
    const QString info = Caption(captions::MenuInfo.Text);
    menuInfo_->setShortcut(QKeySequence(QStringLiteral("Alt+") + info.at(captions::MenuInfo.Mnemonic)));
    // With a screen reader listening, the menu bar at random took the focus after Alt+S,
    // or dropped it again before Alt, Return could choose Info; Alt+I reaches its one entry.
    auto *menuStyle = new NoAltMenuStyle;
    menuStyle->setParent(this); // after the menu bar, so it outlives it
    menu->setStyle(menuStyle);
    setMenuBar(menu);
    connect(menuInfo_, &QAction::triggered, this, &Form1::MenuInfoClick);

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
        SetBackground(*text3_[i], ToQColor(telemetry::PanelGrey));
    }

    AddTitle(client);

    auto *frame = new CaptionFrame(Caption(captions::Frame1), client);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(ToPixels(Frame1));
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const telemetry::TelemetryChannel &channel = telemetry::ChannelTable[i];
        label1_[i] = AddLabel(frame, ElementName("Label1", i), form1::Label1(i), ToQString(channel.Mnemonic), bold);
        TextBox *box = AddTextBox(frame, ElementName("Text1", i), form1::Text1(i), regular);
        box->SetBound(telemetry::RawTextBound);
        connect(box, &TextBox::PasteCut, this, [this, box](const QString &message) { ShowNote(*box, message); });
        text1_[i] = box;
        text1_[i]->setAccessibleName(ToQString(channel.Mnemonic) + QStringLiteral(", ") +
                                     SpokenName(channel.Description));
        UseThemeEditColours(*text1_[i]);
        text1_[i]->installEventFilter(this);
        connect(text1_[i], &QLineEdit::textChanged, this, &Form1::Text1Change);
    }

    BuildDecodedPanel(client, regular);
    AddPicture(client);
    for (Notice *&notice : notices_)
        notice = new Notice(client);
    BuildButtons(client);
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
    text3_[0]->setText(SingleLine(DateText(locale_, now.date(), FitsIn(*text3_[0]))));
    text3_[1]->setText(SingleLine(TimeText(locale_, now.time(), FitsIn(*text3_[1]))));
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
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

void Form1::Text1Change()
{
    telemetry::RawTexts raw;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        raw[i] = text1_[i]->text().toStdU16String();
    const std::u16string separator = locale_.decimalPoint().toStdU16String();
    const telemetry::Readings readings = telemetry::DecodeAllChannels(raw, separator);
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
    // The box being typed into says its reading; a box changed from elsewhere does not.
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (readings[i] && text1_[i]->hasFocus())
            Announce(ToQString(telemetry::ShortReadingSummary(i, raw[i], separator)));
    }
}

void Form1::Announce(const QString &message)
{
    // Taken in turn: a reader that lags behind skips a notice shown again before it got to it.
    notices_[nextNotice_]->Announce(message);
    nextNotice_ = (nextNotice_ + 1) % notices_.size();
}

report::ReportSnapshot Form1::Snapshot() const
{
    report::ReportSnapshot snapshot;
    snapshot.Date = text3_[0]->text().toStdU16String();
    snapshot.Time = text3_[1]->text().toStdU16String();
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        report::ReportChannel &channel = snapshot.Channels[i];
        channel.Mnemonic = label1_[i]->text().toStdU16String();
        channel.Raw = text1_[i]->text().toStdU16String();
        channel.Description = label2_[i]->text().toStdU16String();
        channel.Decoded = text2_[i]->text().toStdU16String();
        if (i < label3_.size())
            channel.Unit = label3_[i]->text().toStdU16String();
    }
    return snapshot;
}

void Form1::Command1Click()
{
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

void Form1::MenuInfoClick()
{
    if (!form2_)
        form2_ = new Form2;
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
}

} // namespace ui
