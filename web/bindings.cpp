// SPDX-License-Identifier: GPL-3.0-or-later
// The core as the web page sees it: decoding, summaries, the report's text and bytes, the
// twips layout, the channel texts and the colours. The page itself holds none of these rules.

#include "buildinfo.h"
#include "images.h"
#include "report/report.h"
#include "telemetry/decoding.h"
#include "telemetry/textinput.h"
#include "window/captions.h"
#include "window/twipslayout.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>

namespace {

using emscripten::val;

val Rect(ui::TwipsRect r)
{
    val place = val::object();
    place.set("left", r.left);
    place.set("top", r.top);
    place.set("width", r.width);
    place.set("height", r.height);
    return place;
}

template <typename Place>
val Rects(std::size_t count, Place place)
{
    val list = val::array();
    for (std::size_t i = 0; i < count; ++i)
        list.call<void>("push", Rect(place(i)));
    return list;
}

template <std::size_t Size>
val Strings(const std::array<std::string_view, Size> &texts)
{
    val list = val::array();
    for (const std::string_view text : texts)
        list.call<void>("push", std::string(text));
    return list;
}

std::string Hex(telemetry::Rgb c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "#";
    for (const std::uint8_t part : {c.red, c.green, c.blue}) {
        text.push_back(digits[part >> 4]);
        text.push_back(digits[part & 15]);
    }
    return text;
}

val Layout()
{
    using namespace ui;
    val form1 = val::object();
    form1.set("ClientArea", Rect(form1::ClientArea));
    form1.set("Line1", Rect(form1::Line1));
    form1.set("Label4", Rects(2, [](std::size_t i) { return form1::Label4[i]; }));
    form1.set("Text3", Rects(2, [](std::size_t i) { return form1::Text3[i]; }));
    form1.set("Label6", Rect(form1::Label6));
    form1.set("Frame1", Rect(form1::Frame1));
    form1.set("Image1", Rect(form1::Image1));
    form1.set("Command1", Rect(form1::Command1));
    form1.set("CommandExit", Rect(form1::CommandExit));
    form1.set("Text1", Rects(telemetry::ChannelCount, form1::Text1));
    form1.set("Label1", Rects(telemetry::ChannelCount, form1::Label1));
    form1.set("Label2", Rects(telemetry::ChannelCount, form1::Label2));
    form1.set("Text2", Rects(telemetry::ChannelCount, form1::Text2));
    form1.set("Label3", Rects(telemetry::ChannelCount, form1::Label3));

    val form2 = val::object();
    form2.set("ClientArea", Rect(form2::ClientArea));
    for (const auto &[name, place] : {std::pair{"Label1", form2::Label1}, {"Label2", form2::Label2},
                                      {"Line1", form2::Line1}, {"Label3", form2::Label3},
                                      {"Label4", form2::Label4}, {"Label5", form2::Label5}})
        form2.set(name, Rect(place));

    val fonts = val::object();
    fonts.set("families", Strings(UiFontFamilies));
    fonts.set("regularPixels", FontPixels(RegularPoints));
    fonts.set("titlePixels", FontPixels(TitlePoints));
    fonts.set("aboutTitlePixels", FontPixels(AboutTitlePoints));

    val layout = val::object();
    layout.set("twipsPerPixel", TwipsPerPixel);
    layout.set("form1", form1);
    layout.set("form2", form2);
    layout.set("fonts", fonts);
    return layout;
}

val Channels()
{
    val list = val::array();
    for (const telemetry::TelemetryChannel &row : telemetry::ChannelTable) {
        val channel = val::object();
        channel.set("mnemonic", std::u16string(row.Mnemonic));
        channel.set("description", std::u16string(row.Description));
        channel.set("spokenDescription", std::u16string(telemetry::SpokenDescription(row.Description)));
        channel.set("unit", row.Unit ? val(std::u16string(*row.Unit)) : val::null());
        channel.set("rawMax", row.RawMax);
        list.call<void>("push", channel);
    }
    return list;
}

val Keyed(ui::captions::KeyedCaption caption)
{
    val keyed = val::object();
    keyed.set("text", std::string(caption.Text));
    keyed.set("mnemonic", caption.Mnemonic);
    return keyed;
}

/// The main window's fixed texts.
val Captions()
{
    using namespace ui;
    val texts = val::object();
    texts.set("Form1", std::string(captions::Form1Title));
    texts.set("MenuInfo", Keyed(captions::MenuInfo));
    texts.set("Label4", Strings(captions::Label4));
    texts.set("Text3", Strings(captions::Text3));
    texts.set("Label6", std::string(captions::Label6));
    texts.set("Frame1", std::string(captions::Frame1));
    texts.set("Image1", std::string(captions::Image1));
    texts.set("Command1", Keyed(captions::Command1));
    texts.set("CommandExit", Keyed(captions::CommandExit));
    return texts;
}

std::u16string SingleLineText(std::u16string text)
{
    return telemetry::SingleLineText(text);
}

val Colours()
{
    val colours = val::object();
    colours.set("PanelGrey", Hex(telemetry::PanelGrey));
    colours.set("InRangeColour", Hex(telemetry::InRangeColour));
    colours.set("OutOfRangeColour", Hex(telemetry::OutOfRangeColour));
    colours.set("Navy", Hex(telemetry::Navy));
    return colours;
}

val AboutLines()
{
    val lines = val::object();
    using namespace ui;
    lines.set("Caption", std::string(captions::Form2Title));
    lines.set("Label1", std::string(captions::Form2Label1));
    lines.set("Label2", captions::VersionLine(KAVRIN_VERSION));
    lines.set("Label3", std::string(KAVRIN_MAKER_CREDIT));
    lines.set("Label4", std::string(captions::HomepagePrefix) + KAVRIN_HOMEPAGE);
    lines.set("Label5", std::string(captions::EmailPrefix) + KAVRIN_EMAIL);
    return lines;
}

/// Readings of all 16 raw texts: null for an empty one, else its text, colour, summary in
/// words and the short reading said while typing ("10.44 V, in range").
val DecodeAll(val rawTexts, std::u16string separator)
{
    telemetry::RawTexts raw;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        raw[i] = rawTexts[i].as<std::u16string>();
    const telemetry::Readings readings = telemetry::DecodeAllChannels(raw, separator);
    val list = val::array();
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (!readings[i]) {
            list.call<void>("push", val::null());
            continue;
        }
        val reading = val::object();
        reading.set("text", readings[i]->Text);
        reading.set("colour", Hex(readings[i]->Colour));
        reading.set("summary", telemetry::ReadingSummary(i, raw[i], separator));
        reading.set("shortReading", telemetry::ShortReadingSummary(i, raw[i], separator));
        list.call<void>("push", reading);
    }
    return list;
}

