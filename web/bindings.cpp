// SPDX-License-Identifier: GPL-3.0-or-later
// The core as the web page sees it: decoding, summaries, the report's bytes, the twips layout,
// the channel texts and colours, the boxes' text rules, the reader of received text and the
// log's record texts and CSV. The page itself holds none of these rules.

#include "web/bindings.h"

#include "buildinfo.h"
#include "frame/csv.h"
#include "images.h"
#include "obslog/csvimport.h"
#include "obslog/framewords.h"
#include "obslog/sortkey.h"
#include "obslog/texts.h"
#include "received/paste.h"
#include "received/reader.h"
#include "report/report.h"
#include "telemetry/decoding.h"
#include "telemetry/downsample.h"
#include "telemetry/textinput.h"
#include "window/captions.h"
#include "window/focusorder.h"
#include "window/twipslayout.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using emscripten::val;

// The layout goes to the page as one JSON text, read in one parse: a call into the page per
// number made it the slowest part of the page's start.
void AppendRect(std::string &json, ui::TwipsRect r)
{
    json += "{\"left\":" + std::to_string(r.left) + ",\"top\":" + std::to_string(r.top) +
            ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + '}';
}

template <typename Place>
void AppendRects(std::string &json, std::size_t count, Place place)
{
    json += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            json += ',';
        AppendRect(json, place(i));
    }
    json += ']';
}

void AppendString(std::string &json, std::string_view text)
{
    json += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    json += '"';
}

void AppendName(std::string &json, std::string_view name)
{
    AppendString(json, name);
    json += ':';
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
    std::string json = "{\"twipsPerPixel\":" + std::to_string(TwipsPerPixel) + ",\"form1\":{";
    const auto rect = [&json](std::string_view name, TwipsRect r, bool last = false) {
        AppendName(json, name);
        AppendRect(json, r);
        json += last ? '}' : ',';
    };
    const auto rects = [&json](std::string_view name, std::size_t count, auto place, bool last = false) {
        AppendName(json, name);
        AppendRects(json, count, place);
        json += last ? '}' : ',';
    };
    rect("ClientArea", form1::ClientArea);
    rect("Line1", form1::Line1);
    rects("Label4", 2, [](std::size_t i) { return form1::Label4[i]; });
    rects("Text3", 2, [](std::size_t i) { return form1::Text3[i]; });
    rect("Label6", form1::Label6);
    rect("Frame1", form1::Frame1);
    rect("Image1", form1::Image1);
    rect("Command1", form1::Command1);
    rect("CommandExit", form1::CommandExit);
    rects("Text1", telemetry::ChannelCount, form1::Text1);
    rects("Label1", telemetry::ChannelCount, form1::Label1);
    rects("Label2", telemetry::ChannelCount, form1::Label2);
    rects("Text2", telemetry::ChannelCount, form1::Text2);
    rects("Label3", telemetry::ChannelCount, form1::Label3, true);

    json += ",\"form2\":{";
    rect("ClientArea", form2::ClientArea);
    rect("Label1", form2::Label1);
    rect("Label2", form2::Label2);
    rect("Line1", form2::Line1);
    rect("Label3", form2::Label3);
    rect("Label4", form2::Label4);
    rect("Label5", form2::Label5, true);

    json += ",\"fonts\":{\"families\":[";
    for (std::size_t i = 0; i < UiFontFamilies.size(); ++i) {
        if (i > 0)
            json += ',';
        AppendString(json, UiFontFamilies[i]);
    }
    json += "],\"regularPixels\":" + std::to_string(FontPixels(RegularPoints)) +
            ",\"titlePixels\":" + std::to_string(FontPixels(TitlePoints)) +
            ",\"aboutTitlePixels\":" + std::to_string(FontPixels(AboutTitlePoints)) + "}}";
    return val::global("JSON").call<val>("parse", json);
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
    texts.set("MenuOpen", Keyed(captions::MenuOpen));
    texts.set("MenuListen", Keyed(captions::MenuEntries[2].Caption));
    texts.set("MenuLog", Keyed(captions::MenuLog));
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


/// A paste into a box as the box takes it: cleaned, cut to the room left, and whether it was cut.
val FitPaste(std::u16string text, std::size_t room)
{
    const telemetry::FittedPaste fitted = telemetry::FitPaste(text, room);
    val result = val::object();
    result.set("text", fitted.Text);
    result.set("cut", fitted.Cut);
    return result;
}

std::u16string CleanBoxText(std::u16string text)
{
    return telemetry::CleanBoxText(text);
}

bool IsCleanBoxText(std::u16string text)
{
    return telemetry::IsCleanBoxText(text);
}

std::size_t CharacterCount(std::u16string text)
{
    return telemetry::CharacterCount(text);
}

std::u16string PasteCutMessage(std::size_t bound)
{
    return telemetry::PasteCutMessage(bound);
}

std::string SavedMessage(std::string where)
{
    return ui::captions::SavedMessage(where);
}

/// Tab's order through the main window: {control: "Text3", index: 1}, ...
val FocusOrder()
{
    static constexpr std::array<const char *, 5> names = {"Text3", "CommandExit", "Text2", "Text1", "Command1"};
    val list = val::array();
    for (const ui::FocusStop stop : ui::Form1FocusOrder) {
        val entry = val::object();
        entry.set("control", std::string(names[static_cast<std::size_t>(stop.Control)]));
        entry.set("index", stop.Index);
        list.call<void>("push", entry);
    }
    return list;
}

val Time(const received::UtcTime &t)
{
    val time = val::object();
    for (const auto &[name, part] : {std::pair{"year", t.Year}, {"month", t.Month}, {"day", t.Day},
                                     {"hour", t.Hour}, {"minute", t.Minute}, {"second", t.Second}})
        time.set(name, part);
    return time;
}

/// What a paste or a chosen frame does to the boxes: per channel null (kept), or the text it
/// fills in ("" for an unread or absent channel, which is emptied); the message; the first
/// channel left empty or null.
val Plan(const received::PastePlan &plan)
{
    val channels = val::array();
    for (const std::optional<received::Slot> &slot : plan.Channels) {
        if (!slot)
            channels.call<void>("push", val::null());
        else
            channels.call<void>("push", slot->State == received::SlotState::Read ? slot->Text : std::string());
    }
    val result = val::object();
    result.set("channels", channels);
    result.set("message", received::PasteMessage(plan));
    const auto emptied = received::FirstEmptied(plan);
    result.set("firstEmptied", emptied ? val(*emptied) : val::null());
    return result;
}

} // namespace

