// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The windows' fixed texts as plain data, shown alike by the desktop program and the web
// page; nothing here depends on a toolkit.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ui::captions {

/// A caption with the letter that Alt chooses it by.
struct KeyedCaption {
    std::string_view Text;
    std::size_t Mnemonic = 0; ///< index of that letter in Text
};

inline constexpr std::string_view Form1Title = "Kavrin CW Telemetry Decoder";
inline constexpr KeyedCaption MenuInfo{"Info", 0};
/// Opens a text file of received frames; the entry after Info.
inline constexpr KeyedCaption MenuOpen{"Open", 0};
/// Opens the log of kept frames; G, since L is the recording's Listen.
inline constexpr KeyedCaption MenuLog{"Log", 2};

/// What a top-level entry of the main window's menu bar does.
enum class MenuCommand { Info, Open, Listen, Log };

/// A top-level entry of the main window's menu bar: an action of its own with its own
/// shortcut and no pull-down, which under a screen reader would take the focus into the bar.
struct MenuEntry {
    MenuCommand Command = MenuCommand::Info;
    KeyedCaption Caption;
    std::string_view Name;     ///< object name of the action
    std::string_view Shortcut; ///< in QKeySequence's portable text
};

/// The menu bar's entries from left to right; Info keeps its first place.
inline constexpr std::array MenuEntries{
    MenuEntry{MenuCommand::Info, MenuInfo, "MenuInfo", "Alt+I"},
    MenuEntry{MenuCommand::Open, MenuOpen, "MenuOpen", "Ctrl+O"},
    MenuEntry{MenuCommand::Listen, {"Listen", 0}, "MenuListen", "Ctrl+L"},
    MenuEntry{MenuCommand::Log, MenuLog, "MenuLog", "Ctrl+H"},
};

inline constexpr std::array<std::string_view, 2> Label4{"Date:", "Time:"};
/// Accessible names of the date and time boxes.
inline constexpr std::array<std::string_view, 2> Text3{"Date", "Time"};
inline constexpr std::string_view Label6 = "Radio Sputnik 30 (Yubileiny)";
inline constexpr std::string_view Frame1 = "CW Value";
inline constexpr std::string_view Image1 = "Drawing of the satellite";
inline constexpr KeyedCaption Command1{"Save", 0};
inline constexpr KeyedCaption CommandExit{"Exit", 1};

/// The chooser of one frame among those a file holds.
inline constexpr std::string_view ChooserTitle = "Choose a frame";
inline constexpr std::string_view ChooserPrompt = "&Frames received:";
/// The file chooser of Open.
inline constexpr std::string_view OpenTitle = "Open received text or a recording";
inline constexpr std::string_view OpenFilter =
    "Received text and recordings (*.txt *.log *.text *.wav *.flac *.ogg *.oga *.opus *.aif *.aiff *.au *.caf);;"
    "Recordings (*.wav *.flac *.ogg *.oga *.opus *.aif *.aiff *.au *.caf);;Text files (*.txt *.log *.text);;All files (*)";

inline constexpr std::string_view Form2Title = "Info";
inline constexpr std::string_view Form2Label1 = "Simple Kavrin Telemetry Decoder";
inline constexpr std::string_view HomepagePrefix = "Homepage: ";
inline constexpr std::string_view EmailPrefix = "e-mail:  ";
inline constexpr std::string_view ReleaseDate = "21 August 2009";

/// What Save says once the report is written, before the report's full path.
inline constexpr std::string_view SavedPrefix = "Saved ";

/// "Saved /home/listener/kavrin_telem.txt": shown by Save and said to screen readers.
inline std::string SavedMessage(std::string_view path)
{
    std::string message(SavedPrefix);
    message += path;
    return message;
}

/// The about box's version line, "Version 1.1    (21 August 2009)" for version 1.1.
inline std::string VersionLine(std::string_view version)
{
    std::string line = "Version ";
    line += version;
    line += "    (";
    line += ReleaseDate;
    line += ')';
    return line;
}

} // namespace ui::captions