report::ReportSnapshot Snapshot(val texts)
{
    report::ReportSnapshot snapshot;
    snapshot.Date = texts["date"].as<std::u16string>();
    snapshot.Time = texts["time"].as<std::u16string>();
    const val channels = texts["channels"];
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        const val channel = channels[i];
        report::ReportChannel &c = snapshot.Channels[i];
        c.Mnemonic = channel["mnemonic"].as<std::u16string>();
        c.Raw = channel["raw"].as<std::u16string>();
        c.Description = channel["description"].as<std::u16string>();
        c.Decoded = channel["decoded"].as<std::u16string>();
        if (!channel["unit"].isNull() && !channel["unit"].isUndefined())
            c.Unit = channel["unit"].as<std::u16string>();
    }
    return snapshot;
}

std::u16string ReportText(val texts)
{
    return report::ReportText(Snapshot(texts));
}

/// The report file's bytes, as the desktop program writes them, in a fresh Uint8Array.
val ReportBytes(val texts)
{
    const std::string bytes = report::EncodeReport(report::ReportText(Snapshot(texts)));
    const auto view = emscripten::typed_memory_view(bytes.size(), reinterpret_cast<const unsigned char *>(bytes.data()));
    return val::global("Uint8Array").new_(view); // a copy: the view dies with the string
}

/// A copy of compiled-in bytes, for a Blob.
template <std::size_t Size>
val Bytes(const unsigned char (&bytes)[Size])
{
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(Size, bytes));
}

val SatellitePicture()
{
    return Bytes(SatelliteJpeg);
}

val ApplicationIcon()
{
    return Bytes(IconPng);
}

} // namespace

EMSCRIPTEN_BINDINGS(kavrin)
{
    emscripten::function("layout", &Layout);
    emscripten::function("channels", &Channels);
    emscripten::function("captions", &Captions);
    emscripten::function("singleLineText", &SingleLineText);
    emscripten::function("colours", &Colours);
    emscripten::function("aboutLines", &AboutLines);
    emscripten::function("decodeAll", &DecodeAll);
    emscripten::function("reportText", &ReportText);
    emscripten::function("reportBytes", &ReportBytes);
    emscripten::function("satellitePicture", &SatellitePicture);
    emscripten::function("applicationIcon", &ApplicationIcon);
    emscripten::constant("reportFileName", std::string(report::ReportFileName));
    emscripten::constant("noReadingSummary", std::u16string(telemetry::NoReadingSummary));
}