val FrameEntry(const received::Frame &frame, std::size_t box)
{
    val entry = val::object();
    entry.set("plan", Plan(received::PlanFrame(frame, box)));
    entry.set("received", frame.Received ? Time(*frame.Received) : val::null());
    entry.set("receivedText", received::ReceivedText(frame));
    entry.set("rawLine", received::RawLine(frame));
    entry.set("line", frame.Line);
    return entry;
}

namespace {

/// The frames found in received text, each as FrameEntry gives it.
val ReadFrames(std::u16string text, std::size_t box)
{
    val list = val::array();
    for (const received::Frame &frame : received::ReadFrames(text))
        list.call<void>("push", FrameEntry(frame, box));
    return list;
}

/// The paste's plan, or null when the text holds no frame and pastes into the box alone.
val PlanPaste(std::u16string text, std::size_t box)
{
    const std::optional<received::PastePlan> plan = received::PlanPaste(text, box);
    if (!plan)
        return val::null();
    val result = Plan(*plan);
    result.set("frameCount", plan->FrameCount);
    return result;
}

// The log's records as the page keeps them in IndexedDB, in the desktop log's layout:
// {receivedUtc: ms or null, keptUtc: ms, dateText, timeText, raw: [16 texts], sourceKind,
// sourceName, sourcePosition}.

obslog::Source SourceOf(val record)
{
    return {static_cast<obslog::SourceKind>(record["sourceKind"].as<int>()), record["sourceName"].as<std::u16string>(),
            static_cast<std::int64_t>(record["sourcePosition"].as<double>())};
}

void SetSource(val &record, const obslog::Source &source)
{
    record.set("sourceKind", static_cast<int>(source.Kind));
    record.set("sourceName", source.Name);
    record.set("sourcePosition", static_cast<double>(source.Position));
}

telemetry::RawTexts RawOf(val record)
{
    telemetry::RawTexts raw;
    const val texts = record["raw"];
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
        raw[i] = texts[i].as<std::u16string>();
    return raw;
}

std::optional<obslog::UtcMs> ReceivedOf(val record)
{
    const val received = record["receivedUtc"];
    if (received.isNull() || received.isUndefined())
        return std::nullopt;
    return static_cast<obslog::UtcMs>(received.as<double>());
}

obslog::Observation ObservationOf(val record)
{
    return {ReceivedOf(record), static_cast<obslog::UtcMs>(record["keptUtc"].as<double>()), record["dateText"].as<std::u16string>(),
            record["timeText"].as<std::u16string>(), RawOf(record), SourceOf(record)};
}

/// The key that makes two records the same frame, as the desktop log's unique index.
std::u16string SameFrameKey(val record)
{
    return obslog::SameFrameKey(ObservationOf(record));
}

/// A record's row in words for screen readers: "TIME, US 10.44 V in range, ...".
std::u16string FrameWords(val record)
{
    const obslog::Observation frame = ObservationOf(record);
    return obslog::FrameWords(frame, obslog::ToUtf16(obslog::FormatUtc(obslog::Moment(frame))));
}

/// The keys the page's indexes sort a record by, in the desktop log's order: `t` the frame's
/// moment, `c0`..`c15` each channel's sort key (obslog::ChannelSortKey) as an array, empty for
/// no value, which IndexedDB sorts before every array that holds a number; ties go by id.
val LogOrder(val record)
{
    const obslog::Observation frame = ObservationOf(record);
    val order = val::object();
    order.set("t", static_cast<double>(obslog::Moment(frame)));
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        val key = val::array();
        if (const std::optional<double> value = obslog::ChannelSortKey(frame.Raw[i]))
            key.call<void>("push", *value);
        order.set("c" + std::to_string(i), key);
    }
    return order;
}

