// Drawing the chart of a run (chart.h) with Qt: the same drawing on the
// screen, on paper and in the PNG and SVG files.
#pragma once
#include <QtCore/QRectF>
#include <QtCore/QSize>

#include <string>

#include "app/chart.h"

class QPainter;

namespace app {

inline constexpr QSize kDefaultChartSize{1600, 1000};

// Draws `chart` into `area` of an active painter: the heading, the bars of
// the agencies' amounts, and beneath, when the period has more than one
// day, the days' amounts as a line with the head counts on a second axis
// and the weekend days marked. An empty run draws its one sentence.
void PaintChart(QPainter& painter, const QRectF& area, const ChartData& chart);

// Writes the chart to `file` as SVG (a name ending ".svg") or PNG (".png"),
// `size` pixels, written whole or not at all. Throws std::runtime_error
// saying why (another extension, a file that cannot be written).
void WriteChart(const ChartData& chart, const std::string& file, QSize size = kDefaultChartSize);

}  // namespace app
