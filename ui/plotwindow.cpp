// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotwindow.h"

#include "logmodel.h"
#include "telemetry/decoding.h"
#include "telemetry/downsample.h"

#include <QAreaSeries>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QShortcut>
#include <QSvgGenerator>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace ui {

namespace {

// Draws channels of an observation log over time and tells the same plot in words. Ticking a
// channel or calling Plot() directly takes the same path: Plot() reads each channel's series
// through the window's filter, words it with PlotInWords, and has AddChannel draw it and widen a
// shared PlotBounds, from which both axes get their range at the end. Each plot builds a fresh
// chart that replaces the view's old one, so zoom and pan start anew. The exports render the view
// as it stands, zoom included. Times are milliseconds since the epoch, shown in UTC.
QString TimeText(double ms)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC");
}

// Formats the value first and adds the unit after a space; a channel without a unit gives the bare
// number. The channel indexes ChannelTable directly, so it must be below ChannelCount.
QString ValueText(std::size_t channel, double value)
{
    QString text = QString::fromStdU16String(telemetry::FormatValue(value));
    if (const auto &unit = telemetry::ChannelTable[channel].Unit)
        text += QLatin1Char(' ') + QString::fromStdU16String(std::u16string(*unit));
    return text;
}

QString Mnemonic(std::size_t channel)
{
    return QString::fromStdU16String(std::u16string(telemetry::ChannelTable[channel].Mnemonic));
}

QColor ColourOf(telemetry::Rgb rgb, int alpha = 255) { return QColor(rgb.red, rgb.green, rgb.blue, alpha); }

} // namespace

QString PlotInWords(std::size_t channel, const obslog::Series &series)
{
    // The empty case must leave here, since front(), back() and the dereferenced minimum below all
    // need a point.
    if (series.Points.empty())
        return Mnemonic(channel) + QStringLiteral(": no frames with a value");
    const auto [low, high] = std::minmax_element(series.Points.begin(), series.Points.end(),
                                                 [](const auto &a, const auto &b) { return a.Y < b.Y; });
    // InRange runs parallel to Points and holds 0 for a point outside the range. The whole series
    // is counted, not the downsampled points that get drawn.
    const auto out = std::count(series.InRange.begin(), series.InRange.end(), 0);
    // Each arg() call fills the lowest markers still left: the first call %1 to %3, the next %4,
    // then %5 to %7 and at last %8. The order of the calls is therefore tied to the numbering in
    // the text.
    return QStringLiteral("%1 from %2 to %3, %4 frames: minimum %5, maximum %6, last %7, %8 out of range")
        .arg(Mnemonic(channel), TimeText(series.Points.front().X), TimeText(series.Points.back().X))
        .arg(series.Points.size())
        .arg(ValueText(channel, low->Y), ValueText(channel, high->Y), ValueText(channel, series.Points.back().Y))
        .arg(out);
}