/// What putting a kept record in the main window does to the boxes, as the desktop's Log
/// window does it: each raw text filled, a channel without one emptied.
val LogFramePlan(val record)
{
    return Plan(obslog::FramePlan(RawOf(record)));
}

std::string FormatUtc(double ms)
{
    return obslog::FormatUtc(static_cast<obslog::UtcMs>(ms));
}

/// "typed", "pasted", "file:LINE:NAME"...: where a record came from, as the CSV says it.
std::string FormatSource(val record)
{
    return obslog::FormatSource(SourceOf(record));
}

received::Slots SlotsOf(const telemetry::RawTexts &raw)
{
    received::Slots slots;
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        if (!raw[i].empty())
            slots[i] = {received::SlotState::Read, obslog::ToUtf8(raw[i])};
    }
    return slots;
}

/// The log as CSV: kavrin-decode's columns, then kept_utc, date_text, time_text and source.
std::string LogCsv(val records)
{
    std::vector<std::string> header = frame::CsvHeader();
    for (const char *column : {"kept_utc", "date_text", "time_text", "source"})
        header.emplace_back(column);
    std::string out = frame::CsvRow(header);
    const std::size_t count = records["length"].as<std::size_t>();
    for (std::size_t r = 0; r < count; ++r) {
        const val record = records[r];
        const std::optional<obslog::UtcMs> received = ReceivedOf(record);
        const obslog::Source from = SourceOf(record);
        const std::string source = obslog::FormatSource(from);
        std::string receivedText;
        if (received)
            receivedText = obslog::FormatUtc(*received);
        else if (from.Kind == obslog::SourceKind::Recording)
            receivedText = obslog::FormatOffset(from.Position);
        std::vector<std::string> fields = frame::CsvFields(receivedText, SlotsOf(RawOf(record)));
        fields.push_back(obslog::FormatUtc(static_cast<obslog::UtcMs>(record["keptUtc"].as<double>())));
        fields.push_back(obslog::ToUtf8(record["dateText"].as<std::u16string>()));
        fields.push_back(obslog::ToUtf8(record["timeText"].as<std::u16string>()));
        fields.push_back(source);
        out += frame::CsvRow(fields);
    }
    return out;
}

val RecordOf(const obslog::Observation &frame)
{
    val record = val::object();
    record.set("receivedUtc", frame.ReceivedUtc ? val(static_cast<double>(*frame.ReceivedUtc)) : val::null());
    record.set("keptUtc", static_cast<double>(frame.KeptUtc));
    record.set("dateText", frame.DateText);
    record.set("timeText", frame.TimeText);
    val raw = val::array();
    for (const std::u16string &text : frame.Raw)
        raw.call<void>("push", text);
    record.set("raw", raw);
    SetSource(record, frame.From);
    return record;
}

