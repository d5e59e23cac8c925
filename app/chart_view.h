// The chart of the report's grid on screen: a widget that draws the run's
// chart (chart_paint.h) and follows the grid, drawn anew after each run and
// after its lines are sorted or its groups opened or closed. Its context
// menu saves the picture as PNG or SVG and copies it to the clipboard.
#pragma once
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>

#include "app/chart.h"
#include "platform/object.h"

namespace vcl {
class TcxCustomGridTableView;
}

namespace app {

class ChartView : public QWidget {
 public:
  // Follows `view` (not owned) until it goes; `heading` gives the lines
  // above the picture as every output has them.
  ChartView(vcl::TcxCustomGridTableView& view, std::function<vcl::TReportHeading()> heading, QWidget* parent = nullptr);
  ~ChartView() override;

  // The chart as last built; built now when the grid changed since. Empty
  // with a reason when the grid holds no chart (it does not add up).
  const ChartData& Chart();
  const std::string& Refused() const { return refused_; }

  // Writes the picture at its shown size (PNG) or as SVG, by the name's end.
  void Save(const std::string& file);
  void CopyToClipboard();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Changed();
  vcl::TWeak<vcl::TcxCustomGridTableView> view_;
  std::function<vcl::TReportHeading()> heading_;
  int client_ = -1;
  bool stale_ = true;
  ChartData chart_;
  std::string refused_;
};

}  // namespace app