void PlotView::keyPressEvent(QKeyEvent *event)
{
    QChart *plot = chart();
    const qreal step = 40;
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards plus is Shift and the equals key, so the key zooms in without Shift too.
    case Qt::Key_Equal:
        plot->zoomIn();
        break;
    case Qt::Key_Minus:
        plot->zoomOut();
        break;
    case Qt::Key_0:
    case Qt::Key_Home:
        plot->zoomReset();
        break;
    case Qt::Key_Left:
        plot->scroll(-step, 0);
        break;
    case Qt::Key_Right:
        plot->scroll(step, 0);
        break;
    case Qt::Key_Up:
        plot->scroll(0, step);
        break;
    case Qt::Key_Down:
        plot->scroll(0, -step);
        break;
    default:
        // Keys not used here go to the base class, and the return skips accept() below, so that
        // the base class decides whether they travel on to the parent.
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PlotView::wheelEvent(QWheelEvent *event)
{
    // The factors are inverse, 1.25 * 0.8 = 1, so one step in and one step out restore the scale.
    // A purely sideways turn has y of 0 and changes nothing.
    if (event->angleDelta().y() > 0)
        chart()->zoom(1.25);
    else if (event->angleDelta().y() < 0)
        chart()->zoom(0.8);
    event->accept();
}

PlotWindow::PlotWindow(std::shared_ptr<obslog::ObservationLog> log, obslog::Filter where, QWidget *parent)
    : QWidget(parent, Qt::Window), log_(std::move(log)), where_(std::move(where))
{
    setObjectName(QStringLiteral("PlotWindow"));
    setWindowTitle(QStringLiteral("Plot"));
    auto *layout = new QHBoxLayout(this);
    auto *side = new QVBoxLayout;
    auto *channelsLabel = new QLabel(QStringLiteral("&Channels:"), this);
    channels_ = new QListWidget(this);
    channels_->setObjectName(QStringLiteral("PlotChannels"));
    channelsLabel->setBuddy(channels_);
    // Row i of the list is channel i. ChannelsChanged() and Plot() convert between the two by a
    // plain cast, so the list must not be sorted or filtered.
    for (std::size_t i = 0; i < telemetry::ChannelCount; ++i) {
        auto *item = new QListWidgetItem(Mnemonic(i), channels_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    side->addWidget(channelsLabel);
    side->addWidget(channels_, 1);
    auto *exportButton = new QPushButton(QStringLiteral("&Export..."), this);
    side->addWidget(exportButton);
    layout->addLayout(side);

    auto *main = new QVBoxLayout;
    view_ = new PlotView(new QChart, this);
    view_->setObjectName(QStringLiteral("PlotView"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setRubberBand(QChartView::RectangleRubberBand);
    view_->setFocusPolicy(Qt::StrongFocus);
    // Names the keys that PlotView::keyPressEvent handles; the two must change together.
    view_->setAccessibleName(QStringLiteral("Plot: + and - zoom, arrows pan, 0 shows all"));
    view_->setMinimumSize(640, 400);
    main->addWidget(view_, 1);
    // Qt Charts says nothing to screen readers: the plot in words, in a widget of its own.
    words_ = new QLabel(this);
    words_->setObjectName(QStringLiteral("PlotWords"));
    words_->setWordWrap(true);
    words_->setFocusPolicy(Qt::StrongFocus);
    words_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    main->addWidget(words_);
    layout->addLayout(main, 1);

    // Connected only after the rows are filled and unticked, so that building the list starts no
    // plot.
    connect(channels_, &QListWidget::itemChanged, this, &PlotWindow::ChannelsChanged);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(exportButton, &QPushButton::clicked, this, &PlotWindow::ExportClicked);
    resize(1000, 560);
}

// Collects the ticked rows from top to bottom, so channels are plotted in table order, whatever
// the order they were ticked in.
void PlotWindow::ChannelsChanged()
{
    std::vector<std::size_t> chosen;
    for (int i = 0; i < channels_->count(); ++i) {
        if (channels_->item(i)->checkState() == Qt::Checked)
            chosen.push_back(static_cast<std::size_t>(i));
    }
    Plot(chosen);
}

namespace {

/// The bounds of everything plotted so far.
struct PlotBounds {
    // False until the first Take(), which then sets the bounds outright. Without it the initial
    // zeros would count as data and stretch the time axis back to 1970.
    bool Any = false;
    double First = 0, Last = 0, Low = 0, High = 0;

    void Take(double first, double last, double low, double high)
    {
        First = Any ? std::min(First, first) : first;
        Last = Any ? std::max(Last, last) : last;
        Low = Any ? std::min(Low, low) : low;
        High = Any ? std::max(High, high) : high;
        // Set last, as the four lines above still need to know whether this is the first call.
        // Lows and highs of 5 to 9 and then 7 to 12 give 5 to 12.
        Any = true;
    }
};

/// The channel's normal range as a band from `from` to `to`.
QAreaSeries *RangeBand(std::size_t channel, double from, double to)
{
    const telemetry::TelemetryChannel &row = telemetry::ChannelTable[channel];
    // The table keeps the range in raw units while the points are plotted as scaled values, so the
    // limits are scaled too; a channel without a scale uses them as they are.
    const double scale = row.Scale.value_or(1.0);
    auto *bandLow = new QLineSeries, *bandHigh = new QLineSeries;
    bandLow->replace(QList<QPointF>{{from, row.RawMin * scale}, {to, row.RawMin * scale}});
    bandHigh->replace(QList<QPointF>{{from, row.RawMax * scale}, {to, row.RawMax * scale}});
    // The upper line comes first, then the lower.
    auto *band = new QAreaSeries(bandHigh, bandLow);
    // The area does not own its bounds.
    bandLow->setParent(band);
    bandHigh->setParent(band);
    band->setName(Mnemonic(channel) + QStringLiteral(" normal range"));
    // Partly transparent, so that the bands of several channels can overlap without hiding each
    // other.
    band->setColor(ColourOf(telemetry::InRangeColour, 110));
    band->setBorderColor(ColourOf(telemetry::InRangeColour).darker(130));
    return band;
}

/// Adds the channel's series to the chart on the axes: its range as a band, its line (at most
/// PlotPoints points, downsampled so that the extremes stay) and its points out of range.
void AddChannel(QChart *chart, QAbstractAxis *x, QAbstractAxis *y, std::size_t channel, const obslog::Series &series,
                PlotBounds &bounds)
{
    // The series must have at least one point, for front(), back() and the minimum below; Plot()
    // passes on no empty one.
    const telemetry::TelemetryChannel &row = telemetry::ChannelTable[channel];
    const double scale = row.Scale.value_or(1.0);
    // A band a second wide at least, so that frames of one moment still show on it.
    const double from = series.Points.front().X, to = std::max(series.Points.back().X, from + 1000);
    QAreaSeries *band = RangeBand(channel, from, to);
    // Added before the line and the marks, so that these are drawn over the band and not under it.
    chart->addSeries(band);
    auto *line = new QLineSeries;
    line->setName(Mnemonic(channel));
    auto *outside = new QScatterSeries;
    outside->setName(Mnemonic(channel) + QStringLiteral(" out of range"));
    outside->setColor(ColourOf(telemetry::OutOfRangeColour).darker(160));
    outside->setMarkerSize(7);
    // The result holds indices into Points, not points, so the same index also finds the InRange
    // flag.
    const std::vector<std::size_t> shown = telemetry::DownsampleLttb(series.Points, PlotPoints);
    QList<QPointF> points, marks;
    points.reserve(static_cast<qsizetype>(shown.size()));
    for (const std::size_t i : shown) {
        points.append({series.Points[i].X, series.Points[i].Y});
        if (!series.InRange[i])
            marks.append({series.Points[i].X, series.Points[i].Y});
    }
    line->replace(points);
    line->setPointsVisible(points.size() < 200); // a few frames show as points, not only as a line
    outside->replace(marks);
    chart->addSeries(line);
    chart->addSeries(outside);
    for (QAbstractSeries *s : {static_cast<QAbstractSeries *>(band), static_cast<QAbstractSeries *>(line),
                               static_cast<QAbstractSeries *>(outside)}) {
        // A series can be attached only to axes of the chart it is already in, hence after
        // addSeries() here and after addAxis() in Plot().
        s->attachAxis(x);
        s->attachAxis(y);
    }
    const auto [lo, hi] = std::minmax_element(series.Points.begin(), series.Points.end(),
                                              [](const auto &a, const auto &b) { return a.Y < b.Y; });
    // The normal range counts towards the height as well, so the band is in view even when the
    // values fill little of it. With a range of 10 to 15, values from 11 to 12 give 10 to 15, and
    // values from 8 to 12 give 8 to 15.
    bounds.Take(from, to, std::min(lo->Y, row.RawMin * scale), std::max(hi->Y, row.RawMax * scale));
}

} // namespace

void PlotWindow::Plot(const std::vector<std::size_t> &channels)
{
    {
        // setCheckState() makes the list emit itemChanged, which would call ChannelsChanged() and
        // so Plot() again with the ticks half set. The block ends with this scope, before the
        // chart is built.
        const QSignalBlocker blocker(channels_);
        for (int i = 0; i < channels_->count(); ++i)
            channels_->item(i)->setCheckState(std::find(channels.begin(), channels.end(), static_cast<std::size_t>(i)) != channels.end()
                                                  ? Qt::Checked
                                                  : Qt::Unchecked);
    }
    auto *chart = new QChart;
    chart->legend()->setVisible(true);
    auto *x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    x->setTitleText(QStringLiteral("Time (UTC)"));
    auto *y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    QStringList words;
    PlotBounds bounds;
    for (const std::size_t channel : channels) {
        obslog::Error error;
        const obslog::Series series = log_->ChannelSeries(channel, where_, &error);
        // A channel that can't be read puts its error among the words, and the other channels are
        // still plotted.
        if (error) {
            words << QString::fromStdString(error.Message);
            continue;
        }
        words << PlotInWords(channel, series);
        if (!series.Points.empty())
            AddChannel(chart, x, y, channel, series, bounds);
    }
    // Without a single point there are no bounds, and the axes keep their default range.
    if (bounds.Any) {
        x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(bounds.First), QTimeZone::utc()),
                    QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::max(bounds.Last, bounds.First + 1000)), QTimeZone::utc()));
        // The share of 5 % leaves air above and below, and the fixed 0.5 gives height even where
        // low and high are equal. From 8 to 18 the margin is 10 * 0.05 + 0.5 = 1, so the axis runs
        // from 7 to 19.
        const double margin = (bounds.High - bounds.Low) * 0.05 + 0.5;
        y->setRange(bounds.Low - margin, bounds.High + margin);
    }
    // setChart() leaves the previous chart to the caller, so it is fetched before the exchange and
    // deleted after it, along with its series and axes.
    QChart *old = view_->chart();
    view_->setChart(chart);
    delete old;
    const QString text = channels.empty() ? QStringLiteral("No channel chosen") : words.join(QStringLiteral(". "));
    words_->setText(text);
    words_->setAccessibleName(text);
}

QString PlotWindow::Words() const
{
    return words_->text();
}

bool PlotWindow::ExportPng(const QString &fileName) const
{
    // The format is given outright, so the file is a PNG whatever its name ends in. The image has
    // the size the view has on screen.
    return view_->grab().save(fileName, "PNG");
}

bool PlotWindow::ExportSvg(const QString &fileName) const
{
    QSvgGenerator generator;
    generator.setFileName(fileName);
    generator.setSize(view_->size());
    // The view box equals the size, so one unit of the drawing is one pixel of the view.
    generator.setViewBox(QRect(QPoint(0, 0), view_->size()));
    generator.setTitle(windowTitle());
    generator.setDescription(words_->text());
    QPainter painter;
    // Fails where the file can't be opened for writing.
    if (!painter.begin(&generator))
        return false;
    view_->render(&painter);
    return painter.end();
}

void PlotWindow::ExportClicked()
{
    QString filter;
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Export the plot"), QStringLiteral("plot.png"),
                                                      QStringLiteral("PNG images (*.png);;SVG drawings (*.svg)"), &filter);
    // The name is empty when the dialog was cancelled.
    if (name.isEmpty())
        return;
    // Either sign is enough: "plot.SVG" is an SVG under the PNG filter too, and so is a bare
    // "plot" under the SVG filter. No suffix is added to the name.
    const bool svg = name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive) || filter.startsWith(QStringLiteral("SVG"));
    if (!(svg ? ExportSvg(name) : ExportPng(name)))
        words_->setText(QStringLiteral("The plot could not be written to %1.").arg(name));
}

} // namespace ui