/// Records from a CSV of the log or of kavrin-decode --csv, as the desktop log imports them:
/// {records, rejected: ["line 3: ..."], problem: text or null}.
val ReadLogCsv(std::string text, std::u16string fileName, double keptUtc)
{
    val records = val::array();
    std::vector<obslog::RejectedLine> rejected;
    obslog::csv::Reader reader{obslog::csv::TextSource(text)};
    const std::string problem = obslog::ReadCsvFrames(reader, fileName, static_cast<obslog::UtcMs>(keptUtc),
                                                      [&records](const obslog::CsvFrame &frame) {
                                                          records.call<void>("push", RecordOf(obslog::ObservationOf(frame)));
                                                          return true;
                                                      }, rejected);
    val reasons = val::array();
    for (const obslog::RejectedLine &line : rejected)
        reasons.call<void>("push", "line " + std::to_string(line.Line) + ": " + line.Reason);
    val result = val::object();
    result.set("records", problem.empty() ? records : val::array());
    result.set("rejected", reasons);
    result.set("problem", problem.empty() ? val::null() : val(problem));
    return result;
}

/// One channel over the records (oldest first) for the plot, as the desktop log plots it: the
/// points the downsampling keeps of about `threshold`, their times, values and whether in
/// range, the number of readings and the range band in the channel's unit.
val Series(val records, std::size_t channel, std::size_t threshold)
{
    std::vector<telemetry::PlotPoint> points;
    std::vector<bool> inRange;
    const telemetry::TelemetryChannel &row = telemetry::ChannelTable[channel];
    const double scale = row.Scale.value_or(1);
    const std::size_t count = records["length"].as<std::size_t>();
    for (std::size_t r = 0; r < count; ++r) {
        const val record = records[r];
        const std::u16string raw = record["raw"][channel].as<std::u16string>();
        if (raw.empty())
            continue;
        const double value = telemetry::ParseRawValue(raw);
        const std::optional<obslog::UtcMs> received = ReceivedOf(record);
        const double moment = received ? static_cast<double>(*received) : record["keptUtc"].as<double>();
        points.push_back({moment, value * scale});
        inRange.push_back(row.RawMin <= value && value <= row.RawMax);
    }
    val xs = val::array();
    val ys = val::array();
    val kept = val::array();
    val keptInRange = val::array();
    for (const std::size_t i : telemetry::DownsampleLttb(points, threshold)) {
        xs.call<void>("push", points[i].X);
        ys.call<void>("push", points[i].Y);
        keptInRange.call<void>("push", bool(inRange[i]));
    }
    val result = val::object();
    result.set("x", xs);
    result.set("y", ys);
    result.set("inRange", keptInRange);
    result.set("count", points.size());
    result.set("low", row.RawMin * scale);
    result.set("high", row.RawMax * scale);
    return result;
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
    emscripten::function("reportBytes", &ReportBytes);
    emscripten::function("satellitePicture", &SatellitePicture);
    emscripten::function("applicationIcon", &ApplicationIcon);
    emscripten::function("fitPaste", &FitPaste);
    emscripten::function("cleanBoxText", &CleanBoxText);
    emscripten::function("isCleanBoxText", &IsCleanBoxText);
    emscripten::function("characterCount", &CharacterCount);
    emscripten::function("pasteCutMessage", &PasteCutMessage);
    emscripten::function("savedMessage", &SavedMessage);
    emscripten::function("focusOrder", &FocusOrder);
    emscripten::function("readFrames", &ReadFrames);
    emscripten::function("planPaste", &PlanPaste);
    emscripten::function("sameFrameKey", &SameFrameKey);
    emscripten::function("formatUtc", &FormatUtc);
    emscripten::function("frameWords", &FrameWords);
    emscripten::function("logOrder", &LogOrder);
    emscripten::function("logFramePlan", &LogFramePlan);
    emscripten::function("formatSource", &FormatSource);
    emscripten::function("logCsv", &LogCsv);
    emscripten::function("readLogCsv", &ReadLogCsv);
    emscripten::function("series", &Series);
    emscripten::constant("rawTextBound", telemetry::RawTextBound);
    emscripten::constant("dateTimeTextBound", telemetry::DateTimeTextBound);
    emscripten::constant("initialDecodedText", std::u16string(telemetry::InitialDecodedText));
    emscripten::constant("reportFileName", std::string(report::ReportFileName));
    emscripten::constant("noReadingSummary", std::u16string(telemetry::NoReadingSummary));
}
