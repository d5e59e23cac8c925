/*
 * Draws a ChartData with QPainter and writes it as an SVG or PNG file. The writer picks the paint
 * device by the file's extension and hands it to the same drawing routine, then saves the finished
 * bytes in one step. That routine derives a single unit length from the area and passes it to the
 * heading, the bars and the day lines, which take their fonts and gaps from it. The heading is
 * painted first, as its height decides the space left for the rest.
 */
#include "app/chart_paint.h"

#include <QtCore/QBuffer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "app/printing_paint.h"
#include "platform/base/atomic_file.h"
#include "platform/numfmt.h"
#include "platform/text.h"

namespace app {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

const QColor kInk(0x22, 0x22, 0x22), kGridLine(0xDD, 0xDD, 0xDD), kBar(0x1F, 0x5F, 0xA8), kOther(0x8A, 0x9B, 0xB0),
    kHeads(0xD9, 0x48, 0x2B), kWeekend(0xF3, 0xEE, 0xE0);

// Sized in pixels, so text keeps its proportion to the shapes whatever the device's resolution.
// The lower bound of 1 is there because Qt rejects a pixel size of zero or less.
QFont Font(double pixels, bool bold = false) {
  QFont f(printing::FontFamily());
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  f.setBold(bold);
  return f;
}

// A round step for an axis from 0 to `top` in about `ticks` steps.
double NiceStep(double top, int ticks) {
  // Zero has no logarithm, so an axis without values gets step 1. Otherwise the raw step is raised
  // to the next round multiple: a top of 3456 in 4 ticks gives 864, the power 100 and the step
  // 1000.
  if (top <= 0) return 1;
  const double raw = top / ticks, power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  return 10 * power;
}

// Whole ticks print without decimals, as "5", and others with one, as "2.5".
QString AxisText(double v) { return Q(vcl::FormatFloat(v == std::floor(v) ? "0" : "0.0", v)); }

// The heading lines; what is left below them.
QRectF PaintHeading(QPainter& p, const QRectF& area, const ChartData& chart, double unit) {
  double y = area.top();
  p.setPen(kInk);
  p.setFont(Font(unit * 1.6, true));
  const QFontMetricsF title(p.font());
  p.drawText(QRectF(area.left(), y, area.width(), title.height()), Qt::AlignHCenter | Qt::AlignVCenter,
             Q(chart.heading.Title));
  y += title.height() + unit * 0.3;
  p.setFont(Font(unit));
  const QFontMetricsF line(p.font());
  for (const std::string& l : chart.heading.Lines) {
    p.drawText(QRectF(area.left(), y, area.width(), line.height()), Qt::AlignHCenter | Qt::AlignVCenter, Q(l));
    y += line.height();
  }
  // The height is held at zero when the heading alone fills the area.
  return QRectF(area.left(), y + unit, area.width(), std::max(0.0, area.bottom() - y - unit));
}

void PaintBars(QPainter& p, const QRectF& area, const ChartData& chart, double unit) {
  p.setFont(Font(unit));
  const QFontMetricsF m(p.font());
  // The widest label and the widest value are measured first, so that the bars share one left edge
  // and the longest bar still leaves room for its text.
  double labelWidth = 0, valueWidth = 0;
  for (const ChartBar& b : chart.bars) {
    labelWidth = std::max(labelWidth, m.horizontalAdvance(Q(b.label)));
    valueWidth = std::max(valueWidth, m.horizontalAdvance(Q(b.amountText + "　" + b.headsText)));
  }
  // Scaled to the largest agency: the "other" bar, which may hold hundreds
  // of them, is cut at the full width with a break mark.
  double top = 0;
  for (const ChartBar& b : chart.bars)
    if (b.agencies == 1) top = std::max(top, b.amount);
  if (top <= 0)
    for (const ChartBar& b : chart.bars) top = std::max(top, b.amount);
  // At least one pixel of room remains, however wide the texts are.
  const double x0 = area.left() + labelWidth + unit, room = std::max(1.0, area.right() - x0 - valueWidth - unit);
  // Divides by the number of bars, so the caller must not pass an empty chart.
  const double pitch = area.height() / static_cast<double>(chart.bars.size());
  // The cap keeps a few bars from growing into blocks: with unit 11 and a pitch of 40, 24.2 pixels
  // are used instead of 28.
  const double thick = std::min(pitch * 0.7, unit * 2.2);
  for (size_t i = 0; i < chart.bars.size(); ++i) {
    const ChartBar& b = chart.bars[i];
    const double cy = area.top() + pitch * (static_cast<double>(i) + 0.5);
    p.setPen(kInk);
    p.drawText(QRectF(area.left(), cy - pitch / 2, labelWidth, pitch), Qt::AlignRight | Qt::AlignVCenter, Q(b.label));
    const bool cut = top > 0 && b.amount > top;
    // With top 200 and room 400, an amount of 50 is 100 pixels long, and an "other" bar of 900
    // stops at 400. Negative amounts get length 0, and the fill below still draws them one pixel
    // wide. The test of top avoids a division by zero.
    const double w = top > 0 ? std::min(std::max(0.0, b.amount), top) / top * room : 0;
    p.fillRect(QRectF(x0, cy - thick / 2, std::max(w, 1.0), thick), b.agencies > 1 ? kOther : kBar);
    if (cut) {
      // The break sits at 85% of the bar: a white gap wiped across it, one pixel beyond both
      // edges, with a slanted line on each side.
      const double bx = x0 + w * 0.85;
      p.fillRect(QRectF(bx, cy - thick / 2 - 1, unit * 0.5, thick + 2), Qt::white);
      p.setPen(QPen(kInk, 1));
      p.drawLine(QPointF(bx, cy + thick / 2 + 1), QPointF(bx + unit * 0.2, cy - thick / 2 - 1));
      p.drawLine(QPointF(bx + unit * 0.3, cy + thick / 2 + 1), QPointF(bx + unit * 0.5, cy - thick / 2 - 1));
      // Back to the plain ink pen, which the value text below relies on.
      p.setPen(kInk);
    }
    p.drawText(QRectF(x0 + w + unit * 0.5, cy - pitch / 2, valueWidth + unit, pitch), Qt::AlignLeft | Qt::AlignVCenter,
               Q(b.amountText + "　" + b.headsText));
  }
}

void PaintDays(QPainter& p, const QRectF& area, const ChartData& chart, double unit) {
  p.setFont(Font(unit * 0.85));
  const QFontMetricsF m(p.font());
  double topAmount = 0;
  int64_t topHeads = 0;
  for (const ChartDay& d : chart.days) topAmount = std::max(topAmount, d.amount), topHeads = std::max(topHeads, d.heads);
  const double amountStep = NiceStep(topAmount, 4), headsStep = NiceStep(static_cast<double>(topHeads), 4);
  // The axis ends on a whole step, so 3456 with step 1000 ends at 4000. It spans at least one
  // step, which keeps the divisions by amountTop and headsTop valid when all values are zero.
  const double amountTop = std::max(amountStep, std::ceil(topAmount / amountStep) * amountStep);
  const double headsTop = std::max(headsStep, std::ceil(static_cast<double>(topHeads) / headsStep) * headsStep);
  const double leftAxis = m.horizontalAdvance(AxisText(amountTop)) + unit * 0.6;
  const double rightAxis = m.horizontalAdvance(AxisText(headsTop)) + unit * 0.6;
  // Two text lines are reserved above the plot for the axis titles and 1.6 below it for the day
  // labels.
  const QRectF plot(area.left() + leftAxis, area.top() + m.height() * 2, area.width() - leftAxis - rightAxis,
                    area.height() - m.height() * 3.6);
  // A plot without width would make slot zero or negative, and the label spacing below divides by
  // it.
  if (plot.width() <= 0 || plot.height() <= 0) return;
  const double n = static_cast<double>(chart.days.size());
  const double slot = plot.width() / n;
  auto x = [&](size_t i) { return plot.left() + slot * (static_cast<double>(i) + 0.5); };
  // Painted before the grid and the lines, which would otherwise be covered.
  for (size_t i = 0; i < chart.days.size(); ++i)
    if (chart.days[i].weekend) p.fillRect(QRectF(plot.left() + slot * static_cast<double>(i), plot.top(), slot, plot.height()), kWeekend);
  // The axes: amounts on the left, head counts on the right.
  p.setPen(QPen(kGridLine, 1));
  // The half step of tolerance keeps the top tick when repeated addition drifts slightly past
  // amountTop.
  for (double v = 0; v <= amountTop + amountStep / 2; v += amountStep) {
    const double y = plot.bottom() - v / amountTop * plot.height();
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  p.setPen(kInk);
  for (double v = 0; v <= amountTop + amountStep / 2; v += amountStep) {
    const double y = plot.bottom() - v / amountTop * plot.height();
    p.drawText(QRectF(area.left(), y - m.height() / 2, leftAxis - unit * 0.3, m.height()), Qt::AlignRight | Qt::AlignVCenter, AxisText(v));
  }
  p.setPen(kHeads);
  // Head counts have their own step, so their ticks need not meet the grid lines, which follow the
  // amounts: 3456 gives four steps of 1000, while 12 heads give three steps of 5.
  for (double v = 0; v <= headsTop + headsStep / 2; v += headsStep) {
    const double y = plot.bottom() - v / headsTop * plot.height();
    p.drawText(QRectF(plot.right() + unit * 0.3, y - m.height() / 2, rightAxis, m.height()), Qt::AlignLeft | Qt::AlignVCenter, AxisText(v));
  }
  p.setPen(kInk);
  p.drawText(QRectF(area.left(), area.top(), plot.width(), m.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("金额（元）"));
  p.setPen(kHeads);
  p.drawText(QRectF(plot.left(), area.top(), plot.width() + rightAxis, m.height()), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("人数"));
  // Day labels, thinned to what fits.
  const QString sample = QStringLiteral("10-31");
  // A label 30 pixels wide plus a unit of 11 needs 41; with slots of 12 pixels that rounds up to
  // 4, so each fourth day is labelled.
  const size_t every = std::max<size_t>(1, static_cast<size_t>(std::ceil((m.horizontalAdvance(sample) + unit) / slot)));
  p.setPen(kInk);
  for (size_t i = 0; i < chart.days.size(); i += every) {
    const std::string date = vcl::FormatDate(chart.days[i].day);
    // The box spans all the slots up to the next label and is centred on its day. Cutting five
    // characters drops the year and its dash.
    p.drawText(QRectF(x(i) - slot * every / 2.0, plot.bottom() + m.height() * 0.3, slot * static_cast<double>(every), m.height()),
               Qt::AlignHCenter | Qt::AlignTop, Q(date.substr(5)));
  }
  QPainterPath amounts, heads;
  for (size_t i = 0; i < chart.days.size(); ++i) {
    // Each series is scaled by its own axis, so the heights of the two lines cannot be compared
    // with each other.
    const QPointF a(x(i), plot.bottom() - chart.days[i].amount / amountTop * plot.height());
    const QPointF h(x(i), plot.bottom() - static_cast<double>(chart.days[i].heads) / headsTop * plot.height());
    if (i == 0) amounts.moveTo(a), heads.moveTo(h);
    else amounts.lineTo(a), heads.lineTo(h);
  }
  // Turned on late, for the slanted lines; the bands and grid above are drawn without it. The
  // restore in PaintChart undoes it.
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  // Head counts go first so that the amount line lies on top where they cross.
  p.setPen(QPen(kHeads, std::max(1.0, unit * 0.12), Qt::DashLine));
  p.drawPath(heads);
  p.setPen(QPen(kBar, std::max(1.5, unit * 0.18)));
  p.drawPath(amounts);
  p.setPen(QPen(kInk, 1));
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
}

}  // namespace

// Saves and restores the painter, so the caller's pen, font and hints survive. The unit is 20 for
// an area of 1600 by 1000, while 400 by 300 would give 5 and is raised to 11.
void PaintChart(QPainter& p, const QRectF& area, const ChartData& chart) {
  p.save();
  p.fillRect(area, Qt::white);
  // Every size follows the picture's (the same drawing at any size), but
  // text never gets smaller than a screen can show.
  const double unit = std::max(11.0, std::min(area.width() / 80.0, area.height() / 50.0));
  const QRectF pad = area.adjusted(unit * 1.5, unit, -unit * 1.5, -unit);
  const QRectF body = PaintHeading(p, pad, chart, unit);
  // Tested first, because PaintBars divides by the number of bars.
  if (chart.Empty()) {
    p.setFont(Font(unit * 1.3));
    p.setPen(kInk);
    p.drawText(body, Qt::AlignCenter, Q(kChartEmptyText));
  } else if (chart.days.size() <= 1) {
    // One day makes no line, so the bars get the whole body.
    PaintBars(p, body, chart, unit);
  } else {
    const double split = body.height() * 0.55;
    PaintBars(p, QRectF(body.left(), body.top(), body.width(), split - unit), chart, unit);
    PaintDays(p, QRectF(body.left(), body.top() + split, body.width(), body.height() - split), chart, unit);
  }
  p.restore();
}

// Each failure is thrown as std::runtime_error, and drawing is complete before the target is
// touched, so a failed drawing or an unknown extension leaves an existing file as it was. Qt needs
// a running QGuiApplication to draw the text.
void WriteChart(const ChartData& chart, const std::string& file, QSize size) {
  auto endsWith = [&](const char* ext) {
    const std::string e(ext);
    if (file.size() < e.size()) return false;
    std::string tail = file.substr(file.size() - e.size());
    // Lower-cases a copy of the ending, so ".PNG" works too and the path stays unchanged. The
    // unsigned char matters because tolower is undefined for negative values.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == e;
  };
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QRectF area(0, 0, size.width(), size.height());
  if (endsWith(".svg")) {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(area);
    svg.setTitle(Q(chart.heading.Title));
    QPainter p;
    if (!p.begin(&svg)) throw std::runtime_error("无法绘制图表 " + file);
    PaintChart(p, area, chart);
    // The generator completes the document when painting ends, so this must come before the bytes
    // are used.
    p.end();
  } else if (endsWith(".png")) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    PaintChart(p, area, chart);
    p.end();
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("无法绘制图表 " + file);
  } else {
    throw std::runtime_error("图表文件须以 .svg 或 .png 结尾：" + vcl::VisibleText(file));
  }
  try {
    base::WriteFileAtomically(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } catch (const std::system_error& e) {
    // Rethrown with the file's name and the system's reason, so callers have one exception type to
    // handle for a failed write.
    throw std::runtime_error("无法写入图表 " + vcl::VisibleText(file) + "：" + e.code().message());
  }
}

}  // namespace app
