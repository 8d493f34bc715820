// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "obslog/log.h"

#include <QChartView>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QListWidget;

namespace ui {

/// Points drawn of a channel at most; a longer series is downsampled (LTTB), which keeps its
/// first, last, lowest and highest points.
inline constexpr std::size_t PlotPoints = 2000;

/// A plotted channel in words, for screen readers: "US from 2025-12-22 10:40:00 UTC to
/// 2025-12-22 12:39:00 UTC, 120 frames: minimum 8.7 V, maximum 17.23 V, last 10.44 V,
/// 45 out of range".
QString PlotInWords(std::size_t channel, const obslog::Series &series);

/// A chart view that zooms and pans with the keyboard as well as the mouse.
class PlotView : public QChartView
{
    Q_OBJECT

public:
    using QChartView::QChartView;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};

/// Channels of the log over time: the normal range as a band, out-of-range points marked,
/// zoom and pan, export as PNG and SVG, and the plot in words beside it.
class PlotWindow : public QWidget
{
    Q_OBJECT

public:
    PlotWindow(std::shared_ptr<obslog::ObservationLog> log, obslog::Filter where, QWidget *parent = nullptr);

    /// Plots these channels.
    void Plot(const std::vector<std::size_t> &channels);
    /// What the words widget says.
    QString Words() const;
    QChart *Chart() const { return view_->chart(); }

    bool ExportPng(const QString &fileName) const;
    bool ExportSvg(const QString &fileName) const;

private:
    void ChannelsChanged();
    void ExportClicked();

    std::shared_ptr<obslog::ObservationLog> log_;
    obslog::Filter where_;
    QListWidget *channels_ = nullptr;
    PlotView *view_ = nullptr;
    QLabel *words_ = nullptr;
};

} // namespace ui
