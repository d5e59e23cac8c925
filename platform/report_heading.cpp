#include "platform/report_heading.h"

#include "platform/controls.h"
#include "platform/grid.h"

namespace vcl {

TReportHeading ReportHeading(const TcxCustomGridTableView& view, const std::string& unitCode, const std::string& printTime) {
  TReportHeading h;
  h.Title = view.Report.Title;
  if (h.Title.empty())
    if (const TcxGrid* grid = view.Control())
      for (int i = 0; i < grid->LevelCount() && h.Title.empty(); ++i)
        if (grid->Levels(i)->GridView() == &view) h.Title = grid->Levels(i)->Caption;
  for (const TComponent* o = view.Owner(); o && h.Title.empty(); o = o->Owner())
    if (auto* form = dynamic_cast<const TForm*>(o)) h.Title = form->Caption();
  if (h.Title.empty()) h.Title = "报表";
  h.Lines = view.Report.Lines;
  if (!unitCode.empty()) h.Lines.push_back("单位：" + unitCode);
  if (!printTime.empty()) h.Lines.push_back("打印时间：" + printTime);
  return h;
}

}  // namespace vcl
